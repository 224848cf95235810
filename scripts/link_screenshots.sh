#!/usr/bin/env bash
# Pictures of the main window and the link window under Xvfb during an auto
# download and auto receive with the loopback check on, and a second after a
# corrupted byte, and the link window as it first opens on a 1366×768 screen:
# scripts/link_screenshots.sh [FOLDER] (default shots/).
# Set BUILD_DIR to use another build folder.
set -euo pipefail
# Both relative to the caller's folder, as a user expects.
out=$(realpath -m "${1:-shots}")
build=$(realpath -m "${BUILD_DIR:-$(dirname "$0")/../build}")
cd "$(dirname "$0")/.."
[ -x "$build/bench/link_shots" ] || bash scripts/build.sh "$build"
mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/bench/link_shots" "$out/link_running.png" "$out/link_mismatch.png"
# As it first opens on a laptop's screen.
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1366x768x24" \
  "$build/bench/link_shots" --opening "$out/link_opening.png"
echo "$out/link_running.png $out/link_mismatch.png $out/link_opening.png"
