#!/usr/bin/env bash
# Installs what Ombrelix needs to build, run and test on Debian 12, only what is missing.
# With --test, also what only the tests need (scripts/test.sh asks for it).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libv4l-dev libcurl4-openssl-dev libjpeg62-turbo-dev libturbojpeg0-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    python3-pyftpdlib libjpeg-turbo-progs curl desktop-file-utils xdg-utils fonts-dejavu-core
    libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
    libmosquitto-dev mosquitto mosquitto-clients python3-aiosmtpd
    python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    gstreamer1.0-plugins-ugly gstreamer1.0-libav
    appstream libopencv-dev systemd file dpkg-dev
)

# Only the tests: the object check's tests make their ONNX models with python3-onnx.
test_packages=(python3-onnx python3-numpy)
if [ "${1:-}" = "--test" ]; then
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
