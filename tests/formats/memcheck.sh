#!/bin/sh
# A shipped plugin in a host under valgrind's memcheck: a read or write outside what is allocated, a
# decision on an uninitialised value, or a block the run leaves lost fails the test (the host's own
# reports count too, but for the leaks memcheck.supp names). The hosts are Debian's lv2apply and applyplugin, and the tests' CLAP and VST3
# hosts; the runs change controls where the host can.
# Usage: memcheck.sh <valgrind> <work dir> <wav_tool> lv2apply
#        memcheck.sh <valgrind> <work dir> <wav_tool> ladspa <applyplugin> <plugin.so>
#        memcheck.sh <valgrind> <work dir> <wav_tool> clap <clap_host> <plugin.clap>
#        memcheck.sh <valgrind> <work dir> <wav_tool> vst3 <vst3_params> <bundle.vst3>
set -eu
valgrind=$1 work=$2 wav_tool=$3 kind=$4
shift 4
rm -rf "$work"
mkdir -p "$work"
check() {
    "$valgrind" --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
        --show-leak-kinds=definite --track-origins=yes --suppressions="$(dirname "$0")/memcheck.supp" "$@"
}
"$wav_tool" write "$work/in.wav" 2 48000 24000
case $kind in
lv2apply)
    for uri in urn:zd-deesser:lv2:mono urn:zd-deesser:lv2:stereo; do
        "$wav_tool" write "$work/in1.wav" 1 48000 24000
        input=$work/in.wav
        [ "$uri" = urn:zd-deesser:lv2:mono ] && input=$work/in1.wav
        check lv2apply -i "$input" -o "$work/out.wav" -c threshold -45 -c mode 1 -c listen 0 "$uri"
        check lv2apply -i "$input" -o "$work/out.wav" -c threshold_mode 1 -c delta 1 -c enabled 0 "$uri"
    done
    ;;
ladspa)
    applyplugin=$1 plugin=$2
    # applyplugin reads 16-bit files; every input control in port order, twice over different settings.
    sox -V1 "$work/in.wav" -b 16 -c 1 "$work/in16.wav"
    check "$applyplugin" "$work/in16.wav" "$work/out.wav" "$plugin" zd_deesser_mono \
        6500 -40 10 12 1 20 0 0 0 0 1 3 0 0 0 -20 1
    check "$applyplugin" "$work/in16.wav" "$work/out.wav" "$plugin" zd_deesser_mono \
        3000 -60 4 40 0.1 5000 1 1500 1 0 4 24 0 2 1 -40 0
    ;;
clap)
    clap_host=$1 plugin=$2
    check "$clap_host" run "$plugin" "$work/in.wav" "$work/out.wav" --blocks 1,64,512,4096 \
        --set threshold=-45 --at 3 mode=1 --at 5 frequency=4000 --at 7 dpf_bypass=1 --at 9 dpf_bypass=0 \
        --at 11 listen=1 --at 13 listen=0 --at 14 stereo=2
    ;;
vst3)
    vst3_params=$1 bundle=$2
    check "$vst3_params" "$bundle" >/dev/null
    check "$vst3_params" "$bundle" --program 1 >/dev/null
    ;;
*)
    echo "usage: $0 <valgrind> <work dir> <wav_tool> lv2apply | ladspa ... | clap ... | vst3 ..." >&2
    exit 2
    ;;
esac
echo "memcheck: no report"
