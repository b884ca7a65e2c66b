#!/usr/bin/env bash
# Measures every file in assets/ and fails if one would misbehave in the
# game: wrong format, a header the loader would not expect, clipped peaks,
# silence that delays the answer, or a win/loss cue long enough to make the
# player wait. Run it after tools/make-recordings.sh. Needs sox.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
assets=$here/../../assets

silence_db=-50      # dBFS: samples quieter than this count as silence
max_lead=0.010      # s
max_tail=0.050      # s
max_peak=-0.9       # dBFS (the maker aims at -1; allow rounding)
max_word=0.90       # s: players step through numbers quickly
max_outcome=3.0     # s: the game waits for the win/loss cue
max_intro=8.0       # s

files=("$assets"/words/*.wav "$assets"/Intro.wav "$assets"/TooLow.wav "$assets"/TooHigh.wav
       "$assets"/Congratulations.wav "$assets"/YouLost.wav)
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
over() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

[ "$(find "$assets" -name '*.wav' | wc -l)" -eq 28 ] || fail "expected 28 WAV files under $assets"

printf '%-26s %6s %6s %2s %3s %7s %7s %7s %7s\n' file dur_s rate ch bit lead_ms tail_ms peak_dB rms_dB
for f in "${files[@]}"; do
    name=${f#"$assets"/}
    [ -f "$f" ] || { fail "$name missing"; continue; }
    dur=$(soxi -D "$f"); rate=$(soxi -r "$f"); ch=$(soxi -c "$f"); bits=$(soxi -b "$f"); enc=$(soxi -e "$f")
    # A plain PCM WAV: RIFF/WAVE, fmt chunk of 16 bytes, format 1, then "data" at byte 36.
    hdr=$(od -An -c -j 36 -N 4 "$f" | tr -d ' \n')
    fmt=$(od -An -tu2 -j 20 -N 2 "$f" | tr -d ' ')
    [ "$(head -c 4 "$f")" = RIFF ] && [ "$hdr" = data ] && [ "$fmt" = 1 ] || fail "$name: not a plain 44-byte PCM header"
    [ "$rate" = 22050 ] && [ "$ch" = 1 ] && [ "$bits" = 16 ] && [ "$enc" = "Signed Integer PCM" ] ||
        fail "$name: $rate Hz, $ch ch, $bits bit, $enc"
    read -r lead tail < <(sox "$f" -t dat - | awk -v thr="$silence_db" -v d="$dur" '
        BEGIN { lim = exp(thr / 20 * log(10)) }
        /^;/ { next }
        { v = $2 < 0 ? -$2 : $2; if (v > lim) { if (first == "") first = $1; last = $1 } }
        END { printf "%.4f %.4f\n", first, d - last }')
    read -r peak rms < <(sox "$f" -n stats 2>&1 | awk '/^Pk lev dB/ { p = $4 } /^RMS lev dB/ { r = $4 } END { print p, r }')
    printf '%-26s %6.3f %6s %2s %3s %7.1f %7.1f %7.2f %7.2f\n' "$name" "$dur" "$rate" "$ch" "$bits" \
        "$(awk -v x="$lead" 'BEGIN { print x * 1000 }')" "$(awk -v x="$tail" 'BEGIN { print x * 1000 }')" "$peak" "$rms"
    if over "$lead" "$max_lead"; then fail "$name: leading silence ${lead}s"; fi
    if over "$tail" "$max_tail"; then fail "$name: trailing silence ${tail}s"; fi
    if over "$peak" "$max_peak"; then fail "$name: peak ${peak} dBFS"; fi
    case $name in
        words/*) if over "$dur" "$max_word"; then fail "$name: ${dur}s is long for a number word"; fi ;;
        Congratulations.wav | YouLost.wav) if over "$dur" "$max_outcome"; then fail "$name: ${dur}s"; fi ;;
        Intro.wav) if over "$dur" "$max_intro"; then fail "$name: ${dur}s"; fi ;;
    esac
done
echo "total: $(cat "${files[@]}" | wc -c) bytes"
exit "$failed"
