#!/usr/bin/env bash
# Sets up, builds and starts the program. On a fresh Debian machine, as root
# or with sudo: installs what it needs, builds it optimised (build/release,
# the build bench.sh shares), fills an empty library once with instruments
# converted from Debian's General MIDI SoundFont, and starts it on the
# user's display. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"

tools/install-deps.sh
# Configured once: the build itself configures again when the build files
# change.
if ! [ -f build/release/build.ninja ] ||
   ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' build/release/CMakeCache.txt 2>/dev/null; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DGW_BUILD_TESTS=OFF >/dev/null
fi
cmake --build build/release -j "$(nproc)" --target gustwhirler gwLibrarySetup
build/release/tools/library/gwLibrarySetup ||
  echo "run.sh: the library has no instruments yet; the program starts without them." >&2
exec build/release/DorvelUI/program/gustwhirler "$@"
