#!/bin/sh
# Checks the plugin binary from the file itself: an x86-64 ELF shared object that exports lv2_descriptor
# and nothing else, needs only the C and C++ runtimes and the maths library, and imports only memory,
# copy and arithmetic routines, the C++ runtime's support, and what the design thread needs.
# Usage: check_bundle.sh <bundle dir>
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
    libc.so.6 | libm.so.6 | libstdc++.so.6 | libgcc_s.so.1) ;;
    *) fail "needs $lib" ;;
    esac
done

exports=$(nm -D --defined-only "$file" | awk '{ print $3 }' |
    grep -Ev '^(_init|_fini|_edata|_end|__bss_start)$' || true)
[ "$exports" = "lv2_descriptor" ] || fail "exports: $(echo "$exports" | tr '\n' ' ')"

# Strong imports: memory for the instance, copies, and what the design library computes and formats with; the C++
# runtime's new, delete and exception support, and its guard of the control table's one-time
# construction on first use; the design thread, which starts, sleeps on a semaphore until run() posts
# it, takes the design side's lock and is joined; and the steady clock, by which the core tells a host
# rendering faster than real time (a vDSO read, no system call). Anything else (loading, files,
# conditions) has no place in a plugin that must not block; run() itself is shown to make no system
# call by the host tests.
imports=$(nm -DC --undefined-only "$file" | awk '$1 == "U" { $1 = ""; sub(/^ /, ""); sub(/@[^@]*$/, ""); print }')
echo "$imports" | while IFS= read -r symbol; do
    case $symbol in
    calloc | free | memcpy | memmove | memset | strcmp | strlen | frexp | ldexp | sqrt | floor | fminf | fmaxf) ;;
    vsnprintf | snprintf | strtod) ;;
    "operator new("* | "operator delete("* | std::nothrow | std::terminate\(\) | std::__throw_system_error*) ;;
    __cxa_begin_catch | __cxa_end_catch | __gxx_personality_v0 | _Unwind_Resume | __errno_location) ;;
    __cxa_guard_acquire | __cxa_guard_release | __cxa_guard_abort) ;;
    "typeinfo for std::"* | "vtable for __cxxabiv1::"*) ;;
    std::thread::* | "typeinfo for std::thread::"* | pthread_mutex_lock | pthread_mutex_unlock) ;;
    sem_init | sem_destroy | sem_wait | sem_post | "std::chrono::_V2::steady_clock::now()") ;;
    *) echo "$file: imports $symbol" && echo bad >"$0.bad.$$" ;;
    esac
done
if [ -e "$0.bad.$$" ]; then
    rm -f "$0.bad.$$"
    bad=1
fi
[ $bad -eq 0 ] && echo "$file: x86-64 shared object; exports lv2_descriptor only; imports:" $(echo "$imports" | tr '\n' ';')
exit $bad
