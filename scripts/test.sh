#!/usr/bin/env bash
# Sets up, builds and runs every test: first plainly (build/), then under
# AddressSanitizer with UndefinedBehaviorSanitizer (build-asan/), then the
# threaded tests, those labelled tsan, under ThreadSanitizer (build-tsan/).
# Stops at the first stage that fails; any sanitizer report fails its test.
# A line per stage, and a last line that says whether all passed.
set -euo pipefail
cd "$(dirname "$0")/.."
stage=
trap 'status=$?; [ $status -eq 0 ] || echo "== test.sh: FAILED at stage: $stage (exit $status)"' EXIT
begin() {
  stage=$1
  echo "== test.sh: stage $stage"
}

begin "set-up"
bash scripts/setup.sh --test
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
suppressions=$PWD/tests/reliability

begin "plain build and tests (build/)"
bash scripts/build.sh build -DBUILD_TESTING=ON
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

begin "AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
bash scripts/build.sh build-asan -DZQ_SANITIZE=address,undefined -DBUILD_TESTING=ON
ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900
unset ASAN_OPTIONS UBSAN_OPTIONS

begin "ThreadSanitizer, tests labelled tsan (build-tsan/)"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:history_size=7:suppressions=$suppressions/tsan.supp"
# The tests of the installed zq640ctl need all an install holds: build it all.
cmake -S . -B build-tsan -G Ninja -DZQ_SANITIZE=thread -DBUILD_TESTING=ON >/dev/null
cmake --build build-tsan -j "$jobs"
ctest --test-dir build-tsan -L tsan --output-on-failure -j "$jobs" --timeout 900

stage=
echo "== test.sh: all stages passed (plain, ASan+UBSan, TSan)"
