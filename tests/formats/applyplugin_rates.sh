#!/bin/sh
# ladspa-sdk's applyplugin, which instantiates a LADSPA plugin at the input file's rate: the plugins run
# at 48 kHz and are refused at rates the design cannot serve (384 kHz, 4 kHz), where applyplugin fails
# rather than writing an output.
# Usage: applyplugin_rates.sh <applyplugin> <wav_tool> <ladspa dir> <work dir>
set -eu
[ $# -eq 4 ] || {
    echo "usage: $0 <applyplugin> <wav_tool> <ladspa dir> <work dir>" >&2
    exit 2
}
apply=$1 wav_tool=$2 dir=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
bad=0
# The input controls in port order, as ladspa_hosts.sh gives them.
controls="6000 -36 4 12 1 60 0 0 0 0 1 6 0 0 0 -20 1"
for rate in 48000 384000 4000; do
    "$wav_tool" write "$work/in-$rate.wav" 1 $rate 20000
    # shellcheck disable=SC2086
    if "$apply" "$work/in-$rate.wav" "$work/out-$rate.wav" "$dir/zd-deesser-mono.so" zd_deesser_mono $controls \
        >"$work/$rate.log" 2>&1; then
        result=ran
    else
        result=refused
    fi
    case $rate in 48000) expected=ran ;; *) expected=refused ;; esac
    echo "$rate Hz: $result"
    if [ $result != $expected ]; then
        cat "$work/$rate.log"
        echo "$rate Hz: applyplugin $result, expected $expected"
        bad=1
    fi
done
exit $bad
