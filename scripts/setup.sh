#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the tools need. Safe to run again.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build ccache pkg-config clang lld libclang-rt-14-dev
  # library dependencies
  libspdlog-dev libfmt-dev nlohmann-json3-dev libusb-1.0-0-dev libpugixml-dev libzip-dev zlib1g-dev
  libjpeg62-turbo-dev libtiff-dev liblodepng-dev
  # viewer
  qtbase5-dev qtbase5-dev-tools fonts-wqy-microhei
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # network test bench and third-party peers
  iproute2 util-linux procps aravis-tools tshark
  # emulated USB camera below libusb
  umockdev libumockdev-dev
  # independent decoders for written files
  ffmpeg python3 python3-pil imagemagick
  # reference colour conversions (OpenCV's cvtColor) for the conversion tests and benchmarks
  python3-opencv
  # the Python package's tests
  python3-numpy python3-pytest
  # headless viewer tests
  xvfb xauth
  # the GStreamer source element, and the GStreamer tools and elements its tests run it with
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "setup: all ${#PACKAGES[@]} packages present"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
# A fresh machine may have no package lists at all.
if [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e '^lock$' -e '^partial$' -e '^auxfiles$')" ] \
   || ! apt-cache show "${missing[0]}" >/dev/null 2>&1; then
  $SUDO apt-get update -q
fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
