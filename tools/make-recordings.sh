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
# must never be mistaken for its neighbour in sound: thirteen for thirty,
# fourteen for forty or four, and so on. We ran every English voice on
# this machine (espeak-ng en-us, en-gb, en-gb-x-rp, en-us-nyc, +m3, +f2;
# flite kal, kal16, awb, rms, slt; festival kal_diphone, ked_diphone,
# cmu_us_slt_arctic_hts) through the pocketsphinx US English recogniser.
# rms at stretch 0.9 was the only voice whose 23 number words were all
# recognised even with an open vocabulary (23/23; awb 22, kal16 21, slt-hts
# 20, espeak-ng en-us 2). With pink noise added at 25 dB SNR it still got
# all 115 trials right, and it mixed up -teen and -ty words less often
# under noise than kal16, awb or slt-hts. The longest word, "seventeen",
# stays near 0.8 s, so stepping through numbers stays quick. At 1.0 the
# sentences were understood word for word (the key letters i, k, q, x
# included), at 0.9 they began to blur. tools/recordings/compare-voices.sh
# reruns the comparison.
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
edge_threshold=-50   # dB below the clip's peak: anything quieter counts as silence
pause_threshold=-35  # dB below the peak: quieter stretches count as pauses when measuring loudness
lead_keep=0.005      # seconds kept before the first sound, so onsets stay whole
tail_keep=0.040      # seconds kept after the last sound, for a natural decay
fade_in=0.003        # fades lie inside the kept silence, so speech is untouched
fade_out=0.010
tone_length=0.080    # the beep before "too low" / "too high"
tone_fade=0.010
tone_gap=0.050       # between the beep and the words
tone_below_speech=4  # dB; the beep is a hint, it should not outshout the words

# The two-digit prefix is the word's position in the game's number bank.
words=(one two three four five six seven eight nine ten
       eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen
       nineteen twenty thirty forty fifty)

intro_text="Welcome to Guess by Ear. Press i to go up, and k to go down. Press space to guess. Press q or x to quit."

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

# Times (s) of the first and last sample louder than edge_threshold.
sound_edges() {
    sox "$1" -t dat - | awk -v thr="$((work_peak + edge_threshold))" '
        BEGIN { lim = exp(thr / 20 * log(10)) }
        /^;/ { next }
        { v = $2 < 0 ? -$2 : $2; if (v > lim) { if (first == "") first = $1; last = $1 } }
        END { if (first == "") { print "make-recordings: clip is silent" > "/dev/stderr"; exit 1 }
              printf "%.6f %.6f\n", first, last }'
}

# Loudness as the ear weighs it: RMS after an approximation of the K-weighting
# curve (cut the rumble, lift the presence region), so a hissy "six" and a
# humming "nine" come out equally loud instead of merely equal in raw RMS.
# Pauses longer than 50 ms are left out of the measurement, otherwise the
# intro, with its gaps between sentences, would be pushed louder than a word.
loudness() {
    sox "$1" -p silence -l 1 0.01 "$((work_peak + pause_threshold))d" -1 0.05 "$((work_peak + pause_threshold))d" |
        sox -p -n highpass 40 treble 4 1680 stats 2>&1 | awk '/^RMS lev dB/ { print $4 }'
}

peak() {
    sox "$1" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }'
}

# speak TEXT STRETCH OUT: synthesise, clean up and trim one utterance.
speak() {
    local text=$1 stretch=$2 out=$3
    local raw=$work/raw.wav clean=$work/clean.wav
    flite -voice "$voice" --setf duration_stretch="$stretch" -t "$text" -o "$raw"
    # Mono at the game's rate, DC and sub-audible rumble removed, a common
    # peak so the silence threshold means the same for every clip.
    sox -D "$raw" "${float[@]}" "$clean" channels 1 rate -v "$rate" highpass 30 gain -n "$work_peak"
    local first last total start end
    read -r first last < <(sound_edges "$clean")
    total=$(soxi -D "$clean")
    read -r start end < <(awk -v f="$first" -v l="$last" -v t="$total" -v a="$lead_keep" -v b="$tail_keep" \
        'BEGIN { s = f - a; if (s < 0) s = 0; e = l + b; if (e > t) e = t; printf "%.6f %.6f\n", s, e }')
    sox -D "$clean" "${float[@]}" "$out" trim "$start" "=$end" fade q "$fade_in" -0 "$fade_out"
    # The stretch between the edges is what gets measured for loudness.
    sox -D "$clean" "${float[@]}" "${out%.wav}.core.wav" trim "$first" "=$last"
}

