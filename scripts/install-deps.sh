#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks
# need. Non-interactive and idempotent: when all packages are present it does
# not touch apt at all.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config lld
  libgomp1 libgtest-dev libgmock-dev libbenchmark-dev
  libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0 libx11-dev libxext-dev
  libimgui-dev libstb-dev libjpeg62-turbo-dev libglfw3-dev libassimp-dev libeigen3-dev
  libpolyclipping-dev zlib1g-dev libsuitesparse-dev
  xvfb xauth imagemagick xdotool zenity
  assimp-testmodels libcgal-demo
  libfontconfig-dev fontconfig fonts-lato fonts-liberation2 fonts-dejavu-core fonts-dejavu-extra
  fonts-crosextra-carlito
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
