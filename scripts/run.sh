#!/usr/bin/env bash
# The main job: build the whole family, then de-ess the built-in signal through a Linux member.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
./build/linux/tools/deess_demo "dist/linux/${1:-_ZD_LINUX_A}.so"
