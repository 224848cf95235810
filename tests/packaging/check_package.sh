#!/usr/bin/env bash
# Makes the .deb from the build folder $1 into a folder of its own and checks
# it: the tool and its access helper in place, every ELF file stripped (no
# debug information), the recommended packages; prints its installed size.
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/package_deb.XXXXXX)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "expected one .deb, found: ${debs[*]}"; exit 1; }
deb=${debs[0]}
ls "$work"/out/*.ddeb >/dev/null 2>&1 && { echo "a debug package was made"; exit 1; }

info=$(dpkg-deb -I "$deb")
echo "$info" | grep -E '^ (Package|Installed-Size|Depends|Recommends):'
echo "$info" | grep -q '^ Recommends:.*qt6-translations-l10n' || { echo "Qt's translations not recommended"; exit 1; }
echo "$info" | grep -q '^ Recommends:.*pkexec' || { echo "pkexec not recommended"; exit 1; }

dpkg-deb -x "$deb" "$work/root"
status=0
elves=0
while IFS= read -r -d '' path; do
  kind=$(file -b "$path")
  case $kind in ELF*) ;; *) continue ;; esac
  elves=$((elves + 1))
  echo "${path#"$work/root"}: $kind"
  case $kind in
    *"not stripped"* | *debug_info*) echo "  ^ not stripped"; status=1 ;;
  esac
done < <(find "$work/root" -type f -print0)
[ "$elves" -ge 3 ] || { echo "expected the tool, its library and its helper, found $elves ELF files"; exit 1; }
for program in usr/bin/ZQ640DebugTool usr/libexec/zq640debugtool/grant-access; do
  [ -x "$work/root/$program" ] || { echo "missing: /$program"; status=1; }
done
exit $status
