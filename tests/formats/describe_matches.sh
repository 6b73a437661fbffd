#!/bin/sh
# What a host shows of a plugin (clap_host describe, vst3_params) must equal the pinned description line
# by line: ids, names, vendor, features, ports and every parameter with its range and default. The
# project's version, which grows with every port added, stands in the file as @VERSION@.
# Usage: describe_matches.sh <expected file> <version> <command...>
set -eu
[ $# -ge 3 ] || {
    echo "usage: $0 <expected file> <version> <command...>" >&2
    exit 2
}
file=$1 version=$2
shift 2
expected=$(sed "s/@VERSION@/$version/g" "$file")
actual=$("$@" | tr -d '\r') || {
    echo "the host failed"
    exit 1
}
if [ "$actual" = "$expected" ]; then
    echo "$file: matches"
    exit 0
fi
echo "$expected" >"${TMPDIR:-/tmp}/expected.$$"
echo "$actual" | diff -u "${TMPDIR:-/tmp}/expected.$$" - || true
rm -f "${TMPDIR:-/tmp}/expected.$$"
echo "the description differs from $file"
exit 1
