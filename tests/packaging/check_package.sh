#!/usr/bin/env bash
# Makes the .deb from the build folder $1 into a folder of its own and checks
# it: the programs, the access helper, the manual pages and the completion in
# place, every ELF file stripped (no debug information), the recommended
# packages; prints its installed size.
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
for program in usr/bin/ZQ640DebugTool usr/bin/zq640ctl usr/bin/zq640-capture-check \
  usr/libexec/zq640debugtool/grant-access usr/libexec/zq640debugtool/zq640-capture; do
  [ -x "$work/root/$program" ] || { echo "missing: /$program"; status=1; }
done
man=$work/root/usr/share/man/man1
for page in ZQ640DebugTool zq640ctl zq640ctl-list zq640ctl-info zq640ctl-send zq640ctl-recv zq640ctl-loop zq640ctl-record zq640ctl-replay \
  zq640-capture-check; do
  [ -f "$man/$page.1.gz" ] || { echo "missing: manual page $page(1)"; status=1; }
done
[ -f "$work/root/usr/share/bash-completion/completions/zq640ctl" ] || { echo "missing: bash completion"; status=1; }
# man finds the page where the package puts it, and it lists the subcommands.
page=$(MANPATH=$work/root/usr/share/man LC_ALL=C.UTF-8 MANWIDTH=100 man zq640ctl 2>/dev/null) ||
  { echo "man zq640ctl fails"; status=1; }
for word in 子命令 recv --pcap zq640ctl-recv; do
  grep -qF -- "$word" <<<"$page" || { echo "man zq640ctl lacks $word"; status=1; }
done
exit $status
