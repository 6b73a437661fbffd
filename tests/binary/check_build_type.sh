#!/usr/bin/env bash
# Builds the Linux members and the string class's objects once more in a tree of another build type and
# compares them byte for byte with this tree's: a member is made from its own flags alone, so the build
# type that serves the tools and tests must not reach it. Debug adds -g, which any leak would show.
# Usage: check_build_type.sh <source dir> <dist dir> <this tree's build dir> <its build type> <work dir> <member>...
set -euo pipefail
if (($# < 6)); then
    echo "usage: $0 <source dir> <dist dir> <build dir> <build type> <work dir> <member>..." >&2
    exit 2
fi
source=$1 dist=$2 tree=$3 type=$4 work=$5
shift 5
other=Debug
[[ $type == Debug ]] && other=RelWithDebInfo

rm -rf "$work"
mkdir -p "$work"
# Only the members' own tree: no sub-builds, and a dist folder of its own.
cmake -S "$source" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/linux-i686.cmake" \
    -DCMAKE_BUILD_TYPE="$other" -DZD_DIST_DIR="$work/dist" \
    -DZD_WITH_FUZZ=OFF -DZD_WITH_WINDOWS=OFF -DZD_WITH_X86_64=OFF >"$work/configure.log"
cmake --build "$work/build" -j 2 --target "$@" kxstrings >"$work/build.log"

bad=0
compared=0
compare() {
    if [[ ! -f $1 ]]; then
        echo "missing: $1"
        bad=1
    elif ! cmp -s "$1" "$2"; then
        echo "differs with build type $other: $2"
        bad=1
    fi
    compared=$((compared + 1))
}
for member in "$@"; do
    compare "$work/dist/linux/$member.so" "$dist/linux/$member.so"
done
for object in "$tree"/strings/CMakeFiles/kxstrings.dir/*.o; do
    compare "$work/build/strings/CMakeFiles/kxstrings.dir/${object##*/}" "$object"
done
((bad == 0)) || exit 1
echo "$compared files the same under build types ${type:-(none)} and $other"
