#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the
# program need (what is already installed is left alone; zenity is the
# program's file chooser, which its tests drive too; acl's setfacl and
# getfacl make and read the access control lists that a replaced file keeps)
# and the locale with a decimal comma that the number-format tests use.
# With --bench it adds what only the benchmarks need: FluidSynth's library,
# the reference the imported presets' chord is measured against. As root or
# with sudo.
#
#   tools/install-deps.sh [--bench]
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config ccache locales zlib1g-dev fftw-dev libgtest-dev
          libgmock-dev libbenchmark-dev libx11-dev libasound2-dev sox xvfb xauth openbox liblo-tools
          libcairo2-dev libfreetype-dev fonts-dejavu-core jackd2 pulseaudio libjack-jackd2-dev
          libpulse-dev libxext-dev libxtst-dev fluid-soundfont-gm timgm6mb-soundfont libgig-dev lld zenity acl)
for option in "$@"; do
  case "$option" in
    --bench) packages+=(libfluidsynth-dev) ;;
    *) echo "usage: $0 [--bench]" >&2; exit 2 ;;
  esac
done
# One question to dpkg for them all; packages it does not know are missing.
declare -A state
while read -r name status; do
  state[$name]=$status
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ "${state[$p]:-}" = "install ok installed" ] || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# apt-get, waiting for the lock another package manager (a desktop's
# automatic updates, say) holds instead of failing at once: dpkg's lock
# through apt's own timeout, the package lists' lock, which that timeout
# does not cover, by trying again.
lockWaitSeconds=${GW_APT_LOCK_WAIT:-600}
retrySeconds=${GW_APT_RETRY_SECONDS:-5}
toldWaiting=no
aptGet() {
  local waited=0 log status
  log=$(mktemp)
  while true; do
    status=0
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o "DPkg::Lock::Timeout=$lockWaitSeconds" "$@" 2>"$log" ||
      status=$?
    cat "$log" >&2
    if [ "$status" -eq 0 ] || ! grep -q "Could not get lock" "$log" || [ "$waited" -ge "$lockWaitSeconds" ]; then
      rm -f "$log"
      return "$status"
    fi
    if [ "$toldWaiting" = no ]; then
      echo "install-deps.sh: another program is using apt (automatic updates?); waiting up to $lockWaitSeconds seconds for it to finish..." >&2
      toldWaiting=yes
    fi
    sleep "$retrySeconds"
    waited=$((waited + retrySeconds))
  done
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps.sh: installing ${missing[*]} (apt-get waits for apt's lock if another program holds it)" >&2
  aptGet update
  aptGet install -y --no-install-recommends "${missing[@]}"
fi
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $SUDO localedef -i de_DE -c -f UTF-8 de_DE.UTF-8
fi
