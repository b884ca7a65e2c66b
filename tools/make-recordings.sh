#!/usr/bin/env bash
# Regenerates every sound the game plays (assets/words/*.wav and the five
# cue files in assets/) from text, using flite and sox only. It makes them
# as guess-by-ear-voice makes any voice, from the same code (voice/voice.bash)
# and the English phrases (voice/phrases/en.txt): `guess-by-ear-voice
# flite:rms` gives the very files the build makes from assets/.
#
# Run it by hand after changing a text, the voice or the processing below;
# building and playing the game never need it, the WAV files are committed.
# Needs: flite, sox (Debian: apt-get install flite sox).
#
# Voice: flite's "rms" voice (US English male, built from the CMU ARCTIC
# recordings). Number words are spoken at duration_stretch 0.9, sentences at
# the voice's natural rate (1.0), as guess-by-ear-voice does without --rate.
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

voice_me=make-recordings
voice_phrases_dir=$here/voice/phrases
# shellcheck source=voice/voice.bash
source "$here/voice/voice.bash"

for tool in flite sox soxi; do
    command -v "$tool" >/dev/null || { echo "make-recordings: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

VoiceReadPhrases "$voice_phrases_dir/en.txt"
VoiceSpeak flite rms "" "$work/raw"
VoiceFinish "$work/raw" "$work/finish" "$work/set"
# The shipped recordings are held to the lengths too, before anything in assets/ changes.
VoiceCheckRecordings "$work/set" yes no "$work/measured"

mkdir -p "$assets/words"
rm -f "$assets"/words/[0-9][0-9]-*.wav
while read -r name; do
    cp "$work/set/$name.wav" "$assets/$name.wav"
done < <(VoiceRecordingNames)

echo "make-recordings: wrote 28 files to $assets (speech loudness $voice_loudness dB, peaks <= $voice_peak_ceiling dBFS)"
