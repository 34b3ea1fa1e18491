#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with, and any further
# packages named as arguments. Idempotent: when all are present it changes nothing and asks
# no server.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config git ccache
    # JUCE 7.0.5 and what its modules link
    juce-modules-source libasound2-dev libfreetype-dev libx11-dev libxext-dev libxinerama-dev
    libxrandr-dev libxcursor-dev libgl-dev libjpeg-dev libpng-dev zlib1g-dev
    # FFTW for the measuring's correlations (linked in statically)
    libfftw3-dev
    # the VST 2 ABI (FST's clean-room declarations)
    fst-dev
    # tests and benchmarks, and the formatter the code follows
    googletest libgtest-dev libbenchmark-dev clang-format
    # a display for the editor, screenshots, fonts
    xvfb xauth xdotool imagemagick fonts-liberation2
    # real hosts and their scanners; the LV2 specifications lilv names plug-in classes from
    ardour qtractor lilv-utils lv2-dev
    # our in-process LV2 host for the entry point's tests
    liblilv-dev
    # the Debian package (dpkg-shlibdeps, which reads binaries with file) and the Windows archive
    dpkg-dev file unzip
    "$@"
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    [ "$(id -u)" -eq 0 ] && sudo="" || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
