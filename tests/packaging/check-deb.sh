#!/usr/bin/env bash
# Checks the Debian package as a user meets it: its control fields and file list, then installs
# it with dpkg, lets Ardour and lilv find the plug-ins in their own search paths (no path given)
# and scans them there, removes the package and checks that nothing of it is left.
# Usage: check-deb.sh PACKAGE.deb VERSION LV2-URI
# It installs into /usr/lib: as root (or with sudo), one at a time, on a machine where no
# KALMIRON is installed; the package is removed again whatever the outcome.
set -u
deb=${1:?package} version=${2:?version} uri=${3:?LV2 URI}
here=$(cd "$(dirname "$0")" && pwd)
check_host="$here/../hosts/check-host.sh"
ardour=/usr/lib/ardour7
work=$(mktemp -d)
installed=0
[ "$(id -u)" -eq 0 ] && sudo="" || sudo="sudo -n"

cleanup() {
    [ "$installed" -eq 1 ] && $sudo dpkg -P kalmiron >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

failures=0
pass() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
check() { # check WHAT COMMAND...
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
host_check() { # host_check WHAT check-host.sh-ARGUMENTS...: the host's whole output on failure
    local what=$1
    shift
    if "$check_host" "$@" >"$work/host.txt" 2>&1; then
        grep -E '^(ok|FAIL)' "$work/host.txt"
        pass "$what"
    else
        cat "$work/host.txt"
        fail "$what"
    fi
}
# dpkg's state of the package: "ii" installed, "rc" removed with its record kept (CPack's
# post-removal script runs ldconfig, so dpkg keeps it for a purge), "un" or nothing when gone.
state() { dpkg-query -W -f='${db:Status-Abbrev}' kalmiron 2>/dev/null | tr -d ' '; }

files=(
    /usr/lib/lv2/KALMIRON.lv2/dsp.ttl
    /usr/lib/lv2/KALMIRON.lv2/libKALMIRON.so
    /usr/lib/lv2/KALMIRON.lv2/manifest.ttl
    /usr/lib/lv2/KALMIRON.lv2/ui.ttl
    /usr/lib/lxvst/KALMIRON.so
    /usr/lib/vst3/KALMIRON.vst3/Contents/x86_64-linux/KALMIRON.so
    /usr/share/doc/kalmiron/copyright
)
binaries=(/usr/lib/lxvst/KALMIRON.so /usr/lib/vst3/KALMIRON.vst3/Contents/x86_64-linux/KALMIRON.so
          /usr/lib/lv2/KALMIRON.lv2/libKALMIRON.so)
# Everything the package may create, and whether each was there before it.
places=(/usr/lib/lxvst /usr/lib/vst3 /usr/lib/lv2 /usr/lib/vst3/KALMIRON.vst3 /usr/lib/lv2/KALMIRON.lv2
        /usr/share/doc/kalmiron "${files[@]}")

# --- the package file ------------------------------------------------------------------------
[ -f "$deb" ] || { echo "FAIL no package at $deb"; exit 1; }
echo "== $(basename "$deb")"
dpkg-deb --info "$deb" | sed -n '/^ [A-Z]/p'
field() { dpkg-deb --field "$deb" "$1"; }
check "named kalmiron_${version}_amd64.deb" test "$(basename "$deb")" = "kalmiron_${version}_amd64.deb"
check "package kalmiron" test "$(field Package)" = kalmiron
check "version $version" test "$(field Version)" = "$version"
check "architecture amd64" test "$(field Architecture)" = amd64
check "section sound" test "$(field Section)" = sound
check "a maintainer" test -n "$(field Maintainer)"
check "a summary and a long description" test "$(field Description | wc -l)" -ge 3

dpkg-deb --contents "$deb" | tee "$work/contents.txt"
# The listing's last column is the path, "./usr/..."; directories end in a slash.
awk '{ print substr($NF, 2) }' "$work/contents.txt" | grep -v '/$' | sort >"$work/listed.txt"
printf '%s\n' "${files[@]}" | sort >"$work/expected.txt"
check "holds exactly the three plug-ins and the copyright file" diff "$work/expected.txt" "$work/listed.txt"
stray_dirs=$(awk '{ print substr($NF, 2) }' "$work/contents.txt" | grep '/$' |
             while read -r dir; do grep -q "^$dir" "$work/expected.txt" || echo "$dir"; done)
check "no directory without a file of its own" test -z "$stray_dirs"

dpkg-deb -x "$deb" "$work/root"
for binary in "${binaries[@]}"; do
    description=$(file -b "$work/root$binary")
    check "$binary: a stripped x86-64 shared object" \
        grep -qE '^ELF 64-bit LSB shared object, x86-64.*, stripped$' <<< "$description"
done

# The dependencies are what dpkg-shlibdeps computes from the binaries, none written by hand.
mkdir -p "$work/shlibdeps/debian" && touch "$work/shlibdeps/debian/control"
computed=$(cd "$work/shlibdeps" && dpkg-shlibdeps -O "${binaries[@]/#/$work/root}" 2>/dev/null |
           sed -n 's/^shlibs:Depends=//p')
echo "Depends: $(field Depends)"
check "depends on what dpkg-shlibdeps finds in the binaries" \
    test -n "$computed" -a "$computed" = "$(field Depends)"

# --- installed -------------------------------------------------------------------------------
case $(state) in
    ""|un|pn|rc) ;;
    *) fail "kalmiron is on this machine already ($(state)): not touched"; exit 1 ;;
