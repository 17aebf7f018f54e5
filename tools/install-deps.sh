#!/usr/bin/env bash
# Installs the Debian packages that building and testing the program need
# (what is already installed is left alone) and the locale with a decimal
# comma that the number-format tests use. With --run it adds what only the
# running program needs: zenity for its file dialogs. As root or with sudo.
#
#   tools/install-deps.sh [--run]
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config ccache locales zlib1g-dev fftw-dev libgtest-dev
          libgmock-dev libbenchmark-dev libx11-dev libasound2-dev sox xvfb xauth openbox liblo-tools
          libcairo2-dev libfreetype-dev fonts-dejavu-core jackd2 pulseaudio libjack-jackd2-dev
          libpulse-dev libxext-dev libxtst-dev fluid-soundfont-gm timgm6mb-soundfont libgig-dev lld)
if [ "${1:-}" = "--run" ]; then
  packages+=(zenity)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $SUDO localedef -i de_DE -c -f UTF-8 de_DE.UTF-8
fi
