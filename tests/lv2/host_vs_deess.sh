#!/bin/sh
# A host nobody here wrote runs the plugin on a float WAV file, and the deess tool (32-bit, through a
# 32-bit member) runs on the same file with the same settings: both must write the same samples, bit for
# bit, mono and stereo, at the defaults and with settings of their own, in blocks of odd sizes.
#   lv2apply   Debian's lilv host, a few frames at a time
#   ffmpeg     the lv2 filter, its frames cut to odd sizes by asetnsamples (the URI's colons escaped)
#   gstreamer  the lv2 element of gst-plugins-bad, which starts every toggle at false, hence enabled=true;
#              buffers cut to odd sizes by audiobuffersplit; a registry file of the test's own
# None of them offers the LV2 worker, so this is also the plugin's own design thread in those hosts.
# Usage: host_vs_deess.sh <host> <wav_tool> <deess> <32-bit member> <work dir>; LV2_PATH names dist/lv2.
set -eu
[ $# -eq 5 ] || {
    echo "usage: $0 lv2apply|ffmpeg|gstreamer <wav_tool> <deess> <member.so> <work dir>" >&2
    exit 2
}
host=$1 wav_tool=$2 deess=$3 member=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
export GST_REGISTRY="$work/gst-registry.bin"
bad=0

# Runs the host: input, output, plugin URI, controls as "symbol=value ...", block size.
plugin() {
    in=$1 out=$2 uri=$3 controls=$4 block=$5
    case $host in
    lv2apply)
        set --
        for c in $controls; do set -- "$@" -c "${c%%=*}" "${c#*=}"; done
        lv2apply -i "$in" -o "$out" "$@" "$uri"
        ;;
    ffmpeg)
        escaped=$(echo "$uri" | sed 's/:/\\\\:/g')
        filter="lv2=p=$escaped"
        [ -z "$controls" ] || filter="$filter:c=$(echo $controls | tr ' ' '|')"
        ffmpeg -nostdin -hide_banner -loglevel error -y -i "$in" \
            -af "asetnsamples=n=$block:p=0,$filter" -c:a pcm_f32le "$out"
        ;;
    gstreamer)
        element=$(echo "$uri" | tr ':' '-')
        # shellcheck disable=SC2086
        gst-launch-1.0 -q filesrc location="$in" ! wavparse ! \
            audiobuffersplit output-buffer-duration="$block/44100" ! \
            "$element" enabled=true $controls ! wavenc ! filesink location="$out"
        ;;
    *)
        echo "unknown host $host" >&2
        exit 2
        ;;
    esac
}

# name, channels, block size, controls, then the same settings as deess options.
case_() {
    name=$1 channels=$2 block=$3 controls=$4 options=$5
    uri=urn:zd-deesser:lv2:mono
    [ "$channels" -eq 1 ] || uri=urn:zd-deesser:lv2:stereo
    in=$work/$name.in.wav
    "$wav_tool" write "$in" "$channels" 44100 60000
    plugin "$in" "$work/$name.$host.wav" "$uri" "$controls" "$block" >"$work/$name.$host.log" 2>&1 || {
        cat "$work/$name.$host.log"
        echo "$name: $host failed"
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
    "$wav_tool" compare "$work/$name.$host.wav" "$work/$name.deess.wav" || bad=1
    # Both did something: the output is not the input.
    if "$wav_tool" compare "$in" "$work/$name.deess.wav" >/dev/null; then
        echo "$name: the output equals the input"
        bad=1
    fi
}
controls="threshold=-42 ratio=6 range=13 attack=2 release=40 frequency=7000 knee=3"
options="--threshold -42 --ratio 6 --range 13 --attack 2 --release 40 --frequency 7000 --knee 3"
case_ mono 1 1001 "" ""
case_ stereo 2 777 "" ""
case_ mono_set 1 63 "$controls" "$options"
case_ stereo_set 2 4099 "$controls" "$options"
case_ stereo_wide 2 1001 "mode=1 threshold=-36" "--mode wide --threshold -36"
case_ mono_split 1 777 "split=3000 bandwidth=0.5 range=6" "--split 3000 --bandwidth 0.5 --range 6"
case_ stereo_unlinked 2 1001 "stereo=1 $controls" "--stereo unlinked $options"
case_ stereo_summed 2 63 "stereo=2" "--stereo summed"
case_ mono_delta 1 4099 "delta=1" "--delta"
case_ stereo_delta_unlinked 2 777 "delta=1 stereo=1 mode=1" "--delta --stereo unlinked --mode wide"
# NaN and infinities in the input: the plugin's output is what deess makes of the same file with zeros
# there, and bypassed it is that file itself (not under GStreamer, whose element sets the plugin's enabled
# port itself).
spoilt() {
    name=$1 channels=$2 block=$3 controls=$4 options=$5
    uri=urn:zd-deesser:lv2:mono
    [ "$channels" -eq 1 ] || uri=urn:zd-deesser:lv2:stereo
    "$wav_tool" write "$work/$name.clean.wav" "$channels" 44100 30000
    "$wav_tool" spoil "$work/$name.clean.wav" "$work/$name.in.wav" "$work/$name.zeros.wav"
    runs="on off"
    [ "$host" != gstreamer ] || runs=on
    for run in $runs; do
        c=$controls
        [ $run = on ] || c="$controls enabled=0"
        plugin "$work/$name.in.wav" "$work/$name.$run.$host.wav" "$uri" "$c" "$block" \
            >"$work/$name.$host.log" 2>&1 || {
            cat "$work/$name.$host.log"
            echo "$name: $host failed"
            bad=1
            return
        }
    done
    # shellcheck disable=SC2086
    "$deess" "$work/$name.zeros.wav" -o "$work/$name.deess.wav" --member "$member" $options \
        >"$work/$name.deess.log" 2>&1 || {
        cat "$work/$name.deess.log"
        echo "$name: deess failed"
        bad=1
        return
    }
    # The bad samples, held as 0, are dropouts that the click guard keeps out of the detector, deciding
    # each 64-frame block from what the run() that starts it holds: lv2apply's runs of a few frames see
    # them a block later than deess does, so there only the bypass is compared.
    if [ "$host" != lv2apply ]; then
        printf '%s: ' "$name"
        "$wav_tool" compare "$work/$name.on.$host.wav" "$work/$name.deess.wav" || bad=1
    fi
    [ "$runs" = on ] && return
    printf '%s bypassed: ' "$name"
    "$wav_tool" compare "$work/$name.off.$host.wav" "$work/$name.zeros.wav" || bad=1
}
spoilt mono_bad_samples 1 1001 "" ""
spoilt stereo_bad_samples 2 777 "stereo=1 delta=1" "--stereo unlinked --delta"
# Last, since case_ sets the variables controls and options. A relative threshold reads each 64-frame
# block before it runs: the same as deess where the host's blocks are whole blocks of 64, as ffmpeg's
# and GStreamer's are here. lv2apply runs the plugin a few frames at a time, so the plugin sees only the
# start of each block before it runs it: not this case.
[ "$host" = lv2apply ] ||
    case_ stereo_relative 2 1024 "threshold_mode=1 relative=-20 threshold=-60" "--relative -20 --threshold -60"
exit $bad
