#!/bin/sh
# The 32-bit program runs _ZD_LINUX_A and the 64-bit one _ZD_LINUX_X64 on one case file; their dumps
# (every output word and state word after every block) must be the same bytes. The bias-free member's dump
# must differ from _ZD_LINUX_A's, or the cases would not reach the values where members can differ.
# Usage: compare_dumps.sh <dump32> <dump64> <_ZD_LINUX_A.so> <_ZD_LINUX_X64.so> <_ZD_LINUX_D.so> <work dir>
set -eu
[ $# -eq 6 ] || {
    echo "usage: $0 <dump32> <dump64> <A.so> <X64.so> <D.so> <work dir>" >&2
    exit 2
}
dump32=$1 dump64=$2 a=$3 x64=$4 d=$5 work=$6
mkdir -p "$work"
"$dump32" --write-cases "$work/cases.bin"
"$dump32" --run "$a" "$work/cases.bin" "$work/a.bin"
"$dump64" --run "$x64" "$work/cases.bin" "$work/x64.bin"
"$dump32" --run "$d" "$work/cases.bin" "$work/d.bin"
size=$(wc -c <"$work/a.bin")
[ "$size" -gt 100000 ] || {
    echo "dump of _ZD_LINUX_A has only $size bytes"
    exit 1
}
if ! cmp "$work/a.bin" "$work/x64.bin"; then
    echo "_ZD_LINUX_X64 differs from _ZD_LINUX_A"
    exit 1
fi
if cmp -s "$work/a.bin" "$work/d.bin"; then
    echo "the bias-free member gives the same bytes: the cases prove nothing"
    exit 1
fi
echo "_ZD_LINUX_X64 and _ZD_LINUX_A: $size identical bytes of outputs and states"
