#!/usr/bin/env bash
# The main job: build the whole family, then run deess on its built-in voice (through a named member if given).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
./dist/bin/deess --output-dir dist/demo ${1:+--member "$1"}
