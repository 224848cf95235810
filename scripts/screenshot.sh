#!/usr/bin/env bash
# Starts the tool on the simulated device under Xvfb and saves a picture of
# its window: scripts/screenshot.sh [out.png] (default shot.png). Set
# BUILD_DIR to use another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-shot.png}")
build=${BUILD_DIR:-build}
[ -x "$build/ZQ640DebugTool" ] || bash scripts/build.sh "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  "$1" --simulate & tool=$!
  for _ in $(seq 100); do
    xwininfo -name VOZIrozo >/dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 1  # first paint
  import -window "$(xwininfo -name VOZIrozo | awk "/Window id/ {print \$4}")" "$2"
  kill "$tool"
' screenshot "$(realpath "$build")/ZQ640DebugTool" "$out"
echo "$out"
