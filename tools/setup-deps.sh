#!/usr/bin/env bash
# Installs what the build and the tests need; does nothing when all is present.
# `tools/setup-deps.sh fuzz` also installs the compiler of the fuzz targets (tools/fuzz-all.sh).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config dpkg-dev
  libsdl2-dev libgl-dev libgl1-mesa-dri libopenal-dev libsndfile1-dev libfreetype-dev libstb-dev
  libphysfs-dev libsqlite3-dev sqlite3 libsodium-dev zlib1g-dev libssl-dev libcurl4-openssl-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  nlohmann-json3-dev libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool ffmpeg sox fonts-dejavu-core zip python3 openssl curl nginx-light
)
if [ "${1:-}" = "fuzz" ]; then
  # Debian 12's default clang (14) cannot build the program; 16 has libFuzzer in its runtime,
  # and its own symbolizer for the sanitizers' reports.
  PACKAGES+=(clang-16 libclang-rt-16-dev llvm-16)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

exec "$(dirname "$0")/build-luajit.sh"
