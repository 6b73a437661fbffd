#!/usr/bin/env bash
# The design library must give the same bits in a 32-bit and a 64-bit host: both dumps of the same
# grid of settings are compared byte for byte, and the library must not call the C library's
# transcendental functions (i386 and x86-64 glibc round them differently).
# Usage: compare_builds.sh DUMP32 DUMP64 LIBRARY.a WORKDIR
set -euo pipefail
dump32=$1 dump64=$2 library=$3 work=$4
mkdir -p "$work"
"$dump32" "$work/design32.bin"
"$dump64" "$work/design64.bin"
if ! cmp "$work/design32.bin" "$work/design64.bin"; then
    echo "compare_builds: the 32-bit and 64-bit designs differ"
    exit 1
fi
echo "compare_builds: $(stat -c %s "$work/design32.bin") bytes identical"
calls=$(nm -u "$library" | grep -Ew '(exp|expf|log|logf|log10|pow|powf|sin|cos|tan|sinf|cosf|tanf|atan|exp2|log2)(@.*)?$' || true)
if [ -n "$calls" ]; then
    echo "compare_builds: the library calls libm transcendentals:"
    echo "$calls"
    exit 1
fi
