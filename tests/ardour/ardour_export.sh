#!/bin/sh
# An automated step in Ardour 7's offline export, as users render a session: a session made headless
# (automated_step.lua: a sine into the mono de-esser, its Mode stepped from split to wide at 1.5 s) is
# exported with ardour7-export four times, and a session without the step twice: first, while Ardour's
# caches and configuration are still empty, and last. The two exports without the step are equal to the
# bit (the render does not depend on how long Ardour took to start, nor on the machine's load). The step
# lands where the first sample differs from the session without it: on the same frame in every export
# (the exports are equal to the bit), on a settle point (a multiple of 64 frames), and between the step
# plus the landing delay (480 frames at 48 kHz) and that plus one of Ardour's blocks (at most 8192 frames).
# Usage: ardour_export.sh VST3|LADSPA <plugin dir> <wav_tool> <vst3 scanner> <work dir>
#        (<plugin dir>: dist/vst3 or dist/ladspa)
set -eu
[ $# -eq 5 ] || {
    echo "usage: $0 VST3|LADSPA <plugin dir> <wav_tool> <vst3 scanner> <work dir>" >&2
    exit 2
}
kind=$1 plugins=$2 wav_tool=$3 scanner=$4 work=$5
here=$(dirname "$0")
rm -rf "$work"
mkdir -p "$work/home" "$work/cache" "$work/config"
# Ardour's own state, plugin index and caches in the work folder, apart from the user's and other tests'.
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export LADSPA_PATH="$plugins" VST3_PATH="$work/home/.vst3"
if [ "$kind" = VST3 ]; then
    mkdir -p "$work/home/.vst3"
    ln -s "$plugins/zd-deesser-mono.vst3" "$work/home/.vst3/"
    # Ardour finds VST3 plugins through its scanner's index.
    LD_LIBRARY_PATH=$(dirname "$scanner") "$scanner" -f "$work/home/.vst3/zd-deesser-mono.vst3" \
        >"$work/scan.log" 2>&1 || {
        cat "$work/scan.log"
        echo "the VST3 scanner failed"
        exit 1
    }
fi
# The session range, 0 to 3 s in Ardour's superclock units (282240000 a second).
range='    <Location id="9001" name="session" start="a0" end="a846720000" flags="IsSessionRange" locked="0" timestamp="0" cue="0"/>'
for variant in step flat; do
    ardour7-lua "$here/automated_step.lua" "$work/$variant" s "$kind" "ZD De-esser (mono)" $variant \
        >"$work/$variant.lua.log" 2>&1 || {
        cat "$work/$variant.lua.log"
        echo "$variant: the session cannot be made"
        exit 1
    }
    grep -q "^Error" "$work/$variant.lua.log" && {
        cat "$work/$variant.lua.log"
        exit 1
    }
    sed -i "s|^  <Locations/>|  <Locations>\n$range\n  </Locations>|" "$work/$variant/s.ardour"
done
# ardour7-export 7.3 now and then corrupts its heap while it tears an export down, after the file is
# written, or hangs before it starts, with no plugin in the session as well: an export that fails so is
# made again. Each export reads a fresh copy of the session, so that nothing a crashed one left behind is
# read.
export_session() {
    for attempt in 1 2 3 4 5; do
        rm -rf "$work/copy" "$2"
        cp -r "$work/$1" "$work/copy"
        status=0
        timeout -k 10 120 ardour7-export -b float -o "$2" "$work/copy" s >"$2.log" 2>&1 || status=$?
        [ $status -eq 0 ] && return 0
        # Killed by a signal (abort, segmentation fault), or stopped after two minutes (it also hangs now
        # and then before it starts, its butler and process threads waiting on each other, where an export
        # takes two seconds): Ardour's fault; any other failure is the export's.
        [ $status -ge 124 ] || break
        echo "$1: ardour7-export crashed (status $status, attempt $attempt), exporting again"
    done
    cat "$2.log"
    echo "$1: the export failed"
    exit 1
}
export_session flat "$work/flat.wav"
landing=""
bad=0
for k in 1 2 3 4; do
    export_session step "$work/step$k.wav"
    at=$("$wav_tool" compare "$work/step$k.wav" "$work/flat.wav" | sed -n 's/^first difference at frame \([0-9]*\).*/\1/p')
    [ -n "$at" ] || {
        echo "export $k: the step is not heard"
        bad=1
        continue
    }
    echo "export $k: the step lands at frame $at"
    [ -z "$landing" ] && landing=$at
    [ "$at" = "$landing" ] || bad=1
    if [ $k -gt 1 ] && ! "$wav_tool" compare "$work/step1.wav" "$work/step$k.wav" >/dev/null; then
        echo "export $k differs from export 1"
        bad=1
    fi
done
# Were the render's start to depend on timing, the steps would seem to land where the exports without
# the step part: told apart here, before the landing frame is judged.
export_session flat "$work/flat2.wav"
"$wav_tool" compare "$work/flat.wav" "$work/flat2.wav" >"$work/flat.compare" || {
    cat "$work/flat.compare"
    echo "the two exports without the step differ: the render is not repeatable"
    exit 1
}
[ $bad -eq 0 ] || exit 1
[ $((landing % 64)) -eq 0 ] || {
    echo "frame $landing is not a settle point"
    exit 1
}
[ "$landing" -ge $((72000 + 480)) ] && [ "$landing" -le $((72000 + 480 + 8192 + 64)) ] || {
    echo "frame $landing is not within the landing delay and one block of the step at 72000"
    exit 1
}
echo "$kind: the step at frame 72000 lands at frame $landing in every export"
