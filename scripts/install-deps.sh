#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages. Safe to run again.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libboost1.81-dev libboost-url1.81-dev libboost-filesystem1.81-dev
  libssl-dev libbrotli-dev brotli libicu-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev
  libsecret-1-dev gnome-keyring dbus-daemon dbus-bin
  xvfb xauth xclip imagemagick
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-19 libclang-rt-19-dev llvm-19 valgrind
  python3 python3-websockets
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
