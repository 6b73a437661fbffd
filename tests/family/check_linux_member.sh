#!/bin/sh
# Checks a Linux member from the file itself: a 32-bit x86 (for the one 64-bit member, x86-64)
# position-independent ELF shared object named after its member, no internal library name, runtime
# libraries only, exporting the two entry points and nothing else of the project's. Reads the file only.
# Usage: check_linux_member.sh <member.so> <member name> [<arch>], arch i686 (the default) or x86_64.
set -eu

if [ $# -ne 2 ] && [ $# -ne 3 ]; then
    echo "usage: $0 <member.so> <member name> [i686|x86_64]" >&2
    exit 2
fi
file=$1
name=$2
case ${3:-i686} in
i686) class=ELF32 machine='Intel 80386' loader=ld-linux.so.2 ;;
x86_64) class=ELF64 machine='Advanced Micro Devices X86-64' loader=ld-linux-x86-64.so.2 ;;
*)
    echo "$0: unknown architecture '$3'" >&2
    exit 2
    ;;
esac
bad=0
fail() {
    echo "$file: $*"
    bad=1
}

[ "$(basename "$file")" = "$name.so" ] || fail "file name is not $name.so"

header=$(readelf -hW "$file")
echo "$header" | grep -Eq "Class:[[:space:]]+$class\$" || fail "not $class"
echo "$header" | grep -Eq 'Type:[[:space:]]+DYN ' || fail "not a shared object (type DYN)"
echo "$header" | grep -Eq "Machine:[[:space:]]+$machine\$" || fail "not for $machine"

dynamic=$(readelf -dW "$file")
# Text relocations would mean code that is not position-independent.
echo "$dynamic" | grep -Eq '\(TEXTREL\)|FLAGS.*TEXTREL' && fail "has text relocations (not position-independent)"
echo "$dynamic" | grep -Eq '\((RPATH|RUNPATH)\)' && fail "carries a library search path"
echo "$dynamic" | grep -Eq '\(SONAME\)' &&
    fail "carries an internal library name: $(echo "$dynamic" | sed -n 's/.*Library soname: //p')"
needed=$(echo "$dynamic" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]/\1/p')
for lib in $needed; do
    case $lib in
    libc.so.6 | libm.so.6 | libgcc_s.so.1 | libstdc++.so.6 | "$loader") ;;
    *) fail "needs $lib, which is not a platform runtime library" ;;
    esac
done

# Defined dynamic symbols: the two entry points as global functions; the linker's own markers may stand
# beside them, nothing else.
exports=$(nm -D --defined-only "$file" | awk '{ print $2, $3 }')
for entry in DSSproc DSprocMono; do
    echo "$exports" | grep -qx "T $entry" || fail "does not export $entry as a global function"
done
others=$(echo "$exports" | awk '$2 != "DSSproc" && $2 != "DSprocMono" &&
    $2 !~ /^(_init|_fini|_edata|_end|__bss_start|_fp_hw|_IO_stdin_used)$/ { print $2 }')
[ -z "$others" ] || fail "exports more than the entry points:" $others

# Undefined dynamic symbols: weak hooks of the C runtime's start files, or the runtime support a member may
# take from the shared runtime libraries. Anything else (threads, loading, processes) has no place here.
imports=$(nm -D --undefined-only "$file" | awk '{ print $1, $2 }')
strong=$(echo "$imports" | awk '$1 != "w" && $1 != "v" && $2 != "" { sub(/@.*/, "", $2); print $2 }')
for symbol in $strong; do
    case $symbol in
    memset | memcpy | memmove | __stack_chk_fail | __stack_chk_fail_local | __cxa_finalize | __cxa_atexit) ;;
    *) fail "imports $symbol" ;;
    esac
done

if [ $bad -eq 0 ]; then
    echo "$file: $class $machine shared object, position-independent; needs: ${needed:-nothing};" \
        "exports: $(echo "$exports" | awk '{ printf "%s ", $2 }')"
fi
exit $bad
