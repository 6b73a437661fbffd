#!/bin/sh
# The CLAP plugins and the deess tool (32-bit, through a 32-bit member) must write the same samples, bit
# for bit, for the same float WAV file and the same settings, the plugin run in blocks of 1, 64 and 4096.
# Usage: clap_vs_deess.sh <wav_tool> <clap dir> <deess> <32-bit member> <work dir> -- <clap_host command...>
#        (the command with its launcher, wine64 for the Windows host)
set -eu
[ $# -ge 7 ] && [ "$6" = "--" ] || {
    echo "usage: $0 <wav_tool> <clap dir> <deess> <member.so> <work dir> -- <clap_host command...>" >&2
    exit 2
}
wav_tool=$1 clap=$2 deess=$3 member=$4 work=$5
shift 6
host=$* # the paths carry no blanks
rm -rf "$work"
mkdir -p "$work"
bad=0
# name, variant, then the settings as clap_host options and as deess options.
run() {
    name=$1 variant=$2 sets=$3 options=$4
    channels=1
    [ "$variant" = stereo ] && channels=2
    in=$work/$name.in.wav
    "$wav_tool" write "$in" $channels 44100 100000
    # shellcheck disable=SC2086
    $host run "$clap/zd-deesser-$variant.clap" "$in" "$work/$name.clap.wav" --blocks 1,64,4096 $sets \
        >"$work/$name.clap.log" 2>&1 || {
        cat "$work/$name.clap.log"
        echo "$name: clap_host failed"
        bad=1
        return
    }
    # shellcheck disable=SC2086
    "$deess" "$in" -o "$work/$name.deess.wav" --member "$member" $options >"$work/$name.deess.log" 2>&1 || {
        cat "$work/$name.deess.log"
        echo "$name: deess failed"
        bad=1
        return
    }
    printf '%s: ' "$name"
    "$wav_tool" compare "$work/$name.clap.wav" "$work/$name.deess.wav" || bad=1
    if "$wav_tool" compare "$in" "$work/$name.deess.wav" >/dev/null; then
        echo "$name: the output equals the input"
        bad=1
    fi
}
sets="--set threshold=-42 --set ratio=6 --set range=10 --set attack=2 --set release=40 --set frequency=7000"
options="--threshold -42 --ratio 6 --range 10 --attack 2 --release 40 --frequency 7000"
run mono mono "" ""
run stereo stereo "" ""
run mono_set mono "$sets" "$options"
run stereo_set stereo "$sets" "$options"
run stereo_wide stereo "--set mode=1 --set threshold=-36" "--mode wide --threshold -36"
run mono_split_knee mono "--set split=1500 --set knee=2 --set bandwidth=1.5" "--split 1500 --knee 2 --bandwidth 1.5"
run mono_listen mono "--set listen=1" "--listen"
run stereo_unlinked stereo "--set stereo=1 --set threshold=-40" "--stereo unlinked --threshold -40"
run stereo_summed stereo "--set stereo=2" "--stereo summed"
run stereo_delta stereo "--set delta=1 --set threshold=-40" "--delta --threshold -40"
exit $bad
