#!/usr/bin/env bash
# Installs what the project needs, builds every format, installs the plug-in for the current
# user (~/.vst, ~/.vst3, ~/.lv2) and runs the main job: a generated four-track session played
# through the installed VST 2 plug-in by our headless host, its state and a screenshot of its
# editor saved to out/.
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

# The editor opens in a window of the host: a virtual display stands in when there is none.
main_job=(build/tools/kalmiron-vst2-host ~/.vst/KALMIRON.so --bpm 120 --seconds 8
          --state out/state.bin --screenshot out/editor.ppm)
if [ -n "${DISPLAY:-}" ]; then
    "${main_job[@]}"
else
    xvfb-run -a -s "-screen 0 1920x1080x24" "${main_job[@]}"
fi
convert out/editor.ppm out/editor.png && rm out/editor.ppm
echo "The editor's picture of the session: out/editor.png"

# The same session in layers, with a second instance in the process fed the kick track alone
# and linked to layer 3: the kick shows there over the main input's own.
linked_job=(build/tools/kalmiron-vst2-host ~/.vst/KALMIRON.so --bpm 120 --seconds 8
            --set-int 152=1 --link-track 1 --link-layer 3 --screenshot out/linked.ppm)
if [ -n "${DISPLAY:-}" ]; then
    "${linked_job[@]}"
else
    xvfb-run -a -s "-screen 0 1920x1080x24" "${linked_job[@]}"
fi
convert out/linked.ppm out/linked.png && rm out/linked.ppm
echo "A linked session's picture: out/linked.png"
