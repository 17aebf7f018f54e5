#!/usr/bin/env bash
# Installs the Debian packages that building and testing the program need
# (what is already installed is left alone) and the locale with a decimal
# comma that the number-format tests use. With --run it adds what only the
# running program needs: zenity for its file dialogs; with --bench what only
# the benchmarks need: FluidSynth's library, the reference the imported
# presets' chord is measured against. As root or with sudo.
#
#   tools/install-deps.sh [--run] [--bench]
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config ccache locales zlib1g-dev fftw-dev libgtest-dev
          libgmock-dev libbenchmark-dev libx11-dev libasound2-dev sox xvfb xauth openbox liblo-tools
          libcairo2-dev libfreetype-dev fonts-dejavu-core jackd2 pulseaudio libjack-jackd2-dev
          libpulse-dev libxext-dev libxtst-dev fluid-soundfont-gm timgm6mb-soundfont libgig-dev lld)
for option in "$@"; do
  case "$option" in
    --run) packages+=(zenity) ;;
    --bench) packages+=(libfluidsynth-dev) ;;
    *) echo "usage: $0 [--run] [--bench]" >&2; exit 2 ;;
  esac
done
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
