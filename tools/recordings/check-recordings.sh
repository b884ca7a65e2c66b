#!/usr/bin/env bash
# Measures every file in assets/ and fails if one would misbehave in the
# game: wrong format, a header the loader would not expect, clipped peaks,
# silence that delays the answer, a loudness off the others', or a win/loss
# cue long enough to make the player wait. guess-by-ear-voice checks every
# voice it makes the same way (voice/voice.bash), the lengths apart. Run it
# after tools/make-recordings.sh. Needs sox.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
assets=$here/../../assets

voice_me=check-recordings
# shellcheck source=../voice/voice.bash
source "$here/../voice/voice.bash"

status=0
VoiceCheckRecordings "$assets" yes yes || status=1
files=()
while read -r name; do files+=("$assets/$name.wav"); done < <(VoiceRecordingNames)
echo "total: $(cat "${files[@]}" | wc -c) bytes"
exit "$status"
