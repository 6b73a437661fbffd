#!/bin/sh
# The shipped CLAP, VST3 and LADSPA plugins in the tests' own hosts (clap_host, vst3_host, ladspa_host):
#  - offline renders (CLAP's render extension, VST3's offline process mode; LADSPA, which cannot say so,
#    by the plugin seeing blocks come faster than real time) equal to the landing rule's reference, and
#    the same bits run after run (offline_runs.sh);
#  - under automation of every block (CLAP with gesture and transport events), in real time, the audio
#    thread neither allocates nor locks nor makes a system call, wakes the design thread at most once per
#    change, and the first block designs nothing although non-default values came before it (the builds
#    with the design probe count the designs);
#  - rates the core cannot serve refused at activation (LADSPA: at instantiation), the others accepted;
#  - CLAP parameter values read back held to their range.
# Usage: host_runs.sh mono|stereo <wav_tool> <work dir> <dist dir> <probe dir> <clap_host> <vst3_host>
#                     <ladspa_host>
set -eu
[ $# -eq 8 ] || {
    echo "usage: $0 mono|stereo <wav_tool> <work dir> <dist dir> <probe dir> <clap_host> <vst3_host> <ladspa_host>" >&2
    exit 2
}
variant=$1 wav_tool=$2 work=$3 dist=$4 probe=$5 clap_host=$6 vst3_host=$7 ladspa_host=$8
channels=1
[ "$variant" = stereo ] && channels=2
rm -rf "$work"
mkdir -p "$work"
bad=0
clap=clap/zd-deesser-$variant.clap
vst3=vst3/zd-deesser-$variant.vst3
ladspa=ladspa/zd-deesser-$variant.so
"$wav_tool" write "$work/in.wav" $channels 48000 120000

here=$(dirname "$0")
offline() {
    sh "$here/offline_runs.sh" "$wav_tool" "$work" "$variant" "$@" || bad=1
}
offline short clap_offline -- "$clap_host" run "$dist/$clap" --offline
offline short vst3_offline -- "$vst3_host" run "$dist/$vst3" --offline
offline long ladspa_fast -- "$ladspa_host" run "$dist/$ladspa"
# The first block's values, offline, hold from its first frame.
"$clap_host" run "$dist/$clap" "$work/in.wav" "$work/first.wav" --offline --at 0 ratio=8 --at 0 knee=2 \
    --reference >"$work/first.log" 2>&1 || {
    cat "$work/first.log"
    echo "clap: the first block's values do not hold from its first frame offline"
    bad=1
}

# Automation: a few controls moved on every block of 256 frames, and non-default values before the
# first block (CLAP: flushed; VST3: with the first block; LADSPA: on the ports before activate()).
auto="--blocks 256 --set threshold=-44 --set ratio=5 --set frequency=6500 --set knee=4"
b=0
while [ $b -lt 400 ]; do
    auto="$auto --at $b threshold=-$((30 + b % 20)) --at $b attack=$((1 + b % 5)) --at $b mode=$((b / 7 % 2))"
    b=$((b + 1))
done
watch() {
    name=$1
    shift
    # shellcheck disable=SC2086
    "$@" "$work/in.wav" "$work/$name.wav" $auto --count >"$work/$name.log" 2>&1 || {
        cat "$work/$name.log"
        echo "$name: more than audio work on the audio thread"
        bad=1
        return
    }
    printf '%s: ' "$name"
    tail -n 1 "$work/$name.log"
}
watch clap_watch "$clap_host" run "$probe/$clap" --gestures
# The values of the first block itself, in real time, land later: the first block still designs nothing.
watch clap_watch_first "$clap_host" run "$probe/$clap" --at 0 knee=9 --at 0 range=7
watch vst3_watch "$vst3_host" run "$probe/$vst3"
watch ladspa_watch "$ladspa_host" run "$probe/$ladspa"

rates="0 1 4000 7999 8000 22050 44100 48000 96000 192000 192001 384000 768000"
for host in "$clap_host $dist/$clap" "$vst3_host $dist/$vst3" "$ladspa_host $dist/$ladspa"; do
    # shellcheck disable=SC2086
    set -- $host
    if ! "$1" rates "$2" $rates >"$work/rates.log" 2>&1; then
        cat "$work/rates.log"
        echo "$(basename "$1"): the rates accepted are not those the core serves"
        bad=1
    fi
done
[ $bad -eq 0 ] && echo "clap, vst3, ladspa: $(grep -c accepted "$work/rates.log") of $(echo $rates | wc -w) rates accepted, as the core serves them"
"$clap_host" values "$dist/$clap" || bad=1
exit $bad
