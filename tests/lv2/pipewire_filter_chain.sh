#!/bin/sh
# PipeWire's filter-chain module loads the stereo plugin by URI in a private PipeWire daemon (its own
# runtime folder and socket, a dummy driver, no audio hardware, no session manager), started here and
# stopped by its PID: the filter's two nodes exist and carry every control of the plugin with the values
# set in the configuration; pw-cat plays a float WAV file through the filter into pw-record, and the
# recording holds what deess writes for that file with the same settings (within a few ulps: where the
# filter's stream began in the file's leading silence decides the frames at which a stalled smoother is
# set to unity, see deess_settle_state). The same
# configuration with a URI that names no plugin must fail to load.
# With no session manager, the script does what one would: it gives the four nodes their ports
# (PortConfig) and links them (pw-link).
# Usage: pipewire_filter_chain.sh <work dir> <wav_tool> <deess> <32-bit member>; LV2_PATH names dist/lv2.
set -eu
[ $# -eq 4 ] || {
    echo "usage: $0 <work dir> <wav_tool> <deess> <member.so>" >&2
    exit 2
}
work=$1 wav_tool=$2 deess=$3 member=$4
rm -rf "$work"
mkdir -p "$work/run"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" PIPEWIRE_RUNTIME_DIR="$work/run"
remote=zd-test-pw
export PIPEWIRE_REMOTE=$remote
pid="" players=""
cleanup() {
    for p in $players $pid; do kill "$p" 2>/dev/null || true; done
    for p in $players $pid; do wait "$p" 2>/dev/null || true; done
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
    { name = libpipewire-module-link-factory }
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

# A whole number of the graph's periods (1024 frames), as pw-cat pads its last one, after a quarter
# second of silence in which the links are made one by one.
"$wav_tool" write "$work/in.wav" 2 48000 86016 12288
"$deess" "$work/in.wav" -o "$work/deess.wav" --member "$member" --threshold -36 --mode wide --knee 3 >"$work/deess.log"
node_id() { timeout 5 pw-cli ls Node | awk -v n="\"$1\"" '/^\tid /{ id = $2; sub(",", "", id) } $1 == "node.name" && $3 == n { print id }'; }
ports() {
    timeout 5 pw-cli set-param "$(node_id "$1")" PortConfig "{ direction: $2, mode: dsp, format: { mediaType: audio,
        mediaSubtype: raw, format: F32P, rate: 48000, channels: 2, position: [ FL, FR ] } }" >/dev/null
}
wait_for_node() {
    i=0
    until [ -n "$(node_id "$1")" ]; do
        i=$((i + 1))
        [ $i -lt 150 ] || return 1
        sleep 0.2
    done
}
ports zd.deesser.in Input
ports zd.deesser.out Output
pw-record -P '{ node.name = zd.rec }' --format f32 --rate 48000 --channels 2 "$work/out.wav" >"$work/record.log" 2>&1 &
recorder=$!
players=$recorder
pw-cat -p -P '{ node.name = zd.play }' --format f32 "$work/in.wav" >"$work/play.log" 2>&1 &
player=$!
players="$players $player"
wait_for_node zd.rec && wait_for_node zd.play || { echo "pw-record or pw-cat did not appear"; exit 1; }
ports zd.rec Input
ports zd.play Output
has_ports() { timeout 5 pw-link -io | grep -c -E '^zd\.(play|rec|deesser\.in|deesser\.out):(in|out)put_F[LR]$'; }
i=0
until [ "$(has_ports)" -eq 8 ]; do
    i=$((i + 1))
    [ $i -lt 150 ] || { echo "the nodes did not get their ports"; timeout 5 pw-link -io; exit 1; }
    sleep 0.2
done
for channel in FL FR; do
    timeout 5 pw-link zd.play:output_$channel zd.deesser.in:input_$channel
    timeout 5 pw-link zd.deesser.out:output_$channel zd.rec:input_$channel
done
# pw-cat ends when the file has played (at most a minute on a loaded machine); the recorder then stops.
i=0
while kill -0 "$player" 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 600 ] || { echo "pw-cat did not finish"; exit 1; }
    sleep 0.1
done
sleep 0.5
kill -INT "$recorder"
wait "$recorder" 2>/dev/null || true
players=""
printf 'pw-cat through the filter into pw-record against deess: '
"$wav_tool" contains "$work/out.wav" "$work/deess.wav" 1e-5 || bad=1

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
