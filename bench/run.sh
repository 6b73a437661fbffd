#!/usr/bin/env bash
# Times the family on one core: the Linux members natively, then the Windows members under wine.
# Usage: bash bench/run.sh [core] [dist folder]   (after scripts/build.sh --test; prints markdown to stdout)
set -euo pipefail
cd "$(dirname "$0")/.."
core=${1:-$(($(nproc) - 1))}
dist=${2:-dist}
build=build/linux
taskset -c "$core" "$build/bench/ds_bench" "$dist"/linux/*.so
echo
export WINEPREFIX=$PWD/$build/bench/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY=
taskset -c "$core" wine "$build/windows/bench/ds_bench.exe" "$dist"/windows-later/*.dll "$dist"/windows-earlier/*.dll
