#!/usr/bin/env bash
# Installs what the browser tests need beside `setup.sh --tests` (which brings Chromium),
# only what is missing: Node.js and npm (Debian's, only when there is no node or no npm;
# node must be 18 or later) and the Playwright they pin in tests/web/browser/package-lock.json.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=()
if ! command -v node >/dev/null 2>&1; then
    packages+=(nodejs npm)
elif ! command -v npm >/dev/null 2>&1; then
    packages+=(npm) # a node without its package manager (Debian's nodejs alone)
fi
missing=()
for package in "${packages[@]+"${packages[@]}"}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if ((${#missing[@]})); then
    echo "Installing for the tests: ${missing[*]}"
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

major=$(node --version | sed -E 's/^v([0-9]+).*/\1/')
if [ "$major" -lt 18 ]; then
    echo "ombrelix: the browser tests need Node.js 18 or later; node is $(node --version)" >&2
    exit 1
fi

# Playwright as the lock file pins it, installed again only when the lock file changed.
browser=$root/tests/web/browser
if ! cmp -s "$browser/package-lock.json" "$browser/node_modules/.ombrelix-lock" 2>/dev/null; then
    (cd "$browser" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$browser/package-lock.json" "$browser/node_modules/.ombrelix-lock"
fi
