#!/bin/sh
# Runs the Python module's tests with pytest: run_pytest.sh PYTHON PACKAGE_DIR|- DEESS WORK_DIR. With "-" the
# package is the one PYTHON has installed. Only this folder's configuration applies: no plugins that the
# machine happens to have, no user site-packages or Dask configuration, no cache in the source tree. pytest's exit status 5 (no
# test collected) is a failure, not a pass.
set -eu
python=$1 package=$2 deess=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
if [ "$package" = - ]; then
    unset PYTHONPATH
    ZD_PACKAGE_ROOT=$("$python" -c 'import sys; print(sys.prefix)')
else
    PYTHONPATH=$package
    ZD_PACKAGE_ROOT=$package
    export PYTHONPATH
fi
export ZD_PACKAGE_ROOT
# Dask reads the user's configuration too: give it an empty one.
mkdir -p "$work/dask"
status=0
PYTEST_DISABLE_PLUGIN_AUTOLOAD=1 PYTHONNOUSERSITE=1 PYTHONDONTWRITEBYTECODE=1 DASK_CONFIG=$work/dask ZD_DEESS=$deess \
    "$python" -m pytest -c "$here/pytest.ini" --rootdir "$here" -p no:cacheprovider --basetemp "$work/tmp" \
    -q -rs "$here" || status=$?
if [ "$status" -eq 5 ]; then
    echo "run_pytest.sh: pytest collected no tests in $here" >&2
    exit 1
fi
exit "$status"
