#!/bin/sh
# Installs the checkout with pip into a fresh virtual environment that sees the system's packages (Debian's
# numpy, pybind11, setuptools), as a user would, and runs the tests against that installation:
# pip_install.sh PYTHON SOURCE_DIR DEESS WORK_DIR. The checkout is copied first, so that pip's build leaves
# nothing in it; no package index is asked for anything.
set -eu
python=$1 source=$2 deess=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/src"
tar -C "$source" --exclude=./build --exclude=./dist --exclude=./.git --exclude='*.egg-info' -cf - . |
    tar -C "$work/src" -xf -
"$python" -m venv --system-site-packages "$work/venv"
if ! CMAKE_BUILD_PARALLEL_LEVEL=4 "$work/venv/bin/python" -m pip install --no-build-isolation --no-index \
    --no-cache-dir "$work/src" > "$work/pip.log" 2>&1; then
    cat "$work/pip.log" >&2
    exit 1
fi
cd "$work"
"$work/venv/bin/python" -c 'import zd_deess, sys; assert zd_deess.__file__.startswith(sys.prefix), zd_deess.__file__'
sh "$here/run_pytest.sh" "$work/venv/bin/python" - "$deess" "$work/pytest"
