#!/bin/sh
# The bundle as Debian's lilv tools see it (LV2_PATH names dist/lv2): lv2ls lists both plugins; lv2info
# lists every port with its symbol, and every control port with its range and default; its Turtle dump
# gives each port with a unit that unit.
# Usage: check_lv2info.sh <work dir>
set -eu
work=$1
mkdir -p "$work"
bad=0
list=$(lv2ls)
for uri in urn:zd-deesser:lv2:mono urn:zd-deesser:lv2:stereo; do
    echo "$list" | grep -qx "$uri" || {
        echo "lv2ls does not list $uri"
        bad=1
    }
done

check() {
    uri=$1 ports=$2
    info=$(lv2info "$uri")
    last=$((ports - 1))
    for i in $(seq 0 $last); do
        block=$(echo "$info" | awk -v p="Port $i:" '$0 ~ "^[[:space:]]*" p "$" { on = 1; next }
            on && /^[[:space:]]*Port [0-9]+:$/ { on = 0 } on { print }')
        [ -n "$block" ] || {
            echo "$uri: lv2info lists no port $i"
            bad=1
            continue
        }
        echo "$block" | grep -q 'Symbol:' || { echo "$uri: port $i has no symbol"; bad=1; }
        if echo "$block" | grep -q 'ControlPort'; then
            for field in Minimum Maximum Default; do
                echo "$block" | grep -q "$field:" || { echo "$uri: port $i has no $field"; bad=1; }
            done
        fi
    done
    echo "$info" | grep -q "Port $ports:" && { echo "$uri: more than $ports ports"; bad=1; }
    echo "$info" | grep -q 'Has latency:.*yes, reported by port 12' || { echo "$uri: latency port not declared"; bad=1; }

    dump=$work/$(echo "$uri" | tr ':' '_').ttl
    rm -f "$dump"
    lv2info -p "$dump" "$uri" >/dev/null
    for pair in frequency:hz threshold:db ratio:coef range:db attack:ms release:ms split:hz bandwidth:oct knee:db relative:db reduction:db \
        detector:db latency:frame range_ceiling:db; do
        symbol=${pair%%:*} unit=${pair#*:}
        awk -v s="lv2:symbol \"$symbol\"" -v u="units#$unit>" '
            /^\t\] , \[$/ || /lv2:port \[$/ { port = "" } { port = port $0 "\n" }
            index($0, s) { found = index(port, u) > 0 }
            END { exit found ? 0 : 1 }' "$dump" || { echo "$uri: port $symbol lacks units:$unit"; bad=1; }
    done
}
check urn:zd-deesser:lv2:mono 23
check urn:zd-deesser:lv2:stereo 25
[ $bad -eq 0 ] && echo "lv2ls and lv2info: both plugins, every port with range, default and unit"
exit $bad
