#!/usr/bin/env bash
# Puts a built plug-in in front of an independent host's scanner and checks what the host
# reports. Usage: check-host.sh ardour-vst2|qtractor-vst2|ardour-vst3|lv2info PLUGIN [LV2-URI]
# lv2info-installed BUNDLE URI: the same as lv2info, through the system's own LV2 search path.
set -u
kind=${1:?kind} plugin=${2:?plugin} uri=${3:-}
[ -d "$plugin" ] && plugin=$(cd "$plugin" && pwd -P)   # hosts want the bundle path itself
work=$(mktemp -d)
# The instances the host makes link through a segment of this test's own (POSIX shared memory
# shows as files in /dev/shm on Linux).
export KALMIRON_LINKS_SEGMENT="/kalmiron-test-$(basename "$0" .sh)-$$"
trap 'rm -rf "$work"; rm -f "/dev/shm$KALMIRON_LINKS_SEGMENT"' EXIT
ardour=/usr/lib/ardour7
failures=0

expect() { # $1 file, $2 pattern, $3 what
    if grep -qE -- "$2" "$1"; then echo "ok   $3"; else echo "FAIL $3 (no match for: $2)"; failures=$((failures + 1)); fi
}

case "$kind" in
ardour-vst2)
    # The scanner exits 0 even when a plug-in fails: judge it by what it writes.
    XDG_CACHE_HOME="$work" LD_LIBRARY_PATH=$ardour timeout 120 "$ardour/ardour-vst-scanner" -v -f "$plugin" >"$work/out.txt" 2>&1
    cat "$work/out.txt"
    expect "$work/out.txt" "Found Plugin" "Ardour found the plug-in"
    expect "$work/out.txt" 'name="KALMIRON" creator="Zarv"' "name KALMIRON, vendor Zarv"
    expect "$work/out.txt" 'id="1399618155"' "unique id Slzk"
    expect "$work/out.txt" 'category="Effect"' "an effect"
    expect "$work/out.txt" 'n_inputs="8" n_outputs="2"' "8 inputs, 2 outputs"
    expect "$work/out.txt" 'n_midi_inputs="0" n_midi_outputs="0"' "no MIDI"
    expect "$work/out.txt" 'has_editor="1"' "has an editor" ;;
qtractor-vst2)
    # The scanner unloads the library right after each scan: nothing of ours may outlive it.
    for round in 1 2 3; do
        echo "VST2:$plugin" | timeout 120 /usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan >"$work/q.txt" 2>"$work/q.err"
        rc=$?
        cat "$work/q.txt" "$work/q.err"
        expect "$work/q.txt" '^VST\|KALMIRON\|8:2\|0:0\|0:0\|GUI' "round $round: listed with 8 inputs, 2 outputs and a GUI"
        [ "$rc" -eq 0 ] && echo "ok   round $round: the scanner exited cleanly" || { echo "FAIL round $round: the scanner exited with $rc"; failures=$((failures + 1)); }
    done ;;
ardour-vst3)
    XDG_CACHE_HOME="$work" LD_LIBRARY_PATH=$ardour timeout 120 "$ardour/ardour-vst3-scanner" -v -f "$plugin" >"$work/out.txt" 2>&1
    cat "$work/out.txt"
    expect "$work/out.txt" "Found Plugin" "Ardour found the VST3 bundle"
    expect "$work/out.txt" 'name="KALMIRON" vendor="Zarv"' "name KALMIRON, vendor Zarv"
    expect "$work/out.txt" 'n_inputs="2" n_outputs="2" n_aux_inputs="6"' "a stereo main input, three stereo side-chains, a stereo output"
    expect "$work/out.txt" 'version="1.0.2"' "version 1.0.2"
    expect "$work/out.txt" 'category="Fx\|Analyzer"' "category Fx|Analyzer" ;;
lv2info|lv2info-installed)
    if [ "$kind" = lv2info ]; then
        # The bundle alone, beside the LV2 core bundle that names the plug-in classes.
        mkdir -p "$work/lv2" && ln -s "$plugin" "$work/lv2/"
        for core in /usr/lib/lv2/core.lv2 /usr/lib/x86_64-linux-gnu/lv2/core.lv2; do
            [ -d "$core" ] && { ln -s "$core" "$work/lv2/"; break; }
        done
        export LV2_PATH="$work/lv2"
    else
        unset LV2_PATH
    fi
    lv2ls >"$work/ls.txt" 2>&1
    cat "$work/ls.txt"
    expect "$work/ls.txt" "^$uri\$" "lilv lists $uri"
    timeout 120 lv2info "$uri" >"$work/info.txt" 2>&1
    cat "$work/info.txt"
    # lilv lists a port's types in no fixed order: count the ports typed audio and $1.
    audio_ports() {
        awk -v direction="lv2core#$1" '
            /^\tPort [0-9]+:/ { n += audio && along; audio = 0; along = 0; types = 1; next }
            /Symbol:/ { types = 0 }
            types && /lv2core#AudioPort$/ { audio = 1 }
            types && $NF ~ (direction "$") { along = 1 }
            END { print n + (audio && along) }' "$work/info.txt"
    }
    inputs=$(audio_ports InputPort)
    outputs=$(audio_ports OutputPort)
    [ "$inputs" -eq 8 ] && echo "ok   8 audio inputs" || { echo "FAIL $inputs audio inputs"; failures=$((failures + 1)); }
    [ "$outputs" -eq 2 ] && echo "ok   2 audio outputs" || { echo "FAIL $outputs audio outputs"; failures=$((failures + 1)); }
    expect "$work/info.txt" "Name: +KALMIRON\$" "named KALMIRON"
    expect "$work/info.txt" "Class: +Analyser Plugin\$" "an analyser plug-in"
    expect "$work/info.txt" "Author: +Zarv\$" "made by Zarv"
    [ "$kind" = lv2info-installed ] && expect "$work/info.txt" "Bundle: +file://$plugin/\$" "found in $plugin"
    # A preset is listed under "Presets:" one a line, up to the next blank line.
    presets=$(awk '/^\tPresets:/ { listing = 1; next } listing && /^$/ { exit } listing { n++ } END { print n + 0 }' "$work/info.txt")
    [ "$presets" -eq 0 ] && echo "ok   no preset listed" || { echo "FAIL $presets presets listed"; failures=$((failures + 1)); }
    cat "$plugin"/*.ttl >"$work/bundle.ttl"
    expect "$work/bundle.ttl" "doap:license <http://spdx.org/licenses/GPL-3.0-or-later>" "licence GPL-3.0-or-later" ;;
*)
    echo "unknown kind: $kind" >&2; exit 2 ;;
esac

exit $((failures > 0))
