#!/bin/sh
# PipeWire's filter-chain module loads the stereo plugin by URI in a private PipeWire daemon (its own
# runtime folder and socket, a dummy driver, no audio hardware, no session manager), started here and
# stopped by its PID: the filter's two nodes exist and carry every control of the plugin with the values
# set in the configuration. The same configuration with a URI that names no plugin must fail to load.
# Usage: pipewire_filter_chain.sh <work dir>; LV2_PATH names dist/lv2.
set -eu
work=$1
rm -rf "$work"
mkdir -p "$work/run"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" PIPEWIRE_RUNTIME_DIR="$work/run"
remote=zd-test-pw
export PIPEWIRE_REMOTE=$remote
pid=""
cleanup() {
    [ -z "$pid" ] || { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
}
trap cleanup EXIT
trap 'exit 1' INT TERM

config() {
    cat <<CONF
context.properties = {
    core.daemon = true
    core.name = $remote
    default.clock.rate = 48000
    log.level = 2
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-filter-chain
        args = {
            node.description = "ZD de-esser"
            filter.graph = {
                nodes = [
                    { type = lv2 name = deess plugin = "$1"
                      control = { "threshold" = -36.0 "mode" = 1 "knee" = 3.0 } }
                ]
                inputs = [ "deess:in_l" "deess:in_r" ]
                outputs = [ "deess:out_l" "deess:out_r" ]
            }
            audio.channels = 2
            audio.position = [ FL FR ]
            capture.props = { node.name = "zd.deesser.in" }
            playback.props = { node.name = "zd.deesser.out" }
        }
    }
]
context.objects = [
    { factory = spa-node-factory
        args = { factory.name = support.node.driver node.name = Dummy-Driver priority.driver = 20000 } }
]
CONF
}

config urn:zd-deesser:lv2:stereo >"$work/good.conf"
pipewire -c "$work/good.conf" >"$work/pipewire.log" 2>&1 &
pid=$!
i=0
until timeout 5 pw-dump -r "$remote" >"$work/dump.json" 2>"$work/dump.log" &&
    grep -q '"zd.deesser.out"' "$work/dump.json"; do
    i=$((i + 1))
    if [ $i -ge 50 ] || ! kill -0 "$pid" 2>/dev/null; then
        cat "$work/pipewire.log" "$work/dump.log"
        echo "the filter chain's nodes did not appear"
        exit 1
    fi
    sleep 0.2
done
bad=0
grep -q '"zd.deesser.in"' "$work/dump.json" || { echo "no capture node"; bad=1; }
for symbol in frequency threshold ratio range attack release mode split listen enabled bandwidth knee; do
    grep -q "\"deess:$symbol\"," "$work/dump.json" || { echo "the filter has no control deess:$symbol"; bad=1; }
done
# The values set in the configuration, as the filter's parameters report them.
for pair in threshold:-36.000000 mode:1.000000 knee:3.000000; do
    awk -v s="\"deess:${pair%%:*}\"," -v v="${pair#*:}" '$1 == s { getline; gsub(/[ ,]/, ""); if ($0 == v) found = 1 }
        END { exit !found }' "$work/dump.json" || { echo "deess:${pair%%:*} is not ${pair#*:}"; bad=1; }
done
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""

config urn:zd-deesser:lv2:none >"$work/bad.conf"
if timeout 20 pipewire -c "$work/bad.conf" >"$work/bad.log" 2>&1; then
    echo "PipeWire loaded a filter chain with a plugin that does not exist: the check proves nothing"
    bad=1
fi
grep -q "can't load plugin urn:zd-deesser:lv2:none" "$work/bad.log" || { cat "$work/bad.log"; bad=1; }
[ $bad -eq 0 ] && echo "PipeWire's filter chain loads the plugin by URI with its controls"
exit $bad
