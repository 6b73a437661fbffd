#!/bin/sh
# Ardour's VST3 scanner (Debian's ardour) loads each bundle as Ardour does and writes its index: the class
# id (kept forever), name, vendor, category, version and buses must be ours.
# Usage: vst3_scan.sh <ardour-vst3-scanner> <Ardour's library folder> <vst3 dir> <version> <work dir>
set -eu
[ $# -eq 5 ] || {
    echo "usage: $0 <ardour-vst3-scanner> <library folder> <vst3 dir> <version> <work dir>" >&2
    exit 2
}
scanner=$1 libraries=$2 dir=$3 version=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
bad=0
# The class ids are the words 'DPF ', 'clas', the unique id and 0, each stored little-endian.
for row in "mono 2046504473616C636D64445A00000000 Mono 1" "stereo 2046504473616C637364445A00000000 Stereo 2"; do
    set -- $row
    variant=$1 uid=$2 layout=$3 channels=$4
    bundle=$dir/zd-deesser-$variant.vst3
    log=$work/$variant.log
    HOME=$work XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config LD_LIBRARY_PATH=$libraries \
        "$scanner" -f -v "$bundle" >"$log" 2>&1 || {
        cat "$log"
        echo "$variant: the scanner failed"
        bad=1
        continue
    }
    index=$(grep '<VST3Info ' "$log" || true)
    for expected in "uid=\"$uid\"" "name=\"ZD De-esser ($variant)\"" 'vendor="ZD de-esser project"' \
        "category=\"Fx|Dynamics|$layout\"" "version=\"$version\"" "n_inputs=\"$channels\"" \
        "n_outputs=\"$channels\"" 'n_aux_inputs="0"' 'n_midi_inputs="0"'; do
        echo "$index" | grep -qF "$expected" || {
            echo "$variant: the index lacks $expected: $index"
            bad=1
        }
    done
    grep -q "kInput type: kMain n_busses: 1" "$log" && grep -q "kOutput type: kMain n_busses: 1" "$log" &&
        grep -q -- "- bus: 0 count: $channels" "$log" || {
        cat "$log"
        echo "$variant: not one main bus of $channels channels each way"
        bad=1
    }
    [ $bad -eq 0 ] && echo "$variant: indexed as $index"
done
exit $bad
