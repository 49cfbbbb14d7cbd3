#!/usr/bin/env bash
# Installs what Ombrelix needs to build, run and test on Debian 12, only what is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libv4l-dev libcurl4-openssl-dev libjpeg62-turbo-dev libturbojpeg0-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    python3-pyftpdlib libjpeg-turbo-progs curl desktop-file-utils xdg-utils fonts-dejavu-core
)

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
