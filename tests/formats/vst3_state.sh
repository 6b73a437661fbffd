#!/bin/sh
# VST3 sessions: a state saved by the last release (vst3-state-release-*.bin, the chunk its plugin gave
# the tests' VST3 host) loads into this build with the same settings, shown with their text, and the same
# output, which is deess's at those settings, bit for bit; and a state this build saves, with every
# tapered control off its default, loads into a fresh instance with those values and saves the same
# chunk again, and two fresh instances that load it give the same output.
# Usage: vst3_state.sh <vst3_params> <vst3 dir> <golden dir> <wav_tool> <deess> <32-bit member> <work dir>
set -eu
[ $# -eq 7 ] || {
    echo "usage: $0 <vst3_params> <vst3 dir> <golden dir> <wav_tool> <deess> <member.so> <work dir>" >&2
    exit 2
}
host=$1 dir=$2 golden=$3 wav_tool=$4 deess=$5 member=$6 work=$7
rm -rf "$work"
mkdir -p "$work"
bad=0
# The settings the release's states hold, as deess options.
options="--frequency 8000 --threshold -40 --ratio 5.75 --range 10 --split 2500 --knee 6 --threshold-mode relative
    --relative -25 --detection bandpass"
# The tapered knobs: each default between a fifth and a half of the travel (ids 1 frequency, 5 attack,
# 6 release), the split's "auto" at the bottom.
"$host" "$dir/zd-deesser-mono.vst3" >"$work/list.txt"
awk '$1 == "param" && ($2 == 1 || $2 == 5 || $2 == 6) {
        n = $0; sub(/.* default /, "", n); sub(/ .*/, "", n)
        if (n < 0.2 || n > 0.5) { print "param " $2 ": its default at " n " of the travel"; bad = 1 }
        seen++ }
    $1 == "param" && $2 == 8 && $0 !~ / default 0 \(0\) .*text "auto"/ { print "the split does not start at auto"; bad = 1 }
    END { exit bad || seen != 3 }' "$work/list.txt" || bad=1

for variant in mono stereo; do
    channels=1 extra=""
    [ $variant = stereo ] && channels=2 extra="--stereo unlinked"
    bundle=$dir/zd-deesser-$variant.vst3
    "$wav_tool" write "$work/$variant.in.wav" $channels 44100 40000
    "$host" "$bundle" --load-state "$golden/vst3-state-release-$variant.bin" \
        --run "$work/$variant.in.wav" "$work/$variant.release-state.wav" >"$work/$variant.values.txt"
    for expected in 'value 1 "Sibilant frequency" 8000 "8.00 kHz"' 'value 3 "Ratio" 5.75 "5.75:1"' \
        'value 8 "Split frequency" 2500 "2.50 kHz"' 'value 18 "Threshold mode" 1 "relative"' \
        'value 19 "Relative threshold" -25 "-25.0 dB"' 'value 20 "Detection" 0 "bandpass"'; do
        grep -qxF "$expected" "$work/$variant.values.txt" || {
            cat "$work/$variant.values.txt"
            echo "$variant: the release's state does not give: $expected"
            bad=1
        }
    done
    # shellcheck disable=SC2086
    "$deess" "$work/$variant.in.wav" -o "$work/$variant.deess.wav" --member "$member" $options $extra \
        >"$work/$variant.deess.log" 2>&1 || {
        cat "$work/$variant.deess.log"
        bad=1
        continue
    }
    printf '%s, the release'"'"'s state against deess: ' $variant
    "$wav_tool" compare "$work/$variant.release-state.wav" "$work/$variant.deess.wav" || bad=1

    # Saved here (the values automated at the first frame), loaded into fresh instances. Ids: 1 frequency,
    # 5 attack, 6 release, 8 split, 2 threshold, 11 bandwidth.
    "$host" "$bundle" --set 1=7300 --set 5=2.5 --set 6=55 --set 8=3100 --set 2=-41.5 --set 11=1.7 \
        --run "$work/$variant.in.wav" "$work/$variant.set.wav" --save-state "$work/$variant.state" >/dev/null
    for copy in 1 2; do
        "$host" "$bundle" --load-state "$work/$variant.state" --run "$work/$variant.in.wav" \
            "$work/$variant.loaded$copy.wav" --save-state "$work/$variant.again$copy.state" >"$work/$variant.loaded$copy.txt"
    done
    for expected in 'value 1 "Sibilant frequency" 7300 "7.30 kHz"' 'value 5 "Attack" 2.5 "2.5 ms"' \
        'value 6 "Release" 55 "55.0 ms"' 'value 8 "Split frequency" 3100 "3.10 kHz"'; do
        grep -qxF "$expected" "$work/$variant.loaded1.txt" || {
            cat "$work/$variant.loaded1.txt"
            echo "$variant: the loaded state does not give: $expected"
            bad=1
        }
    done
    cmp "$work/$variant.state" "$work/$variant.again1.state" || {
        echo "$variant: a loaded state saves another chunk"
        bad=1
    }
    printf '%s, a state of this build in two fresh instances: ' $variant
    "$wav_tool" compare "$work/$variant.loaded1.wav" "$work/$variant.loaded2.wav" || bad=1
    if "$wav_tool" compare "$work/$variant.in.wav" "$work/$variant.loaded1.wav" >/dev/null; then
        echo "$variant: the loaded state passes the input through"
        bad=1
    fi
done
exit $bad
