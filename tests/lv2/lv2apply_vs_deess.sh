#!/bin/sh
# lv2apply (Debian's lilv host, which runs a plugin a few frames at a time) and the deess tool (32-bit,
# through a 32-bit member) must write the same samples, bit for bit, for the same float WAV file and the
# same settings: at the defaults, and with settings of their own.
# Usage: lv2apply_vs_deess.sh <wav_tool> <deess> <32-bit member> <work dir>; LV2_PATH names dist/lv2.
set -eu
[ $# -eq 4 ] || {
    echo "usage: $0 <wav_tool> <deess> <member.so> <work dir>" >&2
    exit 2
}
wav_tool=$1 deess=$2 member=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
bad=0
# name, channels, plugin, then the settings as lv2apply controls and as deess options.
run() {
    name=$1 channels=$2 uri=$3 controls=$4 options=$5
    in=$work/$name.in.wav
    "$wav_tool" write "$in" "$channels" 44100 100000
    # shellcheck disable=SC2086
    lv2apply -i "$in" -o "$work/$name.lv2.wav" $controls "$uri" >"$work/$name.lv2apply.log" 2>&1 || {
        cat "$work/$name.lv2apply.log"
        echo "$name: lv2apply failed"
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
    "$wav_tool" compare "$work/$name.lv2.wav" "$work/$name.deess.wav" || bad=1
    # Both did something: the output is not the input.
    if "$wav_tool" compare "$in" "$work/$name.deess.wav" >/dev/null; then
        echo "$name: the output equals the input"
        bad=1
    fi
}
settings_c="-c threshold -42 -c ratio 6 -c range 18 -c attack 2 -c release 40 -c frequency 7000"
settings_o="--threshold -42 --ratio 6 --range 18 --attack 2 --release 40 --frequency 7000"
run mono 1 urn:zd-deesser:lv2:mono "" ""
run stereo 2 urn:zd-deesser:lv2:stereo "" ""
run mono_set 1 urn:zd-deesser:lv2:mono "$settings_c" "$settings_o"
run stereo_set 2 urn:zd-deesser:lv2:stereo "$settings_c" "$settings_o"
run stereo_wide 2 urn:zd-deesser:lv2:stereo "-c mode 1 -c threshold -36" "--mode wide --threshold -36"
run mono_split 1 urn:zd-deesser:lv2:mono "-c split 3000" "--split 3000"
exit $bad
