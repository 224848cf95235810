#!/usr/bin/env bash
# Starts the tool on the simulated device under Xvfb and saves a picture of
# its window: scripts/screenshot.sh [out.png] (default shot.png). Set
# BUILD_DIR to use another build folder.
set -euo pipefail
# Both relative to the caller's folder, as a user expects.
out=$(realpath -m "${1:-shot.png}")
build=$(realpath -m "${BUILD_DIR:-$(dirname "$0")/../build}")
cd "$(dirname "$0")/.."
[ -x "$build/app/ZQ640DebugTool" ] || bash scripts/build.sh "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  "$1" --simulate & tool=$!
  for _ in $(seq 100); do
    xwininfo -name VOZIrozo >/dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 1  # first paint
  import -window "$(xwininfo -name VOZIrozo | awk "/Window id/ {print \$4}")" "$2"
  kill "$tool"
' screenshot "$build/app/ZQ640DebugTool" "$out"
echo "$out"
