#!/bin/sh
# What a CLAP host shows of a plugin (clap_host describe) must equal the pinned description line by line:
# ids, names, vendor, version, features, ports and every parameter with its range and default.
# Usage: describe_matches.sh <expected file> <command...>
set -eu
[ $# -ge 2 ] || {
    echo "usage: $0 <expected file> <command...>" >&2
    exit 2
}
expected=$1
shift
actual=$("$@" | tr -d '\r') || {
    echo "the host failed"
    exit 1
}
if [ "$actual" = "$(cat "$expected")" ]; then
    echo "$expected: matches"
    exit 0
fi
echo "$actual" | diff -u "$expected" - || true
echo "the description differs from $expected"
exit 1
