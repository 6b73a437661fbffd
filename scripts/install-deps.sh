#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test every member of the family.
# Idempotent: installs only missing packages. As a non-root user it prints what to install instead.
set -euo pipefail

need_i386=(libsndfile1-dev:i386 wine32:i386)
packages=(
  cmake g++ g++-multilib doctest-dev libsndfile1-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64-win32 wine
  libbenchmark-dev locales clang-format-14 python3
  clang libclang-rt-14-dev
  # The LV2 bundle: headers and schemas, lilv for the test host, and the hosts and validator it is tested in.
  lv2-dev liblilv-dev lilv-utils sordi lv2-examples pkg-config
  # The hosts the LV2 bundle is tested in, none of which needs audio hardware, and speech for its tests.
  ffmpeg gstreamer1.0-plugins-bad gstreamer1.0-plugins-good gstreamer1.0-tools pipewire-bin
  libpipewire-0.3-modules jalv jackd2 espeak-ng sox
  # deess in pipes and batches: ffmpeg and sox at either end, GNU parallel and a one-node Slurm cluster;
  # GNU time for the whole-tool benchmark's peak memory.
  parallel slurm-wlm munge time
  "${need_i386[@]}"
)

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
# The locale tests need a locale whose decimal separator is a comma.
has_locale=0
locale -a 2>/dev/null | grep -qix 'de_DE.utf8' && has_locale=1

if [[ ${#missing[@]} -eq 0 && $has_i386 -eq 1 && $has_locale -eq 1 ]]; then
  echo "install-deps: everything is installed"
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
echo "install-deps: done"
