#!/usr/bin/env bash
# Installs what the project needs, then builds and runs the whole test suite through CTest:
# the plain build with every format, real hosts and the real-time guard, then the same tests
# under AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer; last,
# Ardour sessions that watch the LV2 and VST3 captures stay tempo-locked, and a linked layer
# shows another track's clicks where that track's own picture does.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh

jobs=$(nproc)
export ASAN_OPTIONS=abort_on_error=1
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/sanitizers/ubsan.supp"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# Tests that open windows get a virtual display when there is no real one.
run_ctest() {
    if [ -z "${DISPLAY:-}" ]; then
        xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir "$1" --output-on-failure --no-tests=error -j"$jobs"
    else
        ctest --test-dir "$1" --output-on-failure --no-tests=error -j"$jobs"
    fi
}

# Each phase says how long it took, for the build and test figures in the README.
phase_started=$SECONDS
phase_done() {
    echo "== $1: $((SECONDS - phase_started)) s"
    phase_started=$SECONDS
}

configure_and_build() { # $1 build folder, then CMake options
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALMIRON_WARNINGS_AS_ERRORS=ON "$@"
    cmake --build "$dir" -j"$jobs"
    phase_done "build $dir"
}

configure_and_build build
configure_and_build build-asan -DKALMIRON_SANITIZERS=address,undefined \
    -DKALMIRON_PLUGIN=OFF -DKALMIRON_TOOLS=OFF -DKALMIRON_BENCHMARKS=OFF
configure_and_build build-tsan -DKALMIRON_SANITIZERS=thread \
    -DKALMIRON_PLUGIN=OFF -DKALMIRON_TOOLS=OFF -DKALMIRON_BENCHMARKS=OFF

# A test build whose plug-in records where its clicks land, for sessions in a real DAW.
configure_and_build build-probe -DKALMIRON_CAPTURE_PROBE=ON -DKALMIRON_TOOLS=OFF -DKALMIRON_BENCHMARKS=OFF

status=0
for dir in build-asan build-tsan build-probe build; do
    echo "== tests in $dir"
    run_ctest "$dir" || status=1
    phase_done "tests in $dir"
done
exit $status
