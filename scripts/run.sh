#!/usr/bin/env bash
# The main job: install what the product's build needs, build the product, then run deess on its built-in
# voice (through a named member if given). Builds and installs nothing that only the tests need.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
./dist/bin/deess --demo --output-dir dist/demo ${1:+--member "$1"}
