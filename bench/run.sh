#!/usr/bin/env bash
# Builds the benchmarks and runs them all, printing one Markdown table of figures on standard
# output (progress goes to standard error). No timing makes it fail; a benchmark that crashes,
# or a game that crashes or hangs under it, or a server that will not start, does.
#
#   bench/run.sh           the full pass: about twenty minutes
#   bench/run.sh --quick   a short pass, as CI runs it: about two minutes
#
# session_bench starts its own PulseAudio and PipeWire (null sinks, fresh temporary folders)
# and ends them, their recorders, the peers and the busy loops, before it returns; its ALSA
# cell plays through ALSA's pulse plug-in into such a PulseAudio, in an ALSA configuration of
# its own.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=../tools/lib.sh
source tools/lib.sh

session=() memory=100000 min_time=0.5 messages=50000
if [ "${1:-}" = "--quick" ]; then
  session=(--quick) memory=10000 min_time=0.05 messages=5000
elif [ -n "${1:-}" ]; then
  echo "usage: $0 [--quick]" >&2
  exit 2
fi

tools/install-deps.sh bench >&2
# A screen reader reads every line printed: the build's output goes to a log, named only when
# the build fails.
mkdir -p build
log=build/bench-build.log logTail=60
: >"$log"
Quietly "Building the benchmarks" cmake -S . -B build -DGBE_BUILD_BENCH=ON
Quietly "Building the benchmarks" cmake --build build -j 8
bench=build/bench

version() { dpkg-query -W -f='${Version}\n' "$1" 2>/dev/null | head -1; }
echo "Machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
  "Linux $(uname -r); PulseAudio $(version pulseaudio), PipeWire $(version pipewire)," \
  "libpulse $(version libpulse0), alsa-lib $(version libasound2 || true)$(version libasound2t64 || true)," \
  "sox $(version sox)."
echo
echo "| where | what | figures |"
echo "|---|---|---|"

echo "per announcement..." >&2
# The CSV goes to a file first, so that a crash is seen here rather than lost in the pipe.
csv=$(mktemp)
trap 'rm -f "$csv"' EXIT
"$bench/announce_bench" --benchmark_min_time="$min_time" --benchmark_format=csv >"$csv" 2>/dev/null
awk -F, '
  /^"/ { gsub(/"/, "", $1); ns[$1] = $3 }
  END {
    row("per announcement", "a word: SayNumber (bank read once) vs the bank read and the word decoded for each", "SayNumberOurs", "SayNumberBankReadEachTime")
    row("per cue", "a cue: PlayCue (loaded once) vs the WAV read and decoded for each", "PlayCueOurs", "PlayCueLoadedEachTime")
    printf "| per announcement | two words joined into one sound (21..59) | %.0f ns |\n", ns["SayTwoWordsOurs"]
  }
  function row(where, what, a, b) {
    printf "| %s | %s | %.0f ns vs %.0f ns: %.0f times less |\n", where, what, ns[a], ns[b], ns[b] / ns[a]
  }' "$csv"

echo "memory over $memory keys..." >&2
"$bench/long_session" "$memory"

echo "how soon an ALSA device is let go..." >&2
"$bench/release_bench"

echo "the game at the tests' own ALSA card, beside aplay..." >&2
"$bench/card_bench" "${session[@]}"

echo "the converter beside the resamplers it could have used..." >&2
"$bench/convert_bench"

echo "messages read in pieces at a terminal..." >&2
"$bench/terminal_bench" "$messages"

echo "the number banks that cost the most to read or refuse..." >&2
"$bench/bank_bench"

echo "the real game at its servers, beside paplay and pw-play, and at ALSA beside aplay..." >&2
"$bench/session_bench" "${session[@]}"

# Orca's own desktop session takes half a minute a run: the full pass only.
if [ ${#session[@]} -eq 0 ]; then
  echo "Orca's count line against the game's word, at one server..." >&2
  "$bench/orca_bench"
  "$bench/orca_bench" --profile
fi
