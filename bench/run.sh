#!/usr/bin/env bash
# Builds the benchmarks and runs them all, printing one Markdown table of figures on standard
# output (progress goes to standard error). Nothing here passes or fails on a timing.
#
#   bench/run.sh           the full pass: about half an hour
#   bench/run.sh --quick   a short pass with few keys and no loaded run, as CI runs it
#
# It starts a PulseAudio server of its own for the server figures (a null sink, in a fresh
# temporary folder) and ends it, and the busy loops of the loaded run, before it returns.
set -euo pipefail
cd "$(dirname "$0")/.."

keys=500 serverKeys=80 games=4 memory=100000 min_time=0.5 busy=1
if [ "${1:-}" = "--quick" ]; then
  keys=50 serverKeys=12 games=2 memory=10000 min_time=0.05 busy=0
fi

tools/install-deps.sh bench >&2
cmake -S . -B build -DGBE_BUILD_BENCH=ON >&2
cmake --build build -j "$(nproc)" >&2
bench=build/bench
game_frames=$(sed -n 's/^#define GBE_DEVICE_FRAMES \([0-9]*\)$/\1/p' audio/fsound.cpp)

echo "Machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
  "Linux $(uname -r); SDL $(dpkg-query -W -f='${Version}' libsdl2-2.0-0 2>/dev/null)," \
  "SDL_mixer $(dpkg-query -W -f='${Version}' libsdl2-mixer-2.0-0 2>/dev/null)," \
  "PulseAudio $(pulseaudio --version 2>/dev/null | sed 's/pulseaudio //'). The game's own period: ${game_frames} frames."
echo
echo "| where | what | figures |"
echo "|---|---|---|"

echo "in-program latency..." >&2
for frames in 64 128 256 512; do
  "$bench/probe-$frames" latency "$keys"
done
echo "last cue, memory, reopening..." >&2
"$bench/probe-$game_frames" lastcue 10
"$bench/probe-$game_frames" memory "$memory"
"$bench/probe-$game_frames" reopen 20
"$bench/probe-$game_frames" cycles 20

echo "per announcement..." >&2
"$bench/announce_bench" --benchmark_min_time="$min_time" --benchmark_format=csv 2>/dev/null |
  awk -F, '
    NR > 1 { gsub(/"/, "", $1); ns[$1] = $3 }
    END {
      row("per announcement", "a word: SayNumber (bank read once) vs the bank opened and read for each", "SayNumberOurs", "SayNumberBankReadEachTime")
      row("per cue", "a cue: PlayCue (loaded once) vs the WAV read and decoded for each", "PlayCueOurs", "PlayCueLoadedEachTime")
      printf "| per announcement | two words joined into one sound (21..59) | %.0f ns |\n", ns["SayTwoWordsOurs"]
    }
    function row(where, what, a, b) {
      printf "| %s | %s | %.0f ns vs %.0f ns: %.0f times less |\n", where, what, ns[a], ns[b], ns[b] / ns[a]
    }'

echo "the real program, dummy driver..." >&2
"$bench/session_bench"
echo "the real program at a PulseAudio server..." >&2
"$bench/session_bench" --pulse --keys "$serverKeys" --games "$games"
if [ "$busy" = 1 ]; then
  echo "the same with every core busy..." >&2
  "$bench/session_bench" --pulse --busy --keys "$serverKeys" --games "$games" --frames 64,128,256,256-open
fi
