#!/usr/bin/env bash
# Two of our headless VST 2 hosts in two processes, each paced in real time over the same
# session at the same tempo: one plays the hat track (off-beats) alone and publishes it as
# "track 3", the other links its layer 1, which shows its main input (the kick, on the beats),
# to that name. They find each other through a links segment of this test's own. The receiver
# checks that its linked layer shows the hats where its own picture of the hat track (input 3)
# does; this script, that it shows them where the publisher's own picture does.
# Usage: vst2-links-across-processes.sh HOST PLUGIN
set -u
host=${1:?host} plugin=${2:?plugin}
work=$(mktemp -d)
export KALMIRON_LINKS_SEGMENT="/kalmiron-test-vst2-links-$$"
# POSIX shared memory shows as files in /dev/shm on Linux.
trap 'rm -rf "$work"; rm -f "/dev/shm$KALMIRON_LINKS_SEGMENT"' EXIT

session=(--bpm 120 --pace realtime)
"$host" "$plugin" "${session[@]}" --seconds 5 --publish-track 3 >"$work/source.txt" 2>&1 &
publisher=$!
"$host" "$plugin" "${session[@]}" --seconds 3 --remote-link-track 3 --link-layer 0 >"$work/receiver.txt" 2>&1
receiver_status=$?
wait "$publisher"
publisher_status=$?

echo "== publisher (exit $publisher_status)"; cat "$work/source.txt"
echo "== receiver (exit $receiver_status)"; cat "$work/receiver.txt"
[ "$publisher_status" -eq 0 ] && [ "$receiver_status" -eq 0 ] || { echo "FAIL a host's checks"; exit 1; }

own=$(sed -n 's/^onsets: own input 1 at//p' "$work/source.txt")
linked=$(sed -n 's/^onsets: linked input 1 at//p' "$work/receiver.txt")
echo "publisher's own picture:${own:- (none)}; receiver's linked layer:${linked:- (none)}"
awk -v own="$own" -v linked="$linked" 'BEGIN {
    n = split(own, a, " "); m = split(linked, b, " ")
    if (n == 0 || n != m) { print "FAIL not the same clicks"; exit 1 }
    for (i = 1; i <= n; ++i) if (a[i] - b[i] > 1 || b[i] - a[i] > 1) { print "FAIL a click elsewhere"; exit 1 }
    print "ok   the linked layer shows the clicks where the publisher'"'"'s own picture does"
}'
