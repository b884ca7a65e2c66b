#!/usr/bin/env bash
# Compares the English voices on this machine for speaking the 23 number
# words, the way make-recordings.sh chose its voice. A recogniser stands in
# for a listener: each word is decoded by pocketsphinx (US English model)
#   - clean, choosing among the 23 number words only,
#   - clean, with its whole vocabulary (a stricter test: any slur shows),
#   - with pink noise at 25 and 20 dB SNR, three noise takes each,
# and we count how often a word was heard as one of its own family
# (thirteen/thirty/three, fourteen/forty/four, ...), the mistake that would
# hurt most in the game. Durations are measured as the finished files are
# cut (first sample above -50 dBFS to last above -40, peak at -1 dBFS).
#
# Needs: espeak-ng flite festival festvox-kallpc16k festvox-kdlpc16k
# festvox-us-slt-hts sox pocketsphinx pocketsphinx-en-us. Takes a minute
# or two. Usage: compare-voices.sh [VOICE...], VOICE as listed below.
set -euo pipefail

model=/usr/share/pocketsphinx/model/en-us
voices=("$@")
if [ ${#voices[@]} -eq 0 ]; then
    voices=(espeak:en-us:150 espeak:en-us:130 espeak:en-us+m3:140 espeak:en-us+f2:140
            espeak:en-gb:140 espeak:en-gb-x-rp:140 espeak:en-us-nyc:140
            flite:kal:1.0 flite:kal16:1.0 flite:kal16:1.15 flite:awb:1.0 flite:awb:1.1
            flite:slt:1.0 flite:rms:1.0 flite:rms:0.9
            festival:kal_diphone:1.0 festival:ked_diphone:1.0 festival:cmu_us_slt_arctic_hts:1.0)
fi
words=(one two three four five six seven eight nine ten eleven twelve thirteen
       fourteen fifteen sixteen seventeen eighteen nineteen twenty thirty forty fifty)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{ echo '#JSGF V1.0;'; echo 'grammar numbers;'
  echo "public <n> = $(printf '%s | ' "${words[@]}" | sed 's/ | $//');"; } >"$work/numbers.gram"

# say VOICE TEXT OUT
say() {
    local engine name speed
    IFS=: read -r engine name speed <<<"$1"
    case $engine in
        espeak) espeak-ng -v "$name" -s "$speed" -w "$3" "$2" ;;
        flite) flite -voice "$name" --setf duration_stretch="$speed" -t "$2" -o "$3" ;;
        festival)
            echo "$2" >"$3.txt"
            text2wave -eval "(voice_$name)" -eval "(Parameter.set 'Duration_Stretch $speed)" "$3.txt" -o "$3" ;;
    esac
}

# Three takes of pink noise; -R makes sox's noise the same on every run.
for take in 1 2 3; do
    sox -R -n -r 16000 -b 16 -c 1 "$work/pink$take.wav" synth 3 pinknoise vol 0.3 trim "0.$take"
done

echo "synthesising..." >&2
for v in "${voices[@]}"; do
    d=$work/${v//[:+]/_}
    mkdir -p "$d"
    for w in "${words[@]}"; do
        say "$v" "$w" "$d/$w.raw.wav" 2>/dev/null
        sox "$d/$w.raw.wav" -r 16000 -c 1 -b 16 "$d/$w.clean.wav" pad 0.3 0.3
        # Speech level where the word sounds, for setting the noise.
        lvl=$(sox "$d/$w.raw.wav" -n silence 1 0.005 -55d reverse silence 1 0.005 -55d stats 2>&1 | awk '/^RMS lev dB/ { print $4 }')
        len=$(soxi -D "$d/$w.clean.wav")
        for snr in 25 20; do for take in 1 2 3; do
            nl=$(sox "$work/pink$take.wav" -n stats 2>&1 | awk '/^RMS lev dB/ { print $4 }')
            sox "$work/pink$take.wav" "$d/noise.wav" gain "$(awk -v a="$lvl" -v s="$snr" -v n="$nl" 'BEGIN { print a - s - n }')" trim 0 "$len"
            sox -m "$d/$w.clean.wav" "$d/noise.wav" -b 16 "$d/$w.n$snr-$take.wav"
        done; done
        # Cut as make-recordings.sh cuts, to report durations.
        sox "$d/$w.raw.wav" -t dat - gain -n -1 | awk '
            /^;/ { next } { v = $2 < 0 ? -$2 : $2; if (v > 0.00316 && f == "") f = $1; if (v > 0.01) l = $1 }
            END { printf "%.3f\n", l - f + 0.045 }' >"$d/$w.dur"
    done
done

echo "decoding..." >&2
decode() { # FILE MODE
    local args
    if [ "$2" = grammar ]; then args=(-jsgf "$work/numbers.gram"); else args=(-lm "$model/en-us.lm.bin"); fi
    printf '%s|%s\n' "$1" "$(pocketsphinx_continuous -infile "$1" -hmm "$model/en-us" -dict "$model/cmudict-en-us.dict" \
        "${args[@]}" -dither yes -seed 1 -logfn /dev/null 2>/dev/null | tr '\n' ' ')"
}
export -f decode; export work model
find "$work" -name '*.clean.wav' | sort | xargs -P "$(nproc)" -I{} bash -c 'decode {} grammar' >"$work/grammar.txt"
find "$work" -name '*.clean.wav' | sort | xargs -P "$(nproc)" -I{} bash -c 'decode {} open' >"$work/open.txt"
find "$work" -name '*.n*-*.wav' | sort | xargs -P "$(nproc)" -I{} bash -c 'decode {} grammar' >"$work/noisy.txt"

printf '%-34s %9s %7s %9s %11s %9s %8s\n' voice clean/23 open/23 noisy/138 family-mix mean_dur max_dur
for v in "${voices[@]}"; do
    d=$work/${v//[:+]/_}
    cat "$d"/*.dur | awk '{ s += $1; if ($1 > m) m = $1 } END { printf "%.3f %.3f\n", s / NR, m }' >"$d/durs"
    for f in grammar open noisy; do grep -F "$d/" "$work/$f.txt" | sed "s/^/$f|/"; done | awk -F'|' -v v="$v" -v durs="$(cat "$d/durs")" '
        BEGIN {
            split("three thirteen thirty|four fourteen forty|five fifteen fifty|six sixteen sixty|seven seventeen seventy|eight eighteen eighty|nine nineteen ninety", fam, "|")
            for (i in fam) { n = split(fam[i], m, " "); for (j = 1; j <= n; j++) group[m[j]] = i }
            split("one:won two:to two:too four:for eight:ate", h, " ")
            for (i in h) { split(h[i], p, ":"); same[p[1] " " p[2]] = 1 }
        }
        {
            file = $2; sub(/.*\//, "", file); word = file; sub(/\..*/, "", word)
            hyp = $3; gsub(/^ +| +$/, "", hyp)
            right = (hyp == word || (word " " hyp) in same)
            score[$1] += right
            n = split(hyp, hw, " ")
            for (k = 1; k <= n; k++) if (hw[k] != word && (word in group) && group[hw[k]] == group[word]) { mix++; break }
        }
        END { split(durs, dd, " ")
              printf "%-34s %9d %7d %9d %11d %9s %8s\n", v, score["grammar"], score["open"], score["noisy"], mix, dd[1], dd[2] }'
done
