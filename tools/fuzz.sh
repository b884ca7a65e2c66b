#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 60), both at once:
#   tools/fuzz.sh [SECONDS]
# The corpora start from the game's own sound files and the seeds in tests/fuzz/seeds/, and grow
# in build-fuzz/corpus/; a finding is written to build-fuzz/ as crash-*, leak-* or timeout-* and
# makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
# shellcheck source=lib.sh
source tools/lib.sh
tools/install-deps.sh fuzz
# A screen reader reads every line printed: the build's output goes to a log, named only when
# the build fails.
mkdir -p build-fuzz
log=build-fuzz/build.log logTail=60
: >"$log"
Quietly "Building the fuzz targets" \
  env CXX=clang++ cmake -S . -B build-fuzz -DGBE_BUILD_FUZZERS=ON -DGBE_BUILD_TESTS=OFF
Quietly "Building the fuzz targets" \
  cmake --build build-fuzz -j "$(nproc)" --target bank_fuzz cue_fuzz gbe_sounds

game=build-fuzz/guess-by-ear
mkdir -p build-fuzz/corpus/bank build-fuzz/corpus/cue
cp "$game"/Numbers.fsb tests/fuzz/seeds/bank/* build-fuzz/corpus/bank/
cp "$game"/*.wav assets/words/*.wav build-fuzz/corpus/cue/

export "${sanitizerOptions[@]}"
pids=()
for name in bank cue; do
  # A sound file larger than the largest seed tells us nothing new; a second per input is
  # already far too slow for a file the game must read in a blink.
  (cd build-fuzz && exec tests/fuzz/"${name}_fuzz" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix=./"${name}-" corpus/"$name") \
    >"build-fuzz/fuzz-$name.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  name=$([ "$i" -eq 0 ] && echo bank || echo cue)
  if wait "${pids[$i]}"; then
    echo "fuzz $name: $(grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec)' "build-fuzz/fuzz-$name.log" | tr '\n' ' ')"
  else
    echo "fuzz $name: FAILED, see build-fuzz/fuzz-$name.log" >&2
    tail -n 60 "build-fuzz/fuzz-$name.log" >&2
    status=1
  fi
done
exit "$status"
