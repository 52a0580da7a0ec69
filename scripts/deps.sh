#!/usr/bin/env bash
# Installs the Debian packages the build needs when any is missing.
# Usage: scripts/deps.sh [extra packages...]
set -euo pipefail

packages=(cmake g++ make pkgconf libspng-dev libjpeg62-turbo-dev libturbojpeg0-dev libexif-dev libwebp-dev libtiff-dev libgif-dev libutf8proc-dev zlib1g-dev libgtest-dev libbenchmark-dev
          qt6-base-dev libgl-dev exfat-fuse exfatprogs tesseract-ocr tesseract-ocr-eng "$@")
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages need root: run as root or install them: ${missing[*]}" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
