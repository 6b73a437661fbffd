#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build the product (no argument: the members, tools,
# design library, plugins and Python module) or, with --test, to build and run every test as well.
# Idempotent: installs only missing packages. As a non-root user it prints what to install instead.
set -euo pipefail

mode=${1:-build}
case $mode in
build | --build) mode=build ;;
--test) mode=test ;;
*)
  echo "usage: $0 [--build | --test]" >&2
  exit 2
  ;;
esac

# The product: 32-bit and 64-bit Linux members and tools, the Windows members, the LV2 bundle, the CLAP,
# VST3 and LADSPA plugins (the plugin framework's sources; the 64-bit Windows cross compiler with
# std::thread, the posix variant) and the Python module for Debian's Python.
build_packages=(
  cmake g++ g++-multilib libsndfile1-dev libsndfile1-dev:i386
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  lv2-dev pkg-config
  dpf-source patch g++-mingw-w64-x86-64-posix
  python3-dev python3-pybind11
  # deess reads the settings of a report or manifest back (--settings-from).
  nlohmann-json3-dev
)
# Only the tests, the benchmarks and the fuzz targets.
test_packages=(
  doctest-dev python3 clang-format-14 locales
  # The Windows members under wine, and the host-header check's 64-bit Windows compiler.
  wine wine32:i386 g++-mingw-w64-x86-64-win32
  # The fuzz targets: clang with its i386 sanitizer runtimes.
  clang libclang-rt-14-dev
  # The LV2 bundle: lilv for the test host and the benchmark, the validator, the book's examples, and the
  # hosts it is tested in, none of which needs audio hardware, and speech for its tests.
  liblilv-dev lilv-utils sordi lv2-examples
  ffmpeg gstreamer1.0-plugins-bad gstreamer1.0-plugins-good gstreamer1.0-tools pipewire-bin
  libpipewire-0.3-modules jalv jackd2 espeak-ng sox
  # The Python module's tests: numpy, pytest, soundfile, pip into a virtual environment, a Dask cluster.
  python3-numpy python3-setuptools python3-wheel python3-pip python3-venv python3-pytest python3-soundfile
  python3-distributed
  # The report and manifest checked against their schema document.
  python3-jsonschema
  # deess in pipes and batches: GNU parallel and a one-node Slurm cluster; GNU time for the whole-tool
  # benchmark's peak memory.
  parallel slurm-wlm munge time
  # The speech tests: recorded voice (klettres-data).
  klettres-data
  # The CLAP, VST3 and LADSPA plugins' hosts: 64-bit wine, Ardour's VST3 scanner, the LADSPA SDK (with sox
  # and ffmpeg above).
  wine64 ardour ladspa-sdk
  # The release plugins under memcheck in those hosts.
  valgrind
)
packages=("${build_packages[@]}")
[[ $mode == test ]] && packages+=("${test_packages[@]}")

# A package counts as installed in the architecture asked for (the machine's own unless named).
native=$(dpkg --print-architecture)
installed() {
  local name=${1%%:*} arch=$native
  [[ "$1" == *:* ]] && arch=${1#*:}
  dpkg-query -W -f='${Architecture} ${Status}\n' "$name" 2>/dev/null |
    grep -qE "^($arch|all) install ok installed$"
}
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
has_i386=0
dpkg --print-foreign-architectures | grep -qx i386 && has_i386=1
# The locale tests need a locale whose decimal separator is a comma; the product does not.
has_locale=1
if [[ $mode == test ]]; then
  locale -a 2>/dev/null | grep -qix 'de_DE.utf8' || has_locale=0
fi

if [[ ${#missing[@]} -eq 0 && $has_i386 -eq 1 && $has_locale -eq 1 ]]; then
  echo "install-deps ($mode): everything is installed"
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: not root; please run as root, or install by hand:" >&2
  [[ $has_i386 -eq 1 ]] || echo "  dpkg --add-architecture i386 && apt-get update" >&2
  [[ ${#missing[@]} -eq 0 ]] || echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
  [[ $has_locale -eq 1 ]] || echo "  sed -i 's/^# *de_DE.UTF-8/de_DE.UTF-8/' /etc/locale.gen && locale-gen" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [[ $has_i386 -eq 0 ]]; then
  dpkg --add-architecture i386
fi
if [[ ${#missing[@]} -gt 0 || $has_i386 -eq 0 ]]; then
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [[ $has_locale -eq 0 ]]; then
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen
fi
echo "install-deps ($mode): done"
