#!/bin/sh
# A plugin rendered offline three times by one of the tests' hosts (clap_host, vst3_host, ladspa_host,
# natively or under wine) with every control changed now and then: each run must equal the landing rule's
# reference (the host's --reference), and the runs one another.
#   short: blocks of 1, 64 and 4096 frames, changes far enough apart that each lands outside the previous
#          one's crossfade;
#   long:  blocks of 4096 frames, changes from the ninth block on (LADSPA cannot say that it renders
#          offline: the plugin has then seen the host run faster than real time, and blocks this long do
#          so by far, whatever else the machine runs).
# Usage: offline_runs.sh <wav_tool> <work dir> mono|stereo short|long <name> -- <command...>
#        (the command is "<host> run PLUGIN [options]" with its launcher; the files and schedule are added)
set -eu
[ $# -ge 7 ] && [ "$6" = "--" ] || {
    echo "usage: $0 <wav_tool> <work dir> mono|stereo short|long <name> -- <command...>" >&2
    exit 2
}
wav_tool=$1 work=$2 variant=$3 kind=$4 name=$5
shift 6
channels=1
[ "$variant" = stereo ] && channels=2
mkdir -p "$work"
in=$work/$name.in.wav
"$wav_tool" write "$in" $channels 48000 120000
case $kind in
short)
    schedule="--blocks 1,64,4096 --set threshold=-40 --set frequency=6000
        --at 9 frequency=7000 --at 12 ratio=8 --at 14 mode=1 --at 17 mode=0 --at 19 split=1500
        --at 22 bandwidth=2 --at 25 knee=2 --at 27 listen=1 --at 31 listen=0 --at 33 threshold_mode=1
        --at 35 relative=-12 --at 37 detection=0 --at 40 release=90 --at 43 attack=0.5 --at 46 range=6
        --at 49 dpf_bypass=1 --at 52 dpf_bypass=0 --at 55 delta=1 --at 58 delta=0 --at 61 stereo=1
        --at 64 stereo=2 --at 67 stereo=0"
    ;;
*)
    schedule="--blocks 4096 --set threshold=-40 --set frequency=6000
        --at 9 frequency=7000 --at 10 ratio=8 --at 11 mode=1 --at 12 mode=0 --at 13 split=1500
        --at 14 bandwidth=2 --at 15 listen=1 --at 16 listen=0 --at 17 threshold_mode=1 --at 18 relative=-12
        --at 19 detection=0 --at 20 release=90 --at 21 dpf_bypass=1 --at 22 dpf_bypass=0 --at 23 delta=1
        --at 24 delta=0 --at 25 stereo=1 --at 26 stereo=2 --at 27 stereo=0"
    ;;
esac
for k in 1 2 3; do
    # shellcheck disable=SC2086
    "$@" "$in" "$work/$name.$k.wav" $schedule --reference >"$work/$name.$k.log" 2>&1 || {
        cat "$work/$name.$k.log"
        echo "$name: run $k is not the reference"
        exit 1
    }
done
"$wav_tool" compare "$work/$name.1.wav" "$work/$name.2.wav" >/dev/null &&
    "$wav_tool" compare "$work/$name.1.wav" "$work/$name.3.wav" >/dev/null || {
    echo "$name: the runs differ"
    exit 1
}
echo "$name: three runs, each equal to the reference"
