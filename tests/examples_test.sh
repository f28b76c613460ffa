#!/usr/bin/env bash
# Installs the kit into a scratch prefix and builds and runs examples/ against
# that install alone: render_check with a plain cc line and pkg-config, both
# examples with CMake (pkg-config and find_package(Diagonal)). Nothing points
# into the build tree; the data set is made by the installed generators.
# Usage: examples_test.sh BUILD_DIR SOURCE_DIR CXX_FLAGS
set -euo pipefail
build=$1 src=$2
if [[ ${3:-} == *-fsanitize* ]]; then
    echo "skipped: a sanitizer build's library needs the sanitizer's runtime in every program that links it"
    exit 77
fi
for tool in cc pkg-config; do
    command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(dirname "$(find "$prefix" -name diagonal.pc)")
# The scratch prefix's diagonal.pc (libpng's and zlib's are the system's).
export PKG_CONFIG_PATH="$pc" LD_LIBRARY_PATH=""
[ "$(pkg-config --variable=pcfiledir diagonal)" = "$pc" ] ||
    { echo "pkg-config finds another diagonal.pc: $(pkg-config --variable=pcfiledir diagonal)"; exit 1; }
mkdir "$tmp/set"
(cd "$tmp/set" && "$prefix/bin/tilebake" >/dev/null && "$prefix/bin/gridbake" >/dev/null &&
    "$prefix/bin/huebake" >/dev/null)

expect() { # status expected-text-in-output command...
    local status=$1 text=$2 got=0
    shift 2
    "$@" >"$tmp/out" 2>&1 || got=$?
    if [ "$got" != "$status" ] || ! grep -qF -- "$text" "$tmp/out"; then
        echo "$* gave status $got (not $status) and printed:"
        cat "$tmp/out"
        echo "(expected a line with: $text)"
        exit 1
    fi
}

# shellcheck disable=SC2046 # pkg-config's words are the flags
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$tmp/render_check" "$src/examples/render_check.c" \
    $(pkg-config --cflags --libs diagonal)
LD_LIBRARY_PATH="$(pkg-config --variable=libdir diagonal)" \
    expect 0 "frame: 320 x 200 at (0, 0): identical" "$tmp/render_check" "$tmp/set"

cmake -S "$src/examples" -B "$tmp/examples" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_BUILD_TYPE=Release >"$tmp/configure.log" 2>&1 ||
    { cat "$tmp/configure.log"; exit 1; }
cmake --build "$tmp/examples" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; exit 1; }
if grep -rqF "$build" "$tmp/examples/CMakeCache.txt"; then
    echo "the examples' build refers to the build tree $build"
    exit 1
fi
for program in render_check renderer_test; do
    # Read whole first: grep -q stopping early would end ldd by SIGPIPE.
    libraries=$(ldd "$tmp/examples/$program")
    grep -qF "libdiagonal.so.1 => $prefix/lib/libdiagonal.so.1" <<<"$libraries" ||
        { echo "$program does not load libdiagonal from the prefix:"; echo "$libraries"; exit 1; }
done
expect 0 "frame: 320 x 200 at (0, 0): identical" "$tmp/examples/render_check" "$tmp/set"
expect 1 "diagnosis: mirrored: draws each tile left to right reversed" \
    "$tmp/examples/render_check" --mirrored "$tmp/set"
export DIAGONAL_DATASET="$tmp/set"
expect 0 "[  PASSED  ] 1 test." "$tmp/examples/renderer_test"
# The mirrored renderer's test fails, with the report as its message.
expect 1 "diagnosis: mirrored: draws each tile left to right reversed" \
    "$tmp/examples/renderer_test" --gtest_also_run_disabled_tests --gtest_filter='*Mirrored*'
echo "both examples build and run against $prefix alone"
