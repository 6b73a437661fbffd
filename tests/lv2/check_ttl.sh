#!/bin/sh
# Validates the bundle's Turtle against the LV2 schemas with sord_validate, and shows that the check
# bites: the same files with one unit that no schema defines must give errors.
# Usage: check_ttl.sh <bundle dir> <schema root, e.g. /usr/lib/lv2> <work dir>
set -eu
[ $# -eq 3 ] || {
    echo "usage: $0 <bundle dir> <schema root> <work dir>" >&2
    exit 2
}
bundle=$1 schemas=$2 work=$3
mkdir -p "$work"
# The schemas alone: the LV2 schema bundles, not the example plugins beside them.
set --
for f in "$schemas"/*.lv2/*.ttl; do
    case $f in
    */eg-*) ;;
    *) set -- "$@" "$f" ;;
    esac
done
report=$(sord_validate "$@" "$bundle"/*.ttl 2>&1) || true
echo "$report" | tail -n 20
echo "$report" | grep -Eq '^Found 0 errors' || exit 1

sed 's/units:unit units:ms/units:unit units:millis/' "$bundle/deess.ttl" >"$work/deess.ttl"
cp "$bundle/manifest.ttl" "$work/manifest.ttl"
broken=$(sord_validate "$@" "$work"/*.ttl 2>&1) || true
if echo "$broken" | grep -Eq '^Found 0 errors'; then
    echo "sord_validate accepted an unknown unit: the check proves nothing"
    exit 1
fi
