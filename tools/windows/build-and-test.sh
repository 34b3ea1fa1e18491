#!/usr/bin/env bash
# The Windows x86-64 build from a clean clone, and its checks:
#   1. installs the Debian packages it needs (only those missing),
#   2. builds static libpng and libjpeg for mingw from Debian's source packages,
#   3. cross-builds KALMIRON.dll (VST 2), KALMIRON.vst3 and the Windows test hosts,
#   4. checks the DLLs' exports and imports with objdump,
#   5. runs both test hosts under Wine on a virtual display,
#   6. when every check passed, packs KALMIRON-<version>-win64.zip (CPack, in the plug-in's
#      build tree under packages/) from exactly those files, and checks the archive.
# Prints one line per check and closes with "N passed, M failed"; exits non-zero on any failure.
#
#   tools/windows/build-and-test.sh [BUILD_DIR]      (default: build-windows in the work tree)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)

passed=0
failed=0

check() {  # check NAME COMMAND...: runs the command, counts and reports the outcome
    local name=$1
    shift
    if "$@"; then
        echo "PASS windows: $name"
        passed=$((passed + 1))
    else
        echo "FAIL windows: $name"
        failed=$((failed + 1))
    fi
}

finish() {
    echo "$passed passed, $failed failed"
    exit $((failed == 0 ? 0 : 1))
}

# --- 1. packages -----------------------------------------------------------------------------
packages=(
    cmake ninja-build perl dpkg-dev
    juce-modules-source fst-dev
    mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
    wine64 xvfb xauth unzip
    # fonts for the editor's text under Wine; Liberation Sans stands in for Arial
    fonts-wine fonts-liberation2
)
"$root/scripts/install-dependencies.sh" "${packages[@]}" > "$build/apt-install.log"

# --- 2. + 3. builds --------------------------------------------------------------------------
started=$SECONDS
"$root/tools/windows/build-image-libraries.sh" "$build/image-libraries"
echo "image libraries: $((SECONDS - started)) s"
started=$SECONDS

plugin_build="$build/plugin"
cmake -S "$root" -B "$plugin_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DKALMIRON_TESTS=OFF -DKALMIRON_BENCHMARKS=OFF -DKALMIRON_TOOLS=OFF \
    -DKALMIRON_IMAGE_LIBRARIES_DIR="$build/image-libraries/prefix" > "$build/configure.log"

if ! cmake --build "$plugin_build" -j2 > "$build/build.log" 2>&1; then
    grep -E 'error|FAILED' "$build/build.log" | head -n 40
    check "the cross build succeeds (see $build/build.log)" false
    finish
fi
check "the cross build succeeds" true
echo "cross build: $((SECONDS - started)) s"

artefacts="$plugin_build/Kalmiron_artefacts/Release"
vst2_dll="$artefacts/VST/KALMIRON.dll"
vst3_dll="$artefacts/VST3/KALMIRON.vst3/Contents/x86_64-win/KALMIRON.vst3"
hosts="$plugin_build/tools/windows"

check "KALMIRON.dll exists" test -f "$vst2_dll"
check "KALMIRON.vst3 exists in its bundle" test -f "$vst3_dll"
[ -f "$vst2_dll" ] && echo "KALMIRON.dll: $(stat -c %s "$vst2_dll") bytes"
[ -f "$vst3_dll" ] && echo "KALMIRON.vst3: $(stat -c %s "$vst3_dll") bytes"

# --- 4. exports and imports ------------------------------------------------------------------
objdump=x86_64-w64-mingw32-objdump

exports_of() {  # the names in the export table, one a line
    "$objdump" -p "$1" | awk '/\[Ordinal\/Name Pointer\] Table/ { table = 1; next } table && /^\t\[/ { print $NF; next } table { table = 0 }'
}

# The DLLs every Windows has; the C and C++ runtimes of mingw (libstdc++-6, libgcc_s_seh-1,
# libwinpthread-1) and zlib/libpng/libjpeg DLLs are not among them: they are linked in.
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|imm32|shlwapi|rpcrt4|winmm|ws2_32|wsock32|wininet|version|dxgi|opengl32|msvcrt|comctl32|uuid|dwmapi|setupapi|crypt32|secur32|bcrypt|d2d1|dwrite|usp10|api-ms-win-[a-z0-9-]+)\.dll$'

foreign_imports_of() {  # imported DLLs that are not Windows' own, one a line
    "$objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | grep -Ev "$system_dlls" || true
}

only_export_is() {  # only_export_is DLL NAME...: the export table holds exactly these names
    local dll=$1 actual expected
    shift
    actual=$(exports_of "$dll" | sort | tr '\n' ' ')
    expected=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    [ "$actual" = "$expected" ] || { echo "  exports: $actual"; return 1; }
}

