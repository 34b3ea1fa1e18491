#!/usr/bin/env bash
# Installs what the project needs, builds the three Linux plug-ins and packs them into
# build/packages/kalmiron_<version>_amd64.deb (CPack: /usr/lib/lxvst, /usr/lib/vst3,
# /usr/lib/lv2; dependencies computed by dpkg-shlibdeps). Install it with
# `sudo apt install ./build/packages/kalmiron_<version>_amd64.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target Kalmiron_VST Kalmiron_VST3 Kalmiron_LV2
(cd build && cpack --config CPackConfig.cmake -G DEB)