esac
: >"$work/before.txt"
: >"$work/after.txt"
for place in "${places[@]}"; do
    [ -e "$place" ] && echo "present before: $place" >>"$work/before.txt"
done
for place in "${files[@]}"; do
    [ -e "$place" ] && { fail "$place exists before the package is installed: not touched"; exit 1; }
done

echo "== dpkg -i"
if $sudo dpkg -i "$deb" >"$work/install.txt" 2>&1; then
    installed=1
    pass "dpkg -i installs the package"
else
    installed=1   # whatever dpkg got to unpack goes again
    cat "$work/install.txt"
    fail "dpkg -i installs the package"
    exit 1
fi
check "dpkg has kalmiron $version installed" \
    test "$(dpkg-query -W -f='${Status} ${Version}' kalmiron)" = "install ok installed $version"
for place in "${files[@]}"; do
    check "installed: $place" test -f "$place"
done

# The hosts' default search paths, without the user's own plug-in folders (~/.lv2 may hold a
# KALMIRON of its own): an empty home.
mkdir -p "$work/home"
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
unset LV2_PATH

# lilv on its default search path, Ardour's scanners on the installed plug-ins.
echo "== lv2info (no LV2_PATH)"
host_check "lilv finds the LV2 plug-in in /usr/lib/lv2" lv2info-installed /usr/lib/lv2/KALMIRON.lv2 "$uri"
echo "== Ardour's VST 2 scanner"
host_check "Ardour's VST 2 scanner reads /usr/lib/lxvst/KALMIRON.so" ardour-vst2 /usr/lib/lxvst/KALMIRON.so
echo "== Ardour's VST3 scanner"
host_check "Ardour's VST3 scanner reads /usr/lib/vst3/KALMIRON.vst3" ardour-vst3 /usr/lib/vst3/KALMIRON.vst3

# Ardour itself, with its default configuration: after a scan (as its plug-in manager starts
# one), it offers the plug-ins from its own search paths to a session.
echo "== Ardour's plug-in list"
LD_LIBRARY_PATH=$ardour timeout 120 "$ardour/ardour-vst-scanner" -f /usr/lib/lxvst/KALMIRON.so >/dev/null 2>&1
LD_LIBRARY_PATH=$ardour timeout 120 "$ardour/ardour-vst3-scanner" -f /usr/lib/vst3/KALMIRON.vst3 >/dev/null 2>&1
timeout 300 ardour7-lua "$here/../hosts/ardour-list-plugins.lua" "$work/session" >"$work/ardour.txt" 2>&1
grep '^PLUGIN [^|]*|KALMIRON|' "$work/ardour.txt" | tee "$work/ours.txt"
check "Ardour lists the LV2 plug-in as an analyser" \
    grep -qE "^PLUGIN LV2\\|KALMIRON\\|$uri\\|[^|]*\\|Analyser Plugin\$" "$work/ours.txt"
check "Ardour lists the VST 2 plug-in from /usr/lib/lxvst" \
    grep -qE '^PLUGIN LXVST\|KALMIRON\|[0-9]+\|/usr/lib/lxvst/KALMIRON.so\|Effect$' "$work/ours.txt"
check "Ardour lists the VST3 plug-in from /usr/lib/vst3 as Fx|Analyzer" \
    grep -qE '^PLUGIN VST3\|KALMIRON\|[0-9A-F]+\|/usr/lib/vst3/KALMIRON.vst3/Contents/x86_64-linux/KALMIRON.so\|Fx\|Analyzer$' "$work/ours.txt"
check "Ardour lists each format once" test "$(wc -l <"$work/ours.txt")" -eq 3

# --- removed ---------------------------------------------------------------------------------
echo "== dpkg -r"
if $sudo dpkg -r kalmiron >"$work/remove.txt" 2>&1; then
    installed=0
    pass "dpkg -r removes the package"
else
    cat "$work/remove.txt"
    fail "dpkg -r removes the package"
fi
check "dpkg has kalmiron removed" test -z "$(state | grep -vxE 'rc|un')"
check "dpkg says nothing about files it could not remove" test -z "$(grep -i warning "$work/remove.txt")"
for place in "${places[@]}"; do
    [ -e "$place" ] && echo "present before: $place" >>"$work/after.txt"
done
check "nothing of the package left: the same places exist as before it" \
    diff "$work/before.txt" "$work/after.txt"
$sudo dpkg -P kalmiron >/dev/null 2>&1
check "dpkg -P leaves no record of kalmiron" test -z "$(state | grep -vx un)"

exit $((failures > 0))
