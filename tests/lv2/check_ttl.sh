#!/bin/sh
# Validates the bundle's Turtle with sord_validate against the LV2 specification's own bundles only
# (those whose manifest declares an lv2:Specification, and the schemas bundle they rest on), so that
# other plugins installed beside them cannot make the check fail; and shows that the check bites: the
# same files with one unit that no schema defines must give errors.
# Usage: check_ttl.sh <bundle dir> <schema root, e.g. /usr/lib/lv2> <work dir>
set -eu
[ $# -eq 3 ] || {
    echo "usage: $0 <bundle dir> <schema root> <work dir>" >&2
    exit 2
}
bundle=$1 schemas=$2 work=$3
mkdir -p "$work"
set --
for manifest in "$schemas"/*.lv2/manifest.ttl; do
    dir=$(dirname "$manifest")
    if [ "$(basename "$dir")" = schemas.lv2 ] || grep -q 'a lv2:Specification' "$manifest"; then
        for f in "$dir"/*.ttl; do
            set -- "$@" "$f"
        done
    fi
done
[ $# -gt 0 ] || {
    echo "no LV2 specification bundles in $schemas"
    exit 1
}
report=$(sord_validate "$@" "$bundle"/*.ttl 2>&1) || true
echo "$report" | tail -n 20
echo "$report" | grep -Eq '^Found 0 errors' || exit 1

sed 's/units:unit units:ms/units:unit units:millis/' "$bundle/deess.ttl" >"$work/deess.ttl"
cp "$bundle/manifest.ttl" "$bundle/presets.ttl" "$work/"
broken=$(sord_validate "$@" "$work"/*.ttl 2>&1) || true
if echo "$broken" | grep -Eq '^Found 0 errors'; then
    echo "sord_validate accepted an unknown unit: the check proves nothing"
    exit 1
fi
echo "$broken" | grep -E 'millis' | head -n 3
