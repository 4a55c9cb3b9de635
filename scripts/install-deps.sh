#!/usr/bin/env bash
# Installs every Debian 12 package the build, the programs and the tests need.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libssl-dev zlib1g-dev libmicrohttpd-dev
  libgtest-dev libgmock-dev
  python3 curl lftp wget ncftp
  clang libclang-rt-14-dev clang-format
  chromium chromium-driver
  fonts-dejavu-core
  # a real X display with a window manager and a notification area, for the window tests
  xvfb openbox trayer xdotool x11-utils qt6-qpa-plugins
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
