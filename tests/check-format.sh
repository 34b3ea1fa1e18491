#!/usr/bin/env bash
# The product's code, its benchmarks and tools follow the root .clang-format: lists every file
# that clang-format would change, and fails if there is one.
set -u
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'source/*.cpp' 'source/*.h' 'bench/*.cpp' 'tools/*.cpp' 'tools/*.h' 2>/dev/null \
                     || find source bench tools -name '*.cpp' -o -name '*.h')
[ ${#files[@]} -gt 0 ] || { echo "no files to check"; exit 1; }
clang-format --dry-run --Werror "${files[@]}" && echo "${#files[@]} files follow .clang-format"
