#!/usr/bin/env bash
# Sets up, builds the tool (not its tests or benches) and starts it on the
# simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target ZQ640DebugTool
exec ./build/ZQ640DebugTool --simulate "$@"
