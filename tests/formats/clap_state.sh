#!/bin/sh
# A session saved and opened again, as a CLAP host does it: one instance runs the test signal with every
# kind of control off its default and saves its state; a fresh instance loads that state before it is
# activated and must give the same output, bit for bit, without being told a single value. Then the
# state checks of clap_host (every damaged stream refused, the values kept).
# Usage: clap_state.sh <wav_tool> <work dir> mono|stereo <plugin.clap> -- <clap_host...>
#        (the host with its launcher, if any)
set -eu
[ $# -ge 6 ] && [ "$5" = "--" ] || {
    echo "usage: $0 <wav_tool> <work dir> mono|stereo <plugin.clap> -- <clap_host...>" >&2
    exit 2
}
wav_tool=$1 work=$2 variant=$3 plugin=$4
shift 5
channels=1
[ "$variant" = stereo ] && channels=2
rm -rf "$work"
mkdir -p "$work"
"$wav_tool" write "$work/in.wav" $channels 48000 48000

settings="--set frequency=7300 --set threshold=-41.5 --set ratio=6.25 --set range=9.5 --set attack=2.5
    --set release=55 --set split=3100 --set bandwidth=1.7 --set knee=5.5 --set stereo=1
    --set threshold_mode=1 --set relative=-17 --set detection=0"
# shellcheck disable=SC2086
"$@" run "$plugin" "$work/in.wav" "$work/saved.wav" $settings --save-state "$work/state.bin"
"$@" run "$plugin" "$work/in.wav" "$work/loaded.wav" --load-state "$work/state.bin"
"$@" run "$plugin" "$work/in.wav" "$work/defaults.wav"
printf 'loaded state against the instance that saved it: '
"$wav_tool" compare "$work/saved.wav" "$work/loaded.wav"
if "$wav_tool" compare "$work/defaults.wav" "$work/loaded.wav" >/dev/null; then
    echo "the loaded state sounds as the defaults do: it set nothing"
    exit 1
fi
"$@" state "$plugin"
