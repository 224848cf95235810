#!/usr/bin/env bash
# Manual pages from the programs' own help, into folder $1 (gzipped, as
# Debian keeps them): the tool ($2), zq640ctl ($3) with a page per
# subcommand, the capture checker ($4).
set -euo pipefail
out=$1 tool=$2 ctl=$3 check=$4
mkdir -p "$out"
rm -f "$out"/*.1.gz
# The help is Chinese; the programs write it in the locale's encoding.
# help2man reads its include files in that encoding too (not its arguments).
page() {  # NAME SUMMARY PROGRAM [help2man options]
  local name=$1 summary=$2 program=$3
  shift 3
  printf '[NAME]\n%s \\- %s\n' "$name" "$summary" >"$out/$name.name"
  help2man --locale=C.UTF-8 --no-info --no-discard-stderr --section=1 --include="$out/$name.name" "$@" \
    "$program" >"$out/$name.1.tmp"
  gzip -9n <"$out/$name.1.tmp" >"$out/$name.1.gz"
  rm "$out/$name.1.tmp" "$out/$name.name"
}
# By name, so that the usage lines name the program, not the build folder.
PATH=$(dirname "$tool"):$(dirname "$ctl"):$(dirname "$check"):$PATH
tool=$(basename "$tool") ctl=$(basename "$ctl") check=$(basename "$check")
# The tool prints its help and version without a display.
QT_QPA_PLATFORM=offscreen page ZQ640DebugTool "ZQ640/ZQ645 USB 设备测试工具（窗口）" "$tool"
commands=()
while read -r kind command _; do
  [ "$kind" = command ] && [ "$command" != help ] && commands+=("$command")
done < <("$ctl" --completion-data)
{
  echo "[SEE ALSO]"
  for command in "${commands[@]}"; do echo ".BR zq640ctl-$command (1)"; done
  echo ".BR zq640-capture-check (1)"
} >"$out/zq640ctl.see-also"
page zq640ctl "ZQ640/ZQ645 USB 设备测试工具（命令行）" "$ctl" --include="$out/zq640ctl.see-also"
rm "$out/zq640ctl.see-also"
for command in "${commands[@]}"; do
  summary=$("$ctl" help "$command" | LC_ALL=C.UTF-8 sed -n 2p)
  page "zq640ctl-$command" "$summary" "$ctl" --help-option="help $command"
  # help2man titles the page after the program: title it after the subcommand.
  gzip -dc "$out/zq640ctl-$command.1.gz" |
    sed -e "s/^\.TH ZQ640CTL /.TH ZQ640CTL-${command^^} /" |
    gzip -9n >"$out/zq640ctl-$command.1.gz.new"
  mv "$out/zq640ctl-$command.1.gz.new" "$out/zq640ctl-$command.1.gz"
done
page zq640-capture-check "检查 ZQ640DebugTool 的记录文件，或以 UTF-8 显示它" "$check"
