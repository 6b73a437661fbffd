#!/usr/bin/env bash
# Installs what the tests need besides the product's build, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
bash scripts/build.sh --test
ctest --test-dir build/linux --output-on-failure -j "$(nproc)"
