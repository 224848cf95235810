#!/usr/bin/env bash
# Sets up what building and running need, builds the tool (not its tests or
# benches) and starts it on the simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# A new build folder without the tests, whose toolchain only test.sh installs;
# one test.sh made keeps its tests.
testing=()
[ -f build/CMakeCache.txt ] || testing=(-DBUILD_TESTING=OFF)
cmake -S . -B build -G Ninja "${testing[@]}" >/dev/null
cmake --build build -j "$(nproc)" --target ZQ640DebugTool
exec ./build/app/ZQ640DebugTool --simulate "$@"