imports_only_system_dlls() {
    local foreign
    foreign=$(foreign_imports_of "$1")
    [ -z "$foreign" ] || { echo "  foreign imports: $foreign"; return 1; }
}

if [ -f "$vst2_dll" ]; then
    check "KALMIRON.dll exports VSTPluginMain and nothing else" only_export_is "$vst2_dll" VSTPluginMain
    check "KALMIRON.dll imports only Windows system DLLs" imports_only_system_dlls "$vst2_dll"
    echo "  imports: $("$objdump" -p "$vst2_dll" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')"
fi
if [ -f "$vst3_dll" ]; then
    check "KALMIRON.vst3 exports the VST3 module entry points" only_export_is "$vst3_dll" GetPluginFactory InitDll ExitDll
    check "KALMIRON.vst3 imports only Windows system DLLs" imports_only_system_dlls "$vst3_dll"
fi

# --- 5. Wine ---------------------------------------------------------------------------------
wine=/usr/lib/wine/wine64
export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no .NET or browser engine installers in a new prefix
export WINEARCH=win64

started=$SECONDS
results="$build/wine-results.txt"

windows_path() {  # a new prefix maps drive Z: to the root of the file system
    local path=${1//\//\\}
    printf 'Z:%s' "$path"
}

# One virtual display for the whole session: the prefix's set-up, both hosts, the server's end.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    set -u
    wine=$1 build=$2
    "$wine" wineboot --init > "$build/wineboot.log" 2>&1
    "$wine" "$3" "$4" "$5" 2>&1
    echo "EXIT vst2 $?"
    "$wine" "$6" "$7" "$8" 2>&1
    echo "EXIT vst3 $?"
    "$(dirname "$wine")/wineserver64" -k 2> /dev/null || true
' _ "$wine" "$build" \
    "$hosts/kalmiron_vst2_winhost.exe" "$(windows_path "$vst2_dll")" "$(windows_path "$build/vst2-editor.bmp")" \
    "$hosts/kalmiron_vst3_winhost.exe" "$(windows_path "$vst3_dll")" "$(windows_path "$build/vst3-editor.bmp")" \
    | tee "$results" | grep -v '^RESULT\|^EXIT' || true

echo "wine: $((SECONDS - started)) s"

for suite in vst2 vst3; do
    line=$(grep "^RESULT $suite " "$results" || true)
    if [ -z "$line" ]; then
        check "the $suite host runs to its end under Wine" false
        continue
    fi
    suite_passed=$(sed 's/.*passed=\([0-9]*\).*/\1/' <<< "$line")
    suite_failed=$(sed 's/.*failed=\([0-9]*\).*/\1/' <<< "$line")
    passed=$((passed + suite_passed))
    failed=$((failed + suite_failed))
    # Exit code 1 means failed checks, already counted; anything else is a crash on the way out.
    check "the $suite host ends without crashing" grep -q "^EXIT $suite $((suite_failed == 0 ? 0 : 1))$" "$results"
done

# --- 6. the archive --------------------------------------------------------------------------
# Only the files every check above passed go out; a failed run leaves no archive behind.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$plugin_build/CMakeCache.txt")
folder="KALMIRON-$version-win64"
archive="$plugin_build/packages/$folder.zip"
rm -f "$archive"
if [ "$failed" -eq 0 ]; then
    (cd "$plugin_build" && cpack --config CPackConfig.cmake) > "$build/cpack.log" 2>&1 || cat "$build/cpack.log"
    check "$folder.zip is packed" test -f "$archive"
fi

# in_archive_as PATH FILE: the archive holds PATH, byte for byte the file that was checked
in_archive_as() {
    unzip -p "$archive" "$folder/$1" | cmp -s - "$2"
}

# holds_exactly FILE...: the archive's files (folders aside) are these, in the folder $folder
holds_exactly() {
    local actual expected
    actual=$(unzip -Z1 "$archive" | grep -v '/$' | sort | tr '\n' ' ')
    expected=$(printf "$folder/%s\n" "$@" | sort | tr '\n' ' ')
    [ "$actual" = "$expected" ] || { echo "  files: $actual"; return 1; }
}

if [ -f "$archive" ]; then
    unzip -l "$archive"
    check "the archive holds the two plug-ins, a text on where each goes and the licence" \
        holds_exactly KALMIRON.dll KALMIRON.vst3/Contents/x86_64-win/KALMIRON.vst3 README.txt LICENSE.txt
    check "its KALMIRON.dll is the one checked under Wine" in_archive_as KALMIRON.dll "$vst2_dll"
    check "its KALMIRON.vst3 bundle holds the DLL checked under Wine" \
        in_archive_as KALMIRON.vst3/Contents/x86_64-win/KALMIRON.vst3 "$vst3_dll"
    echo "archive: $archive"
fi

finish
