#!/bin/sh
# Writes a few seconds of synthetic speech, rich in sibilants, as a 48 kHz float WAV file: espeak-ng
# speaks at 22.05 kHz, sox changes the rate. Usage: make_speech.sh <out.wav>
set -eu
[ $# -eq 1 ] || {
    echo "usage: $0 <out.wav>" >&2
    exit 2
}
out=$1
mkdir -p "$(dirname "$out")"
raw=$out.22k.wav
espeak-ng -v en -s 150 -w "$raw" \
    "Sister Suzie sits and sews socks, she sells sea shells by the sea shore. Sixty six sizzling sausages."
sox -q "$raw" -r 48000 -e floating-point -b 32 "$out"
rm -f "$raw"