# beep FREQ OUT: a short sine with soft edges so it does not click.
beep() {
    sox -D -n -r "$rate" -c 1 "${float[@]}" "$2" synth "$tone_length" sine "$1" \
        fade q "$tone_fade" -0 "$tone_fade" gain -n "$work_peak"
}

# Pass 1: speak everything.
mkdir -p "$work/clips"
for i in "${!words[@]}"; do
    name=$(printf '%02d-%s' $((i + 1)) "${words[$i]}")
    speak "${words[$i]}" "$word_stretch" "$work/clips/words-$name.wav"
done
speak "$intro_text"                       "$sentence_stretch" "$work/clips/Intro.wav"
speak "Too low."                          "$sentence_stretch" "$work/clips/TooLow.wav"
speak "Too high."                         "$sentence_stretch" "$work/clips/TooHigh.wav"
speak "Congratulations! You guessed it!"  "$sentence_stretch" "$work/clips/Congratulations.wav"
speak "Sorry, you lost."                  "$sentence_stretch" "$work/clips/YouLost.wav"

# Pass 2: one common loudness for all clips, the highest at which none of
# them peaks above the ceiling. Matching loudness rather than peaks keeps a
# short plosive word from sounding louder or softer than a long one.
for core in "$work"/clips/*.core.wav; do
    clip=${core%.core.wav}.wav
    l=$(loudness "$core")
    p=$(peak "$clip")
    echo "$clip $l $p" >>"$work/levels"
done
target=$(awk -v c="$peak_ceiling" '{ t = c - ($3 - $2); if (NR == 1 || t < m) m = t } END { printf "%.2f\n", m }' "$work/levels")

# write_wav IN OUT: plain 44-byte-header PCM WAV, 16-bit mono, no dither.
write_wav() {
    sox -D "$1" -t wavpcm -e signed-integer -b 16 -c 1 -r "$rate" "$2"
}

mkdir -p "$assets/words"
rm -f "$assets"/words/[0-9][0-9]-*.wav

while read -r clip l _; do
    gain=$(awk -v t="$target" -v l="$l" 'BEGIN { printf "%.3f\n", t - l }')
    sox -D "$clip" "${float[@]}" "${clip%.wav}.lev.wav" gain "$gain"
done <"$work/levels"

# A cue is the beep, a short gap, then the words. The beep is set relative to
# the common speech loudness so the pitch hint is heard but the words lead.
cue_with_beep() {
    local freq=$1 name=$2
    local tone=$work/tone-$freq.wav
    beep "$freq" "$tone"
    local tl
    tl=$(loudness "$tone")
    sox -D "$tone" "${float[@]}" "$tone.lev.wav" \
        gain "$(awk -v t="$target" -v l="$tl" -v d="$tone_below_speech" 'BEGIN { printf "%.3f\n", t - d - l }')" \
        pad 0 "$tone_gap"
    sox -D "$tone.lev.wav" "$work/clips/$name.lev.wav" "${float[@]}" "$work/$name.cue.wav"
    write_wav "$work/$name.cue.wav" "$assets/$name.wav"
}

for i in "${!words[@]}"; do
    name=$(printf '%02d-%s' $((i + 1)) "${words[$i]}")
    write_wav "$work/clips/words-$name.lev.wav" "$assets/words/$name.wav"
done
write_wav "$work/clips/Intro.lev.wav"           "$assets/Intro.wav"
write_wav "$work/clips/Congratulations.lev.wav" "$assets/Congratulations.wav"
write_wav "$work/clips/YouLost.lev.wav"         "$assets/YouLost.wav"
cue_with_beep 300 TooLow   # low pitch: the guess was too low
cue_with_beep 900 TooHigh  # high pitch: the guess was too high

echo "make-recordings: wrote $(find "$assets" -name '*.wav' | wc -l) files to $assets (speech loudness $target dB, peaks <= $peak_ceiling dBFS)"
