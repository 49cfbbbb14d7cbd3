#!/usr/bin/env bash
# Installs what Ombrelix needs on Debian 12, only what is missing:
#   scripts/setup.sh          to build and run the program
#   scripts/setup.sh --tests  also what the tests and benchmarks need (servers, checkers)
set -euo pipefail

# Building and running the program.
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libv4l-dev libcurl4-openssl-dev libjpeg62-turbo-dev libturbojpeg0-dev
    libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libmosquitto-dev
    libopencv-core-dev libopencv-imgproc-dev libopencv-objdetect-dev libopencv-dnn-dev
    xdg-utils fonts-dejavu-core libpugixml-dev libssl-dev
)
# The tests' servers, checkers and tools.
test_packages=(
    libopencv-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    python3-pyftpdlib python3-aiosmtpd mosquitto mosquitto-clients
    python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad gstreamer1.0-libav ffmpeg
    libjpeg-turbo-progs curl desktop-file-utils appstream lintian systemd file dpkg-dev
    clang libclang-rt-14-dev iproute2
    python3-onnx python3-numpy
)
if [ "${1:-}" = "--tests" ]; then
    packages+=("${test_packages[@]}")
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
