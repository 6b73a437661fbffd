#!/bin/sh
# Runs one fuzz target for a bounded time from its committed corpus; new inputs go to a work folder of
# the build, findings to findings/ beside it. Exits non-zero on a finding.
# Usage: run_fuzzer.sh <target> <seconds> <work folder> <corpus folder>
set -eu
target=$1 seconds=$2 work=$3 corpus=$4
mkdir -p "$work/corpus" "$work/findings"
exec "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/findings/" "$work/corpus" "$corpus"
