#!/bin/sh
# Runs one fuzz target for a fixed number of inputs from its committed corpus, with a fixed seed, so that
# a run does not depend on the machine's speed: the corpus first, then mutations of it until <runs>
# inputs have run. New inputs go to a work folder of the build that each run starts afresh, findings to
# findings/ beside it, and the target's own files (the file job's) under tmp/. Exits non-zero on a
# finding. Usage: run_fuzzer.sh <target> <runs> <work folder> <corpus folder> [dictionary]
set -eu
target=$1 runs=$2 work=$3 corpus=$4 dictionary=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work/corpus" "$work/tmp"
mkdir -p "$work/corpus" "$work/findings" "$work/tmp"
export TMPDIR="$work/tmp"
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
set -- -runs="$runs" -seed=1 -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/findings/"
if [ -n "$dictionary" ]; then set -- "$@" -dict="$dictionary"; fi
exec "$target" "$@" "$work/corpus" "$corpus"
