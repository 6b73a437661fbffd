#!/bin/sh
# Checks the plugin binary from the file itself: an x86-64 ELF shared object that exports lv2_descriptor
# and nothing else, needs only the C runtime and the maths library, and imports only memory, copy and
# arithmetic routines. Usage: check_bundle.sh <bundle dir>
set -eu
[ $# -eq 1 ] || {
    echo "usage: $0 <bundle dir>" >&2
    exit 2
}
file=$1/deess.so
bad=0
fail() {
    echo "$file: $*"
    bad=1
}
header=$(readelf -hW "$file")
echo "$header" | grep -Eq 'Class:[[:space:]]+ELF64$' || fail "not ELF64"
echo "$header" | grep -Eq 'Type:[[:space:]]+DYN ' || fail "not a shared object"
echo "$header" | grep -Eq 'Machine:[[:space:]]+Advanced Micro Devices X86-64$' || fail "not for x86-64"

dynamic=$(readelf -dW "$file")
echo "$dynamic" | grep -Eq 'TEXTREL' && fail "has text relocations"
for lib in $(echo "$dynamic" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]/\1/p'); do
    case $lib in
    libc.so.6 | libm.so.6) ;;
    *) fail "needs $lib" ;;
    esac
done

exports=$(nm -D --defined-only "$file" | awk '{ print $3 }' |
    grep -Ev '^(_init|_fini|_edata|_end|__bss_start)$' || true)
[ "$exports" = "lv2_descriptor" ] || fail "exports: $(echo "$exports" | tr '\n' ' ')"

# Strong imports: memory for the instance, copies, and what the design library computes with. Anything
# else (loading, threads, locks, files, clocks) has no place in a plugin that must not block.
imports=$(nm -D --undefined-only "$file" | awk '$1 == "U" { sub(/@.*/, "", $2); print $2 }')
for symbol in $imports; do
    case $symbol in
    calloc | free | memcpy | memmove | memset | strcmp | frexp | ldexp | sqrt | vsnprintf) ;;
    *) fail "imports $symbol" ;;
    esac
done
[ $bad -eq 0 ] && echo "$file: x86-64 shared object; exports lv2_descriptor only; imports:" $imports
exit $bad
