#!/bin/sh
# Runs the test signal through a CLAP plugin in blocks of 1, 64 and 4096 frames with every control
# changed between blocks, the bypass too. The run command checks what it is asked to check (clap_host
# --reference, --count-allocations); this script checks that the plugin did something.
# Usage: clap_blocks.sh <wav_tool> <work dir> mono|stereo -- <command...>
#        (the command is "clap_host run PLUGIN" with its launcher and options; the files are added)
set -eu
[ $# -ge 5 ] && [ "$4" = "--" ] || {
    echo "usage: $0 <wav_tool> <work dir> mono|stereo -- <command...>" >&2
    exit 2
}
wav_tool=$1 work=$2 variant=$3
shift 4
channels=1
[ "$variant" = stereo ] && channels=2
rm -rf "$work"
mkdir -p "$work"
"$wav_tool" write "$work/in.wav" $channels 48000 120000

# Blocks cycle 1, 64, 4096 frames: 4161 frames a cycle, about 29 cycles. Each control changes between
# two blocks, some twice; mode, listen and the bypass go there and back.
schedule="--blocks 1,64,4096 --set threshold=-40
    --at 2 frequency=7000 --at 4 ratio=8 --at 7 range=9 --at 9 attack=3 --at 12 release=30
    --at 14 mode=1 --at 17 mode=0 --at 19 split=1500 --at 22 bandwidth=2 --at 25 knee=2
    --at 27 listen=1 --at 31 listen=0 --at 33 threshold=-50 --at 35 frequency=5000 --at 37 split=0
    --at 40 release=90 --at 43 ratio=3 --at 46 attack=0.5 --at 49 knee=12 --at 52 range=6
    --at 55 dpf_bypass=1 --at 58 dpf_bypass=0 --at 59 threshold=-45 --at 61 delta=1 --at 64 delta=0
    --at 66 stereo=1 --at 69 stereo=2 --at 72 stereo=0"

# shellcheck disable=SC2086
"$@" "$work/in.wav" "$work/out.wav" $schedule
if "$wav_tool" compare "$work/in.wav" "$work/out.wav" >/dev/null; then
    echo "the output equals the input: the plugin did nothing"
    exit 1
fi
