#!/usr/bin/env bash
# Builds the product into dist/ (members, deess, design library, plugins, Python module), with --test the
# tests, benchmarks and fuzz targets into build/ as well. Installs nothing: scripts/run.sh and
# scripts/test.sh install first. ZD_WERROR=ON in the environment makes warnings errors (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
tests=OFF
case ${1:-} in
"") ;;
--test) tests=ON ;;
*)
  echo "usage: $0 [--test]" >&2
  exit 2
  ;;
esac
cmake -S . -B build/linux -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  -DZD_WITH_TESTS=$tests -DZD_WERROR="${ZD_WERROR:-OFF}"
cmake --build build/linux -j "$(nproc)"
