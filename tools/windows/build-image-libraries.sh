#!/usr/bin/env bash
# Builds libpng and libjpeg-turbo as static Windows x86-64 libraries from Debian's own source
# packages, for the cross build's JUCE image loaders (Debian's JUCE uses the system libraries
# instead of the copies JUCE ships). zlib comes ready-made from libz-mingw-w64-dev.
#
#   build-image-libraries.sh WORK_DIR
#
# Everything lands in WORK_DIR: a private apt configuration with a deb-src entry of its own
# (the system's sources and lists are left alone), the source packages, their build trees and
# the installed libraries in WORK_DIR/prefix. Does nothing when the libraries are already there.
set -euo pipefail

work=$(mkdir -p "$1" && cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
toolchain="$here/../../cmake/mingw-w64-x86_64.cmake"
prefix="$work/prefix"

if [ -f "$prefix/lib/libpng16.a" ] && [ -f "$prefix/include/jpegint.h" ]; then
    exit 0
fi

# --- source packages ------------------------------------------------------------------------
# The deb-src entries mirror the system's own entries for Debian's archive (those signed with
# Debian's archive keyring, and the plain lines of sources.list); they live in a private apt
# configuration whose lists stay in WORK_DIR, so the system's sources and lists are not touched.
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources.list.d" "$work/sources"

: > "$apt_dir/sources.list"
if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb\(\s\)/deb-src\1/p' /etc/apt/sources.list > "$apt_dir/sources.list"
fi

: > "$apt_dir/sources.list.d/debian.sources"
for sources in /etc/apt/sources.list.d/*.sources; do
    [ -f "$sources" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /debian-archive-keyring/ && /(^|\n)Types:[^\n]*deb([ \n]|$)/ && !/(^|\n)Enabled: *no/ {
             sub (/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); print }' "$sources" >> "$apt_dir/sources.list.d/debian.sources"
done

apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
    -o "APT::Sandbox::User=root"
)

# A mirror without some source index still serves the others: what counts is whether the
# packages' sources are found below.
if [ ! -f "$apt_dir/updated" ]; then
    apt-get "${apt_options[@]}" -qq update > "$work/apt-update.log" 2>&1 || cat "$work/apt-update.log" >&2
    touch "$apt_dir/updated"
fi

# Unpacks the newest version of a source package that the mirror can deliver (a security
# update's sources sometimes reach the index before the pool) and prints its folder.
unpack_source() {
    local package=$1 version folder
    folder=$(find "$work/sources" -maxdepth 1 -type d -name "$package-*" | head -n 1)
    if [ -z "$folder" ]; then
        for version in $(apt-cache "${apt_options[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -rV | uniq); do
            (cd "$work/sources" && apt-get "${apt_options[@]}" -qq source "$package=$version" >> "$work/apt-source.log" 2>&1) && break
            echo "$package $version could not be fetched, trying an older version" >&2
        done
        folder=$(find "$work/sources" -maxdepth 1 -type d -name "$package-*" | head -n 1)
    fi
    [ -n "$folder" ] || { echo "no source of $package could be fetched" >&2; return 1; }
    echo "$folder"
}

libpng_source=$(unpack_source libpng1.6)
libjpeg_source=$(unpack_source libjpeg-turbo)

# --- builds ---------------------------------------------------------------------------------
cross_cmake() {
    local name=$1 source=$2
    shift 2
    cmake -S "$source" -B "$work/build-$name" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
        "$@" > "$work/configure-$name.log" 2>&1
    cmake --build "$work/build-$name" -j2 > "$work/build-$name.log" 2>&1
    cmake --install "$work/build-$name" > "$work/install-$name.log" 2>&1
}

mingw_lib=/usr/x86_64-w64-mingw32/lib

cross_cmake libpng "$libpng_source" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON \
    -DZLIB_LIBRARY="$mingw_lib/libz.a" -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include

# Without nasm the SIMD paths are left out; the editor decodes no JPEG on its hot path.
cross_cmake libjpeg "$libjpeg_source" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -Wno-dev \
    -DCMAKE_INSTALL_LIBDIR="$prefix/lib" -DCMAKE_INSTALL_INCLUDEDIR="$prefix/include"
# Debian's libjpeg-dev ships the library's private declarations too, and JUCE's loader reads them.
cp "$libjpeg_source/jpegint.h" "$prefix/include/"
# The Windows jconfig.h leaves out its `boolean` (unsigned char) once rpcndr.h has declared the
# same type globally. JUCE includes jpeglib.h inside a namespace of its own, after windows.h,
# and needs the type declared there: declare it always (same type, so the ABI is unchanged).
perl -0pi -e 's/#ifndef __RPCNDR_H__[^\n]*\n(typedef unsigned char boolean;)\n#endif/$1/' "$prefix/include/jconfig.h"
grep -q '^typedef unsigned char boolean;' "$prefix/include/jconfig.h"

test -f "$prefix/lib/libpng16.a" && test -f "$prefix/lib/libjpeg.a" && test -f "$prefix/include/jpegint.h"
