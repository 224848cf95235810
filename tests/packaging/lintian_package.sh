#!/usr/bin/env bash
# Makes the .deb from the build folder $1 and runs lintian on it: any error or
# warning fails (overrides, each with its reason, are in res/lintian-overrides).
set -euo pipefail
build=$1
if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian is not installed (bash scripts/setup.sh --test installs it)"
  exit 77
fi
work=$(mktemp -d /tmp/package_lintian.XXXXXX)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
report=$(lintian --no-tag-display-limit --show-overrides "$work"/out/*.deb 2>&1) || true
echo "$report"
if echo "$report" | grep -qE '^[EW]: '; then
  echo "lintian reports errors or warnings"
  exit 1
fi
# lintian ran and read the package: its override shows as such.
echo "$report" | grep -q '^O: zq640debugtool: initial-upload-closes-no-bugs' ||
  { echo "lintian's report lacks the package's override: did it run?"; exit 1; }
