#!/usr/bin/env bash
# The voice of the tests' speech-dispatcher (its generic module runs this for each utterance):
#   orca_voice.sh TEXT RATE PUNCTUATION-MODE [PUNCTUATION-CHARACTERS]
# Nothing is played. espeak-ng says the text into a file, at the speed speech-dispatcher's own
# espeak-ng module makes of the rate (170 words a minute at 0, 390 at 100, 80 at -100), and the
# utterance "sounds" from that file's first sound to its last, unless speech-dispatcher stops it
# first by killing this script's process group. Each step goes to the log $GBE_SPOKEN_LOG as a
# line of its own, with a time of the real-time clock in microseconds and the message's number:
#   said TIME PID RATE MODE TEXT    (TEXT may go on over further lines)
#   sounding TIME PID
#   ended TIME PID
set -u
log=$GBE_SPOKEN_LOG
said=${EPOCHREALTIME/./}
# The generic module says each message in a process group of its own. Once it has said an
# SSML message (Orca sends nothing else) to its end, speech-dispatcher 0.11's module goes on
# to hand over what lies in its buffer past the message, as further pieces: only the first
# piece is the message, since the module is set to cut messages nowhere.
read -r -a stat </proc/$$/stat
message=${stat[4]}
[ -e "${log%/*}/message.$message" ] && exit 0
: >"${log%/*}/message.$message"
# What the voice is handed may go on past the message: speech-dispatcher 0.12's generic module
# hands an SSML message without a line end at its close (as Orca 51 sends them) with stale
# bytes of earlier messages after it. Logged is the newest message Orca handed over
# (tests/speech_proxy.py keeps them) that what came here starts with; where none does, what came.
text=$1
messages=("${log%/*}"/messages/[0-9]*)
for ((i = ${#messages[@]} - 1; i >= 0 && i >= ${#messages[@]} - 20; i--)); do
  [ -f "${messages[i]}" ] || continue
  sent=$(<"${messages[i]}")
  sent=${sent#"${sent%%[![:space:]]*}"}
  if [ -n "$sent" ] && [[ ${1#"${1%%[![:space:]]*}"} == "$sent"* ]]; then
    text=$sent
    break
  fi
done
printf 'said %s %s %s %s %s\n' "$said" "$message" "$2" "$3" "$text" >>"$log"
if (($2 < 0)); then
  wpm=$((170 + 90 * $2 / 100))
else
  wpm=$((170 + 220 * $2 / 100))
fi
case "$3" in
none) punct=() ;;
all) punct=(--punct) ;;
*) punct=("--punct=${4:-}") ;;
esac
wav=${log%/*}/utterance.$message.wav
espeak-ng -s "$wpm" "${punct[@]}" -w "$wav" -- "$text"
synthesized=${EPOCHREALTIME/./}
# Mono 16-bit at 22050 Hz: 44100 bytes a second.
total=$(sox "$wav" -t raw - | wc -c)
afterLead=$(sox "$wav" -t raw - silence 1 1 0.1% | wc -c)
untilLast=$(sox "$wav" -t raw - reverse silence 1 1 0.1% reverse | wc -c)
rm -f "$wav"

sleepUntil() {
  local left=$(($1 - ${EPOCHREALTIME/./}))
  if ((left > 0)); then
    sleep "$((left / 1000000)).$(printf '%06d' $((left % 1000000)))"
  fi
}
# The times a synthesizer playing as it goes would make its first and last sounds, logged
# once they have come (the measuring above may have taken longer than the silence before the
# first sound).
sounding=$((synthesized + (total - afterLead) * 1000000 / 44100))
ended=$((synthesized + untilLast * 1000000 / 44100))
sleepUntil $sounding
printf 'sounding %s %s\n' "$sounding" "$message" >>"$log"
sleepUntil $ended
printf 'ended %s %s\n' "$ended" "$message" >>"$log"
