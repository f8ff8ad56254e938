#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing, so a second run is
# fast. Works as root and as a user with sudo. PELVOXA_PACKAGES, when set, names the packages to
# install instead of the desktop's (scripts/install-web-deps.sh uses it).
set -euo pipefail

if [ -n "${PELVOXA_PACKAGES:-}" ]; then
  read -r -a packages <<<"$PELVOXA_PACKAGES"
else
packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libsdl2-dev libpng-dev libfreetype-dev libfontconfig-dev fonts-liberation
  libsndfile1-dev libflac-dev flac libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  xvfb xauth xdotool x11-apps imagemagick ffmpeg tmux
)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
# A machine that has never fetched package lists cannot install anything.
if ! compgen -G '/var/lib/apt/lists/*_Packages' >/dev/null; then
  "${sudo[@]}" apt-get update -qq
fi
if ! "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
