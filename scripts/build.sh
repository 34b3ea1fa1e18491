#!/usr/bin/env bash
# Installs what the project needs, builds every format, installs the plug-in for the current
# user (~/.vst, ~/.vst3, ~/.lv2) and runs the main job: a generated four-track session played
# through the installed VST 2 plug-in by our headless host, its state saved to out/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"

artefacts=build/Kalmiron_artefacts/RelWithDebInfo
mkdir -p ~/.vst ~/.vst3 ~/.lv2 out
cp "$artefacts/VST/KALMIRON.so" ~/.vst/
rm -rf ~/.vst3/KALMIRON.vst3 ~/.lv2/KALMIRON.lv2
cp -r "$artefacts/VST3/KALMIRON.vst3" ~/.vst3/
cp -r "$artefacts/LV2/KALMIRON.lv2" ~/.lv2/
echo "Installed KALMIRON into ~/.vst, ~/.vst3 and ~/.lv2"

build/tools/kalmiron-vst2-host ~/.vst/KALMIRON.so --bpm 120 --seconds 8 --state out/state.bin
