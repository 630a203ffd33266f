#!/usr/bin/env bash
# Installs the Debian packages the engine, its tests and its tools need.
# Does nothing when every package is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libglfw3-dev libglew-dev libgl-dev libgl1-mesa-dri xvfb xauth mesa-utils
  liblua5.1-0-dev libtolua++5.1-dev zlib1g-dev libminizip-dev libfreetype-dev
  libpugixml-dev libenet-dev libopenal-dev libopenal1 librecast-dev
  libbullet-dev libbullet-extras-dev libgtest-dev libgmock-dev libbenchmark-dev
  libassimp-dev assimp-testmodels scorched3d-data gl-117-data openarena-data
  fonts-liberation fonts-dejavu-core xdotool imagemagick x11-apps libx11-dev zip unzip
  locales
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
