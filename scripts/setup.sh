#!/usr/bin/env bash
# Installs the Debian packages the tool needs: `setup.sh` what building and
# running it need, `setup.sh --test` also what its tests, benches and package
# checks need. Needs root or sudo and the package registries (apt-get).
# Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libusb-1.0-0-dev libpcap-dev
  fonts-wqy-microhei qt6-translations-l10n
  pkexec
)
test_packages=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  umockdev libumockdev-dev
  tshark libxml2-utils usbutils
  xvfb x11-utils imagemagick librsvg2-bin
  clang libclang-rt-14-dev
  dpkg-dev file lintian help2man bash-completion man-db
)
case ${1:-} in
  --test) packages+=("${test_packages[@]}") ;;
  "") ;;
  *) echo "usage: setup.sh [--test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# On a fresh desktop the automatic updates often hold the lock: wait for them.
wait_for_lock=(-o DPkg::Lock::Timeout=300)
"${sudo_cmd[@]}" apt-get "${wait_for_lock[@]}" update -qq
"${sudo_cmd[@]}" apt-get "${wait_for_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
