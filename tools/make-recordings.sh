#!/usr/bin/env bash
# Regenerates every sound the game plays (assets/words/*.wav and the five
# cue files in assets/) from text, using flite and sox only.
#
# Run it by hand after changing a text, the voice or the processing below;
# building and playing the game never need it, the WAV files are committed.
# Needs: flite, sox (Debian: apt-get install flite sox).
#
# Voice: flite's "rms" voice (US English male, built from the CMU ARCTIC
# recordings). Number words are spoken at duration_stretch 0.9, sentences at
# the voice's natural rate (1.0).
#
# Why rms: players hear these words without seeing anything, so a number
# must never be mistaken for one of its family: thirteen for thirty, fourteen
# for forty or four, and so on. We ran every English voice on this machine
# (espeak-ng en-us, en-gb, en-gb-x-rp, en-us-nyc, +m3, +f2; flite kal, kal16,
# awb, rms, slt; festival kal_diphone, ked_diphone, cmu_us_slt_arctic_hts)
# through the pocketsphinx US English recogniser, 184 trials per voice
# (clean, and with pink noise at 25 and 20 dB SNR):
#   - rms at 0.9 was the only voice to get all 23 words right even with the
#     recogniser's whole vocabulary open (awb 22, kal16 21, slt-hts 20,
#     espeak-ng en-us 2);
#   - it confused a number with its own family once in 184 trials; kal16,
#     awb and slt-hts did so 9 to 14 times. espeak-ng coped well with noise
#     but, even clean, heard its fifteen as fifty, fourteen as forty and
#     thirteen as thirty, the very mistake we cannot afford;
#   - its words stay short: 0.29 to 0.81 s, with "seventeen" at 0.88 s.
# At 1.0 the win and loss cues were recognised word for word, and in the
# intro, choosing each key letter out of all 26, the recogniser heard i, k,
# q and x right. tools/recordings/compare-voices.sh reruns the comparison
# of the number words.
#
# Output is byte-for-byte reproducible: flite and sox's "synth" and "rate"
# are deterministic, and dithering is off (-D) so no random noise is added.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
assets=$here/../assets

voice=rms
word_stretch=0.9     # number words: a little brisker, and clearest this way
sentence_stretch=1.0 # cues: the voice's own pace keeps sentences distinct

rate=22050           # what the game's mixer expects
peak_ceiling=-1      # dBFS; no file may peak above this
onset_level=-50      # dBFS in the finished file: where a sound starts...
decay_level=-40      # ...and where it has died away. Soft onsets (f, th, s)
                     # carry meaning, so they are kept down to -50; the tail
                     # of a word below -40, 23 dB under the speech, is
                     # inaudible and would only delay the next number.
pause_level=-35      # dB below a clip's peak: quieter stretches are pauses
lead_keep=0.005      # seconds kept before the first sound, so onsets stay whole
tail_keep=0.040      # seconds kept after the last sound, for a natural decay
fade_in=0.003        # the fades lie inside the kept silence: speech is untouched
fade_out=0.010
tone_length=0.080    # the beep before "too low" / "too high"
tone_fade=0.010
tone_gap=0.050       # between the beep and the words
tone_below_speech=4  # dB; the beep is a hint, it should not outshout the words

# Every recording: file (under assets/), duration stretch, text.
# The two-digit prefix of a word is its position in the game's number bank.
recordings=()
words=(one two three four five six seven eight nine ten
       eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen
       nineteen twenty thirty forty fifty)
for i in "${!words[@]}"; do
    recordings+=("$(printf 'words/%02d-%s' $((i + 1)) "${words[$i]}")|$word_stretch|${words[$i]}")
done
recordings+=(
    "Intro|$sentence_stretch|Welcome to Guess by Ear. Press i to go up, and k to go down. Press space to guess. Press q or x to quit."
    "TooLow|$sentence_stretch|Too low."
    "TooHigh|$sentence_stretch|Too high."
    "Congratulations|$sentence_stretch|Congratulations! You guessed it!"
    "YouLost|$sentence_stretch|Sorry, you lost."
)
# The pitch of the beep before the words: low for too low, high for too high.
declare -A beep_hz=([TooLow]=300 [TooHigh]=900)

