#!/bin/sh
# The shipped CLAP, VST3 and LADSPA plugins in the tests' own hosts (clap_host, vst3_host, ladspa_host):
#  - offline renders (CLAP's render extension, VST3's offline process mode; LADSPA, which cannot say so,
#    by the plugin seeing blocks come faster than real time) equal to the landing rule's reference, and
#    the same bits run after run;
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

# Changes far enough apart that each lands outside the previous one's crossfade; for LADSPA, after the
# eighth block, when the plugin has seen the host run faster than real time.
schedule="--blocks 1,64,4096 --set threshold=-40 --set frequency=6000
    --at 9 frequency=7000 --at 12 ratio=8 --at 14 mode=1 --at 17 mode=0 --at 19 split=1500
    --at 22 bandwidth=2 --at 25 knee=2 --at 27 listen=1 --at 31 listen=0 --at 33 threshold_mode=1
    --at 35 relative=-12 --at 37 detection=0 --at 40 release=90 --at 43 attack=0.5 --at 46 range=6
    --at 49 dpf_bypass=1 --at 52 dpf_bypass=0 --at 55 delta=1 --at 58 delta=0 --at 61 stereo=1
    --at 64 stereo=2 --at 67 stereo=0"
offline() {
    name=$1
    shift
    for k in 1 2 3; do
        # shellcheck disable=SC2086
        "$@" "$work/in.wav" "$work/$name.$k.wav" $schedule --reference >"$work/$name.$k.log" 2>&1 || {
            cat "$work/$name.$k.log"
            echo "$name: run $k is not the reference"
            bad=1
            return
        }
    done
    "$wav_tool" compare "$work/$name.1.wav" "$work/$name.2.wav" >/dev/null &&
        "$wav_tool" compare "$work/$name.1.wav" "$work/$name.3.wav" >/dev/null || {
        echo "$name: the runs differ"
        bad=1
        return
    }
    echo "$name: three runs, each equal to the reference"
}
offline clap_offline "$clap_host" run "$dist/$clap" --offline
offline vst3_offline "$vst3_host" run "$dist/$vst3" --offline
# LADSPA in blocks of 4096 frames, changes from the ninth block on: the plugin times the blocks it gets,
# and blocks this long come faster than real time by far, whatever else the machine runs.
ladspa_schedule="--blocks 4096 --set threshold=-40 --set frequency=6000
    --at 9 frequency=7000 --at 10 ratio=8 --at 11 mode=1 --at 12 mode=0 --at 13 split=1500
    --at 14 bandwidth=2 --at 15 listen=1 --at 16 listen=0 --at 17 threshold_mode=1 --at 18 relative=-12
    --at 19 detection=0 --at 20 release=90 --at 21 dpf_bypass=1 --at 22 dpf_bypass=0 --at 23 delta=1
    --at 24 delta=0 --at 25 stereo=1 --at 26 stereo=2 --at 27 stereo=0"
schedule=$ladspa_schedule
offline ladspa_fast "$ladspa_host" run "$dist/$ladspa"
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
