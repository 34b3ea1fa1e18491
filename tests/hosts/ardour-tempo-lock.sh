#!/usr/bin/env bash
# Runs the plug-in in a headless Ardour 7 session fed by Ardour's metronome and checks, from
# the capture probe of a test build, that every click landed at the same buffer index.
# Usage: ardour-tempo-lock.sh PLUGIN PROBE_FILE BPM SPREAD [LV2-URI]
# SPREAD: how far, in samples, a click may land from the others: 1 for a host whose position
# is exact, "tick" for one that rounds its quarter-note position to 1920 ticks (Ardour's VST3).
set -u
plugin=${1:?plugin} probe=${2:?probe file} bpm=${3:?bpm} spread=${4:?spread} uri=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
[ -d "$plugin" ] && plugin=$(cd "$plugin" && pwd -P)
work=$(mktemp -d)
# The instances the host makes link through a segment of this test's own (POSIX shared memory
# shows as files in /dev/shm on Linux).
export KALMIRON_LINKS_SEGMENT="/kalmiron-test-$(basename "$0" .sh)-$$"
trap 'rm -rf "$work"; rm -f "/dev/shm$KALMIRON_LINKS_SEGMENT"' EXIT
export XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
ardour=/usr/lib/ardour7

case "$plugin" in
*.lv2)
    kind=lv2 id=$uri
    mkdir -p "$work/lv2" && ln -s "$plugin" "$work/lv2/"
    export LV2_PATH="$work/lv2" ;;
*.vst3)
    kind=vst3
    LD_LIBRARY_PATH=$ardour "$ardour/ardour-vst3-scanner" -f "$plugin" >"$work/scan.txt" 2>&1
    cache=$(sed -n 's/.*Saved VST3 plugin cache to //p' "$work/scan.txt")
    [ -n "$cache" ] || { cat "$work/scan.txt"; echo "FAIL the VST3 scan"; exit 1; }
    # Ardour trusts a cache only when it is newer than everything in the bundle.
    newest=$(find "$plugin" -printf '%T@\n' | sort -n | tail -n 1 | cut -d. -f1)
    touch -d "@$(( newest + 1 ))" "$cache"
    id=$(sed -n 's/.*<VST3Info uid="\([^"]*\)".*/\1/p' "$cache")
    export KALMIRON_PLUGIN_DIR=$(dirname "$plugin") ;;
*)
    echo "unsupported plug-in: $plugin" >&2; exit 2 ;;
esac

rm -f "$probe"
timeout 300 ardour7-lua "$here/ardour-tempo-lock.lua" "$kind" "$id" "$work/session" "$bpm" >"$work/log.txt" 2>&1
rc=$?
grep -E '^\[tempo-lock\]|rror' "$work/log.txt" | grep -v 'encoder is not available'
grep -q '\[tempo-lock\] done' "$work/log.txt" || { echo "FAIL the session did not finish (exit $rc)"; exit 1; }

# The instance that heard the most clicks is the one on the track (hosts make others to probe).
line=$(awk '{ n = 0; for (i = 1; i <= NF; ++i) if ($i == "clicks") n = NF - i; if (n > best) { best = n; keep = $0 } } END { print keep }' "$probe" 2>/dev/null)
echo "probe: $(echo "$line" | cut -c1-300)"
echo "$line" | awk -v bpm="$bpm" -v spread="$spread" '
    { for (i = 1; i <= NF; ++i) { if ($i == "clicks") start = i + 1; if ($i == "bpm") tempo = $(i + 1) } }
    END {
        if (spread == "tick") spread = 48000 * 60 / bpm / 1920 / 2 + 1
        n = NF - start + 1
        if (n < 8) { printf "FAIL only %d clicks captured\n", n; exit 1 }
        lo = $start; hi = $start
        for (i = start; i <= NF; ++i) { if ($i < lo) lo = $i; if ($i > hi) hi = $i }
        printf "%d clicks at indices %d to %d (allowed spread: %.1f samples each way), tempo %s\n", n, lo, hi, spread, tempo
        if (tempo + 0 != bpm + 0) { printf "FAIL the capture ran at %s BPM, not %s\n", tempo, bpm; exit 1 }
        if (hi - lo > 2 * spread) { print "FAIL the clicks landed at different places in the cycle"; exit 1 }
        print "ok   every click at the same place in the cycle"
    }'