for tool in flite sox soxi; do
    command -v "$tool" >/dev/null || { echo "make-recordings: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Intermediate files are 32-bit float so nothing is rounded until the end.
float=(-e floating-point -b 32)
# Clips are peak normalised to this while being worked on; float samples
# would still be clipped at full scale, so keep clear of it.
work_peak=-6

# calc EXPR: arithmetic on decimals.
calc() { awk "BEGIN { printf \"%.6f\n\", $1 }"; }

# sound_edges FILE: times (s) of the first sample above onset_level and
# the last above decay_level.
sound_edges() {
    sox "$1" -t dat - | awk -v on="$onset_level" -v off="$decay_level" '
        BEGIN { lon = exp(on / 20 * log(10)); loff = exp(off / 20 * log(10)) }
        /^;/ { next }
        { v = $2 < 0 ? -$2 : $2; if (v > lon && first == "") first = $1; if (v > loff) last = $1 }
        END { if (last == "") { print "make-recordings: clip is silent" > "/dev/stderr"; exit 1 }
              printf "%.6f %.6f\n", first, last }'
}

# loudness FILE: loudness as the ear weighs it, in dB. RMS after an
# approximation of the K-weighting curve (cut the rumble, lift the presence
# region), so a hissy "six" and a humming "nine" come out equally loud
# instead of merely equal in raw RMS. Silence at the ends and pauses longer
# than 50 ms are left out, otherwise the intro, with its gaps between
# sentences, would be pushed louder than a single word.
loudness() {
    local t=$((work_peak + pause_level))d
    sox "$1" -p silence 1 0.01 "$t" -1 0.05 "$t" |
        sox -p -n highpass 40 treble 4 1680 stats 2>&1 | awk '/^RMS lev dB/ { print $4 }'
}

# write_wav IN OUT: plain PCM WAV (44-byte header), 16-bit mono, no dither.
write_wav() {
    sox -D "$1" -t wavpcm -e signed-integer -b 16 -c 1 -r "$rate" "$2"
}

# Pass 1: speak everything; mono at the game's rate, DC and sub-audible
# rumble removed, all at the same peak; then measure how loud each one is.
mkdir -p "$work/words"
: >"$work/levels"
for r in "${recordings[@]}"; do
    IFS='|' read -r name stretch text <<<"$r"
    flite -voice "$voice" --setf duration_stretch="$stretch" -t "$text" -o "$work/raw.wav"
    sox -D "$work/raw.wav" "${float[@]}" "$work/$name.wav" channels 1 rate -v "$rate" highpass 30 gain -n "$work_peak"
    echo "$name $(loudness "$work/$name.wav")" >>"$work/levels"
done

# One loudness for all of them: the highest at which none peaks above the
# ceiling. Matching loudness rather than peaks keeps a short plosive word
# from sounding louder or softer than a long one.
target=$(awk -v c="$peak_ceiling" -v p="$work_peak" \
    '{ t = c - (p - $2); if (NR == 1 || t < m) m = t } END { printf "%.2f\n", m }' "$work/levels")

# beep FREQ OUT: a short sine with soft edges so it does not click, set
# relative to the speech so the pitch hint is heard but the words lead.
beep() {
    sox -D -n -r "$rate" -c 1 "${float[@]}" "$work/tone.wav" synth "$tone_length" sine "$1" \
        fade q "$tone_fade" -0 "$tone_fade" gain -n "$work_peak"
    local l
    l=$(sox "$work/tone.wav" -n highpass 40 treble 4 1680 stats 2>&1 | awk '/^RMS lev dB/ { print $4 }')
    sox -D "$work/tone.wav" "${float[@]}" "$2" gain "$(calc "$target - $tone_below_speech - ($l)")" pad 0 "$tone_gap"
}

# Pass 2: bring each clip to the common loudness, then cut the silence at
# both ends down to a few milliseconds, so the game's answer follows a key
# press at once, with short fades so no clip starts or stops with a click.
mkdir -p "$assets/words"
rm -f "$assets"/words/[0-9][0-9]-*.wav
while read -r name level; do
    sox -D "$work/$name.wav" "${float[@]}" "$work/$name.lev.wav" gain "$(calc "$target - ($level)")"
    read -r first last < <(sound_edges "$work/$name.lev.wav")
    total=$(soxi -D "$work/$name.lev.wav")
    start=$(calc "($first - $lead_keep > 0) ? $first - $lead_keep : 0")
    end=$(calc "($last + $tail_keep < $total) ? $last + $tail_keep : $total")
    sox -D "$work/$name.lev.wav" "${float[@]}" "$work/$name.cut.wav" trim "$start" "=$end" fade q "$fade_in" -0 "$fade_out"
    if [ -n "${beep_hz[$name]:-}" ]; then
        beep "${beep_hz[$name]}" "$work/beep.wav"
        sox -D "$work/beep.wav" "$work/$name.cut.wav" "${float[@]}" "$work/$name.cue.wav"
        write_wav "$work/$name.cue.wav" "$assets/$name.wav"
    else
        write_wav "$work/$name.cut.wav" "$assets/$name.wav"
    fi
done <"$work/levels"

echo "make-recordings: wrote ${#recordings[@]} files to $assets (speech loudness $target dB, peaks <= $peak_ceiling dBFS)"
