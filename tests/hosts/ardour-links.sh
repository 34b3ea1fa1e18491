#!/usr/bin/env bash
# Runs the VST3 plug-in on two tracks of a headless Ardour 7 session, layer 2 of the "Follower"
# track linked to the source of the "Metronome" track, which hears Ardour's metronome, and
# checks from the capture probe of a test build that the clicks landed at the same place in the
# follower's linked layer as in the metronome track's own picture.
# Usage: ardour-links.sh VST3-BUNDLE PROBE_FILE BPM
set -u
plugin=${1:?plugin} probe=${2:?probe file} bpm=${3:?bpm}
here=$(cd "$(dirname "$0")" && pwd)
plugin=$(cd "$plugin" && pwd -P)
work=$(mktemp -d)
# The session's instances link through a segment of this test's own (POSIX shared memory shows
# as files in /dev/shm on Linux).
export KALMIRON_LINKS_SEGMENT="/kalmiron-test-ardour-links-$$"
trap 'rm -rf "$work"; rm -f "/dev/shm$KALMIRON_LINKS_SEGMENT"' EXIT
export XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
ardour=/usr/lib/ardour7

LD_LIBRARY_PATH=$ardour "$ardour/ardour-vst3-scanner" -f "$plugin" >"$work/scan.txt" 2>&1
cache=$(sed -n 's/.*Saved VST3 plugin cache to //p' "$work/scan.txt")
[ -n "$cache" ] || { cat "$work/scan.txt"; echo "FAIL the VST3 scan"; exit 1; }
# Ardour trusts a cache only when it is newer than everything in the bundle.
newest=$(find "$plugin" -printf '%T@\n' | sort -n | tail -n 1 | cut -d. -f1)
touch -d "@$(( newest + 1 ))" "$cache"
id=$(sed -n 's/.*<VST3Info uid="\([^"]*\)".*/\1/p' "$cache")
export KALMIRON_PLUGIN_DIR=$(dirname "$plugin")

# The probe build's hook: the instance on the track Ardour names "Follower" links its layer 2.
export KALMIRON_PROBE_LINKS="Follower:2=Metronome"

rm -f "$probe"
timeout 300 ardour7-lua "$here/ardour-links.lua" "$id" "$work/session" "$bpm" >"$work/log.txt" 2>&1
rc=$?
grep -E '^\[links\]|rror' "$work/log.txt" | grep -v 'encoder is not available'
grep -q '\[links\] done' "$work/log.txt" || { echo "FAIL the session did not finish (exit $rc)"; exit 1; }

# Ardour names each track's instance (the source names); instances it makes only to probe the
# plug-in keep a default name.
source_line() { awk -v name="$1" '{ for (i = 1; i < NF; ++i) if ($i == "source" && $(i + 1) == name) print }' "$probe" 2>/dev/null | tail -n 1; }
metronome=$(source_line Metronome) follower=$(source_line Follower)
echo "metronome: $(echo "$metronome" | cut -c1-300)"
echo "follower:  $(echo "$follower" | cut -c1-300)"
[ -n "$metronome" ] && [ -n "$follower" ] || { echo "FAIL no instance took its track's name"; exit 1; }

printf '%s\n%s\n' "$metronome" "$follower" | awk -v bpm="$bpm" '
    # Fields: ... bpm B cycle C source S links L=S ... picture BUFFER:INDEX ... clicks INDEX ...
    {
        part = ""
        for (i = 1; i <= NF; ++i) {
            if ($i == "bpm") tempo[NR] = $(i + 1)
            if ($i == "links" || $i == "picture" || $i == "clicks") { part = $i; continue }
            if (part == "links") linked[NR] = linked[NR] " " $i
            if (part == "picture") { split($i, at, ":"); onsets[NR, at[1]] = onsets[NR, at[1]] " " at[2]; count[NR, at[1]]++ }
            if (part == "clicks") clicks[NR] = clicks[NR] " " $i
        }
    }
    function only(line, buffer, what) {
        if (count[line, buffer] != 1) { printf "FAIL %s: %d clicks in the cycle, not one (%s)\n", what, count[line, buffer], onsets[line, buffer]; bad = 1; return -1 }
        return onsets[line, buffer] + 0
    }
    END {
        # Ardour rounds the quarter-note position it gives VST3 plug-ins to 1920 ticks.
        spread = 48000 * 60 / bpm / 1920 / 2 + 1
        if (tempo[1] + 0 != bpm + 0 || tempo[2] + 0 != bpm + 0) { printf "FAIL the captures ran at %s and %s BPM, not %s\n", tempo[1], tempo[2], bpm; exit 1 }
        if (linked[2] !~ / 2=Metronome( |$)/) { printf "FAIL the follower is not linked (links:%s)\n", linked[2]; exit 1 }
        if (count[2, 1] + 0 != 0) { printf "FAIL the follower heard clicks on its own input (%s)\n", onsets[2, 1]; exit 1 }
        own = only(1, 1, "the metronome track'"'"'s own picture")
        seen = only(2, 2, "the follower'"'"'s linked layer")
        n = split(clicks[1], landed, " ")
        if (n < 4) { printf "FAIL only %d clicks captured on the metronome track\n", n; bad = 1 }
        if (bad) exit 1
        far = 0
        for (i = 1; i <= n; ++i) { d = landed[i] - seen; if (d < 0) d = -d; if (d > far) far = d }
        printf "%d clicks on the metronome track, at most %d samples from where the linked layer shows them (%d); its own picture: %d (allowed: %.1f)\n", n, far, seen, own, 2 * spread
        if (own - seen > spread || seen - own > spread) { print "FAIL the linked layer shows the click elsewhere than the metronome track"; exit 1 }
        if (far > 2 * spread) { print "FAIL the clicks landed at different places in the linked layer"; exit 1 }
        print "ok   the linked layer shows every click where the metronome track does"
    }'
