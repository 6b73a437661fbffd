#!/usr/bin/env bash
# Builds every member of the family into dist/ (and the tools and tests into build/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/linux -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build/linux -j 8
