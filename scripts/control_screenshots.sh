#!/usr/bin/env bash
# Pictures of the control-transfer window with a reply and of the link
# window's descriptor tree under Xvfb: scripts/control_screenshots.sh [FOLDER]
# (default shots/). Set BUILD_DIR to use another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-shots}")
build=${BUILD_DIR:-build}
[ -x "$build/bench/control_shots" ] || bash scripts/build.sh "$build"
mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1800x1000x24" \
  "$build/bench/control_shots" "$out/control_window.png" "$out/descriptor_tree.png"
echo "$out/control_window.png $out/descriptor_tree.png"
