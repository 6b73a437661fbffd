#!/bin/sh
# jalv, a live host that offers the LV2 worker, runs the stereo plugin on a JACK server of the test's own
# with the dummy backend (no audio hardware): jack_metro beeps at the sibilant frequency into it (wide
# mode, so that the meter shows the whole gain), and the reduction meter that jalv prints (its monitors
# command) must show the beeps reduced by the range, then reduced more after a larger range is set while it runs (a design made in jalv's worker and handed
# over to the audio thread).
# Every process is started here and stopped by its PID; each wait is bounded.
# Usage: jalv_on_dummy_jack.sh <work dir>; LV2_PATH names dist/lv2.
set -eu
work=$1
rm -rf "$work"
mkdir -p "$work"
server=zd-test-$$
export JACK_DEFAULT_SERVER=$server JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    for pid in $pids; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# No real-time scheduling: a test machine may not grant it, and the dummy backend needs none.
jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids="$!"
# Waits up to ten seconds for a condition.
until_ok() {
    i=0
    until "$@" >/dev/null 2>&1; do
        i=$((i + 1))
        [ $i -lt 100 ] || return 1
        sleep 0.1
    done
}
until_ok jack_lsp || {
    cat "$work/jackd.log"
    echo "jackd did not start"
    exit 1
}
jack_metro -n zd-metro -b 300 -f 6000 -A 0.5 -D 120 >"$work/metro.log" 2>&1 &
pids="$pids $!"

# jalv reads commands from its standard input, a pipe the script writes into; its output is line-buffered
# (stdbuf) so that the meter can be read while it runs.
mkfifo "$work/commands"
stdbuf -oL jalv -p -x -n zd-jalv -c threshold=-30 -c range=6 -c mode=1 urn:zd-deesser:lv2:stereo <"$work/commands" >"$work/jalv.log" 2>&1 &
pids="$pids $!"
exec 3>"$work/commands"
has_port() { jack_lsp | grep -qx "$1"; }
until_ok has_port zd-jalv:in_l || {
    cat "$work/jalv.log"
    echo "jalv did not come up"
    exit 1
}
metro=$(jack_lsp | grep '^zd-metro:' | head -n 1)
jack_connect "$metro" zd-jalv:in_l
jack_connect "$metro" zd-jalv:in_r

# The deepest reduction jalv printed so far, in dB (0 if none); reduced_below asks it for the meters.
deepest() { awk -F' = ' '/reduction = / { v = $2 + 0; if (v < m) m = v } END { print m + 0 }' "$work/jalv.log"; }
reduced_below() {
    echo monitors >&3
    sleep 0.1
    awk -v d="$(deepest)" -v l="$1" 'BEGIN { exit !(d < l) }'
}
until_ok reduced_below -1 || {
    cat "$work/jalv.log"
    echo "jalv shows no reduction of the beeps"
    exit 1
}
# A second of beeps for the deepest reduction at this range.
for i in 1 2 3 4 5 6 7 8 9 10; do reduced_below 0 || true; done
first=$(deepest)
echo "set range 30" >&3
until_ok reduced_below "$(awk -v f="$first" 'BEGIN { print f - 6 }')" || {
    tail -n 20 "$work/jalv.log"
    echo "a larger range set in jalv did not reduce more (first $first dB, now $(deepest) dB)"
    exit 1
}
echo "jalv on JACK's dummy backend: reduction $first dB with a 6 dB range, $(deepest) dB after setting 30 dB"
exec 3>&-
