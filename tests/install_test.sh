#!/usr/bin/env bash
# Installs the build into a staging prefix and runs the installed programs
# from there, in a directory of their own.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR OUTPUT_NAME...   (the files bakeview writes)
set -euo pipefail
build=$1 src=$2
shift 2
outputs=("$@")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
stage="$tmp/stage"
cmake --install "$build" --prefix "$stage" >/dev/null

for p in tilebake gridbake huebake bakeview bakeframe bakediff bakesuite bakescroll; do
    [ -x "$stage/bin/$p" ] || { echo "not installed: bin/$p"; exit 1; }
    [ -f "$stage/share/man/man1/$p.1" ] || { echo "not installed: share/man/man1/$p.1"; exit 1; }
done
[ -f "$stage/share/diagonal/tiled/diagonal.js" ] ||
    { echo "not installed: share/diagonal/tiled/diagonal.js"; exit 1; }
# The README with the pictures it links to: the reference frames and the gallery.
doc="$stage/share/doc/diagonal"
cmp "$src/README.md" "$doc/README.md" || { echo "not installed: share/doc/diagonal/README.md"; exit 1; }
pictures=$(cd "$src" && find docs -name '*.png' | sort)
[ -n "$pictures" ] || { echo "no pictures found in $src/docs"; exit 1; }
for f in $pictures; do
    cmp "$src/$f" "$doc/$f" || { echo "not installed: share/doc/diagonal/$f"; exit 1; }
done
grep -o '](docs/[^)]*)' "$doc/README.md" | sed 's/^](//; s/)$//' | while read -r link; do
    [ -f "$doc/$link" ] || { echo "the installed README links to $link, which is not installed"; exit 1; }
done
man -M "$stage/share/man" -w gridbake >/dev/null || { echo "man does not find gridbake"; exit 1; }
# The DOS program, when nasm was there to assemble it.
if [ -f "$build/bin/BAKEVGA.COM" ]; then
    cmp "$build/bin/BAKEVGA.COM" "$stage/share/diagonal/dos/BAKEVGA.COM" ||
        { echo "not installed: share/diagonal/dos/BAKEVGA.COM"; exit 1; }
    [ ! -e "$stage/share/diagonal/dos/BADPLANE.COM" ] || { echo "the broken build was installed"; exit 1; }
fi

mkdir "$tmp/run" && cd "$tmp/run"
expect_output() { # expected-bytes command...
    local expected=$1
    shift
    "$@" >out || { echo "$* failed with status $?"; exit 1; }
    printf '%b' "$expected" | cmp - out || { echo "unexpected output of $*"; exit 1; }
}
expect_output 'Width = 3\nSquare 0\rSquare 1\rSquare 2\rAll done!     \n' "$stage/bin/tilebake" 3
expect_output 'Width = 3\nHeight = 1\nMap row 0\rAll done!    \n' "$stage/bin/gridbake" 3 1
"$stage/bin/huebake" >/dev/null
printf 'Diagonal\0\x1a\xff\xff\x03\0\x01\0\x03\0\0\0\0\0\0\0\0\0\x03\0\x01\0\x64\0\0\x01\x02' |
    cmp - Diagonal.MAP || { echo "installed gridbake wrote a different map"; exit 1; }
[[ "$(stat -c %s DIAGONAL.TIL)" = 768 && "$(stat -c %s Diagonal.PAL)" = 768 ]] ||
    { echo "installed generators wrote the wrong sizes"; exit 1; }
"$stage/bin/bakeview" >/dev/null
for output in "${outputs[@]}"; do
    [ -s "$output" ] || { echo "installed bakeview wrote no $output"; exit 1; }
done
# The 3 x 1 map's first 20 view pixels at (0, 0): tile 0's row 0 (roles
# 1 1 1 1 1 then eleven 0s; role 1 of tile 0 of 3 is index 2, role 0 index 0),
# then the first four of tile 1's row 0 (role 1 of tile 1 is index 0).
"$stage/bin/bakeframe" -s 20x1 -f linear -o - 0,0 >frame 2>line ||
    { echo "installed bakeframe failed with status $?"; cat line; exit 1; }
printf '\x02\x02\x02\x02\x02\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' | cmp - frame ||
    { echo "installed bakeframe drew a different frame"; exit 1; }
printf 'standard output: 20 x 1 frame at (0, 0), linear\n' | cmp - line ||
    { echo "unexpected message of installed bakeframe"; cat line; exit 1; }
echo "installed programs work from $stage"
