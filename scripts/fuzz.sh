#!/usr/bin/env bash
# Builds the fuzzers with clang and libFuzzer into build-fuzz/ and runs each
# for SECONDS (default 60), all at once, the machine's cores shared between
# them (libFuzzer's fork mode). New inputs gather in build-fuzz/corpus/,
# crashes in build-fuzz/artifacts/. Prints each fuzzer's executions; fails
# when a fuzzer found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/setup.sh --test
export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DZQ_FUZZ=ON -DBUILD_TESTING=OFF \
  -DZQ_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
names=$(sed -n 's/^set(fuzz_targets \(.*\))$/\1/p' fuzz/CMakeLists.txt)
targets=()
for name in $names; do targets+=("fuzz_$name"); done
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

set -- $names
jobs=$(( $(nproc) / $# ))
[ "$jobs" -ge 1 ] || jobs=1
pids=()
for name in $names; do
  mkdir -p "build-fuzz/corpus/$name" build-fuzz/artifacts
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=("-dict=fuzz/$name.dict")
  "build-fuzz/fuzz/fuzz_$name" -fork="$jobs" -max_total_time="$seconds" "${dict[@]}" \
    -artifact_prefix="build-fuzz/artifacts/$name-" "build-fuzz/corpus/$name" "fuzz/corpus/$name" \
    >"build-fuzz/$name.log" 2>&1 &
  pids+=($!)
done
status=0
set -- $names
for pid in "${pids[@]}"; do
  name=$1; shift
  if wait "$pid"; then result=ok; else result="FAULT, see build-fuzz/$name.log"; status=1; fi
  runs=$(sed -n 's/^#\([0-9]*\): .*/\1/p' "build-fuzz/$name.log" | tail -n 1)
  echo "$name: ${runs:-?} executions in ${seconds} s: $result"
done
exit $status
