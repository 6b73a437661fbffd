#!/usr/bin/env bash
# Compiles the records header's host check as every C and C++ standard a host may use, with gcc, clang
# and mingw, 32- and 64-bit, -Wall -Wextra -pedantic -Werror; the native programs are run as well.
# Usage: records_matrix.sh SOURCE INCLUDE_DIR WORK_DIR
set -uo pipefail
source=$1 include=$2 work=$3
mkdir -p "$work"
c_standards=(c89 c99 c11 c17)
cxx_standards=(c++98 c++03 c++11 c++14 c++17 c++20)
flags=(-Wall -Wextra -pedantic -Werror -I"$include")
failed=0 count=0
check() { # name, then the command
    local name=$1
    shift
    count=$((count + 1))
    if ! out=$("$@" 2>&1); then
        echo "FAILED: $name"
        echo "$out"
        failed=$((failed + 1))
    fi
}
for cc in gcc clang; do
    cxx=g++
    [[ $cc == clang ]] && cxx=clang++
    for bits in 32 64; do
        for std in "${c_standards[@]}"; do
            exe="$work/$cc-$bits-$std"
            check "$cc -m$bits -std=$std" "$cc" -m$bits -std=$std "${flags[@]}" "$source" -o "$exe"
            [[ -x $exe ]] && check "run $exe" "$exe"
        done
        for std in "${cxx_standards[@]}"; do
            exe="$work/$cxx-$bits-$std"
            check "$cxx -m$bits -std=$std" "$cxx" -m$bits -std=$std "${flags[@]}" -x c++ "$source" -o "$exe"
            [[ -x $exe ]] && check "run $exe" "$exe"
        done
    done
done
for prefix in i686-w64-mingw32 x86_64-w64-mingw32; do
    for std in "${c_standards[@]}"; do
        check "$prefix-gcc -std=$std" "$prefix-gcc" -std=$std "${flags[@]}" -c "$source" -o "$work/$prefix-$std.o"
    done
    for std in "${cxx_standards[@]}"; do
        check "$prefix-g++ -std=$std" "$prefix-g++" -std=$std "${flags[@]}" -x c++ -c "$source" \
            -o "$work/$prefix-$std.o"
    done
done
echo "records_matrix: $((count - failed)) of $count compiles and runs clean"
[[ $failed -eq 0 ]]
