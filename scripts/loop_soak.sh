#!/bin/bash
# Soak of zq640ctl loop --verify on the simulated loopback: runs cut short by
# SIGINT at random moments must all verify (no false fail), and runs on a
# device with an endless source instead of the echo must all fail (no false
# pass). Prints the figures; exits 1 on any wrong verdict.
# Usage: scripts/loop_soak.sh [BUILD_DIR] [RUNS]
set -u
build=${1:-build}
runs=${2:-100}
ctl=$build/cli/zq640ctl
sizes=("--length 1" "--length 15" "--length 16" "--length 64" "--length 1026" "--random")
falseFail=0 falsePass=0 verified=0
for ((i = 0; i < runs; i++)); do
    size=${sizes[RANDOM % ${#sizes[@]}]}
    wait_ms=$((100 + RANDOM % 1900))
    source="" in=1
    # One run in five: nothing comes back as sent (a source instead of the
    # echo, or nothing at all).
    ((i % 10 == 4)) && source="--sim-source 64"
    ((i % 10 == 9)) && source="--in-endpoint-2" in=2
    out=$(mktemp)
    "$ctl" --simulate ${source/--in-endpoint-2/} loop 0 --out 1 --in "$in" $size --verify --json >"$out" 2>/dev/null &
    pid=$!
    sleep "$(printf '%d.%03d' $((wait_ms / 1000)) $((wait_ms % 1000)))"
    kill -INT "$pid"
    wait "$pid"
    code=$?
    bytes=$(grep -o '"bytes_verified":[0-9]*' "$out" | cut -d: -f2)
    if [ -z "$source" ]; then
        if [ "$code" -ne 0 ]; then
            falseFail=$((falseFail + 1))
            echo "false fail: $size after ${wait_ms} ms: $(cat "$out")"
        else
            verified=$((verified + ${bytes:-0}))
        fi
    elif [ "$code" -eq 0 ]; then
        falsePass=$((falsePass + 1))
        echo "false pass: $source $size after ${wait_ms} ms: $(cat "$out")"
    fi
    rm -f "$out"
done
echo "runs $runs: false fails $falseFail, false passes $falsePass, bytes verified $verified"
[ "$falseFail" -eq 0 ] && [ "$falsePass" -eq 0 ]
