#!/usr/bin/env bash
# Builds the benchmarks in Release into build-bench/ (or $BENCH_BUILD_DIR) and
# runs every figure once: a table of figures, goals and ratios on stdout.
# Arguments go to the bench: --json FILE, --quick, --only GROUP, --skip GROUP.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BENCH_BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "$(nproc)" --target tool_bench >/dev/null
QT_QPA_PLATFORM=offscreen "$dir/bench/tool_bench" "$@"
