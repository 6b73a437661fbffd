#!/bin/sh
# The LADSPA plugins in ladspa-sdk's analyseplugin (label, id, maker, ports), in ffmpeg's ladspa filter,
# which carries float samples and must give deess's bits, and in sox's ladspa effect, which must give
# deess's output within one step of a 24-bit sample: sox carries samples between effects as 32-bit
# integers, so its float output is the plugin's rounded to 2^-31, and deess's 24-bit output is the same
# float result rounded to 2^-23. LADSPA states a default only as one of a few points of a range: every
# default analyseplugin derives from the hints must be the plugin's own, analyseplugin must report no
# error, and sox and ffmpeg given no control at all must give deess's output at its defaults.
# Usage: ladspa_hosts.sh <analyseplugin> <sox> <ffmpeg> <wav_tool> <deess> <32-bit member> <ladspa dir>
#                        <work dir>
set -eu
[ $# -eq 8 ] || {
    echo "usage: $0 <analyseplugin> <sox> <ffmpeg> <wav_tool> <deess> <member.so> <ladspa dir> <work dir>" >&2
    exit 2
}
analyse=$1 sox=$2 ffmpeg=$3 wav_tool=$4 deess=$5 member=$6 dir=$7 work=$8
rm -rf "$work"
mkdir -p "$work"
bad=0
for variant in mono stereo; do
    file=$dir/zd-deesser-$variant.so
    out=$("$analyse" "$file" 2>&1) || {
        echo "$out"
        echo "$variant: analyseplugin failed"
        bad=1
        continue
    }
    case $variant in
    mono) id=1514431597 audio=2 ;;
    *) id=1514431603 audio=4 ;;
    esac
    for expected in "Plugin Label: \"zd_deesser_$variant\"" "Plugin Unique ID: $id" \
        'Maker: "ZD de-esser project"' 'Copyright: "ISC"' '"Threshold" input, control, -60 to 0, default -30' \
        '"Bypass" input, control' '"Reduction" output, control, -40 to 0'; do
        echo "$out" | grep -qF "$expected" || {
            echo "$variant: analyseplugin does not show: $expected"
            bad=1
        }
    done
    if echo "$out" | grep -q 'ERROR'; then
        echo "$out" | grep 'ERROR'
        echo "$variant: analyseplugin reports errors"
        bad=1
    fi
    # The plugin's own defaults, by port name (plugin-defaults.txt): each derived default must be it.
    while IFS= read -r pair; do
        name=${pair%=*} want=${pair#*=}
        got=$(echo "$out" | sed -n "s/.*\"$name\" input, control.*default \([-0-9.e]*\).*/\1/p")
        [ "$got" = "$want" ] || {
            echo "$variant: analyseplugin derives the default of $name as '$got', not $want"
            bad=1
        }
    done <"$(dirname "$0")/plugin-defaults.txt"
    n=$(echo "$out" | grep -c ' audio$' || true)
    [ "$n" -eq $audio ] || {
        echo "$variant: $n audio ports, not $audio"
        bad=1
    }
    n=$(echo "$out" | grep -c ', control' || true)
    [ "$n" -eq 20 ] || {
        echo "$variant: $n control ports, not 20"
        bad=1
    }
done
[ $bad -eq 0 ] && echo "analyseplugin lists both plugins"

# name, variant, the input controls in port order (frequency threshold ratio range attack release mode
# split listen bypass bandwidth knee delta stereo threshold_mode relative detection), the same settings as
# deess options.
run() {
    name=$1 variant=$2 controls=$3 options=$4
    channels=1
    [ "$variant" = stereo ] && channels=2
    "$wav_tool" write "$work/$name.float.wav" $channels 44100 100000
    # 24-bit samples at half scale: sox and deess then read the same floats, and nothing clips.
    "$sox" -D "$work/$name.float.wav" -b 24 "$work/$name.in.wav" vol 0.5 2>"$work/$name.in.log"
    # shellcheck disable=SC2086
    "$sox" -D "$work/$name.in.wav" -e floating-point -b 32 "$work/$name.sox.wav" \
        ladspa "$dir/zd-deesser-$variant.so" "zd_deesser_$variant" $controls 2>"$work/$name.sox.log" || {
        cat "$work/$name.sox.log"
        echo "$name: sox failed"
        bad=1
        return
    }
    # shellcheck disable=SC2086
    "$deess" "$work/$name.in.wav" -o "$work/$name.deess24.wav" --member "$member" $options \
        >"$work/$name.deess.log" 2>&1 || {
        cat "$work/$name.deess.log"
        echo "$name: deess failed"
        bad=1
        return
    }
    "$sox" "$work/$name.deess24.wav" -e floating-point -b 32 "$work/$name.deess.wav"
    printf '%s: ' "$name"
    "$wav_tool" compare "$work/$name.sox.wav" "$work/$name.deess.wav" 1.2e-7 || bad=1
    "$sox" "$work/$name.in.wav" -e floating-point -b 32 "$work/$name.in.float.wav"
    if "$wav_tool" compare "$work/$name.in.float.wav" "$work/$name.deess.wav" 1.2e-7 >/dev/null; then
        echo "$name: the output equals the input"
        bad=1
    fi
}
# ffmpeg: the input controls as c0..c16, the float file as it is.
ffmpeg_run() {
    name=$1 variant=$2 controls=$3 options=$4
    channels=1
    [ "$variant" = stereo ] && channels=2
    in=$work/$name.in.wav
    "$wav_tool" write "$in" $channels 44100 100000
    list="" i=0
    for v in $controls; do
        list="$list${list:+|}c$i=$v"
        i=$((i + 1))
    done
    "$ffmpeg" -nostdin -hide_banner -loglevel error -y -i "$in" \
        -af "ladspa=f=$dir/zd-deesser-$variant.so:p=zd_deesser_$variant${list:+:c=$list}" -c:a pcm_f32le \
        "$work/$name.ffmpeg.wav" || {
        echo "$name: ffmpeg failed"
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
    "$wav_tool" compare "$work/$name.ffmpeg.wav" "$work/$name.deess.wav" || bad=1
}
ffmpeg_run ffmpeg_stereo stereo "7000 -42 6 10 2 40 0 0 0 0 1.5 3 0 0 0 -20 1" \
    "--threshold -42 --ratio 6 --range 10 --attack 2 --release 40 --frequency 7000 --bandwidth 1.5 --knee 3"
ffmpeg_run ffmpeg_mono_listen mono "6000 -36 4 12 1 60 0 0 1 0 1 6 0 0 0 -20 1" \
    "--threshold -36 --listen --frequency 6000 --ratio 4 --release 60 --knee 6"

# No control given: every host starts from the plugin's defaults.
run mono_defaults mono "" ""
run stereo_defaults stereo "" ""
ffmpeg_run ffmpeg_mono_defaults mono "" ""

run mono mono "6000 -36 4 12 1 60 0 0 0 0 1 6 0 0 0 -20 1" \
    "--threshold -36 --frequency 6000 --ratio 4 --release 60 --knee 6"
run stereo_set stereo "7000 -42 6 10 2 40 0 0 0 0 1 6 0 0 0 -20 1" \
    "--threshold -42 --ratio 6 --range 10 --attack 2 --release 40 --frequency 7000 --knee 6"
run stereo_wide stereo "6000 -40 4 12 1 60 1 0 0 0 1 6 0 0 0 -20 1" \
    "--mode wide --threshold -40 --frequency 6000 --ratio 4 --release 60 --knee 6"
exit $bad
