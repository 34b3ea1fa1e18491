#!/usr/bin/env bash
# What an open editor costs the host process, measured with the headless VST 2 host. Builds
# nothing. For each case: two bars of the session at 120 BPM (cycle "2 bars"), then the session
# goes on in real time with the transport playing or stopped while the host's CPU time (user +
# system, every thread) is measured over MEASURE_SECONDS, once with the editor closed and once open,
# RUNS times in turn. Prints per case the medians of both (% of one core) and the median of the
# runs' open - closed differences. Each run's `measure:` line goes to stderr.
#
#   bench/editor-cpu.sh [PLUGIN.so [HOST]]      environment: RUNS=5 MEASURE_SECONDS=10 WARMUP_SECONDS=1 CASES=<part of
#                                               a case's name> MEASURING=on|off
#
# Needs a display for the editor: without one it runs itself under xvfb-run.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
plugin="${1:-$root/build/Kalmiron_artefacts/RelWithDebInfo/VST/KALMIRON.so}"
host="${2:-$root/build/tools/kalmiron-vst2-host}"
runs="${RUNS:-5}"
seconds="${MEASURE_SECONDS:-10}"

for file in "$plugin" "$host"; do
    [ -e "$file" ] || { echo "not found: $file (build it first, or name it: $0 [PLUGIN.so [HOST]])" >&2; exit 2; }
done

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 2048x1024x24" "$0" "$plugin" "$host"
fi

# Byte offsets of the plug-in's state record: editor width and height, display mode
# (0 summing, 1 layers) and cycle (5 = "2 bars").
record() { echo --set-int "68=$1" --set-int "72=$2" --set-int "152=$3" --set-int 156=5 ${MEASURING:+--measuring $MEASURING}; }

# name | transport | editor width, height, display mode
cases=(
    "stopped 1920x480 layers|stopped|1920 480 1"
    "playing 1920x480 layers|playing|1920 480 1"
    "stopped 960x240 summing|stopped|960 240 0"
    "playing 960x240 summing|playing|960 240 0"
)

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

measure() {   # transport editor width height mode -> cpu_percent
    local out
    # shellcheck disable=SC2046
    if ! out="$("$host" "$plugin" --bpm 120 --seconds 4 $(record "$3" "$4" "$5") \
                  --measure "$seconds" --warmup "${WARMUP_SECONDS:-1}" --transport "$1" --editor "$2" 2>&1)"; then
        echo "$out" >&2
        exit 1
    fi
    local line percent
    line="$(grep '^measure:' <<< "$out")"
    echo "$name: $line" >&2
    percent="${line##*cpu_percent=}"
    echo "${percent%% *}"
}

printf "%-26s %9s %9s %16s   (%s runs of %s s)\n" "case" "closed %" "open %" "open - closed %" "$runs" "$seconds"
for entry in "${cases[@]}"; do
    IFS='|' read -r name transport size <<< "$entry"
    [[ "$name" == *"${CASES:-}"* ]] || continue
    closed="" open="" extra=""
    for _ in $(seq "$runs"); do
        # shellcheck disable=SC2086
        c="$(measure "$transport" closed $size)"
        # shellcheck disable=SC2086
        o="$(measure "$transport" open $size)"
        closed+=" $c" open+=" $o"
        extra+=" $(awk -v o="$o" -v c="$c" 'BEGIN { print o - c }')"
    done
    printf "%-26s %9s %9s %16s\n" "$name" "$(median <<< "$closed")" "$(median <<< "$open")" "$(median <<< "$extra")"
done
