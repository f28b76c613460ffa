#!/usr/bin/env bash
# The committed reference frames, fault gallery and its table are what the
# programs make today, byte for byte; bakediff finds the references identical
# and names every gallery picture, at the data set and position its table row
# gives, as exactly its own fault and the equal causes that row lists; no two
# pictures are the same.
# Usage: gallery_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tools=("$build/bin/tilebake" "$build/bin/gridbake" "$build/bin/huebake")
bash "$src/cmake/make-gallery.sh" "${tools[@]}" "$build/tools/diagonal_gallery" "$work/made"
status=0
fail() { echo "FAIL: $*"; status=1; }

committed=$(cd "$src/docs" && ls Diagonal-frame-*.png faults/*.png faults/README.md motion/*.png)
made=$(cd "$work/made" && ls Diagonal-frame-*.png faults/*.png faults/README.md motion/*.png)
[ "$committed" = "$made" ] || fail "docs/ holds other pictures than the gallery makes:
committed: $committed
made:      $made
(cmake --build BUILD --target gallery writes them)"
for f in $made; do
    cmp -s "$src/docs/$f" "$work/made/$f" || fail "docs/$f differs from the one made now"
done
[ -z "$(cd "$src/docs" && md5sum faults/*.png Diagonal-frame-*.png |
    cut -d' ' -f1 | sort | uniq -d)" ] || fail "two gallery pictures are the same"

bash "$src/cmake/gallery-datasets.sh" "${tools[@]}" "$work/sets"
cd "$work"
for pair in 1 2; do
    shot="$src/docs/Diagonal-frame-$pair.png"
    if out=$("$build/bin/bakediff" -d sets/default "$shot" "@$pair"); then
        [ "$(echo "$out" | head -n 1)" = "$shot: 320 x 200 at $( [ $pair = 1 ] && echo '(0, 0)' || echo '(336, 224)'): identical" ] ||
            fail "reference $pair: $out"
    else
        fail "reference $pair is not identical to the frame at @$pair: $out"
    fi
done
# Table rows: | ![NAME](NAME.png) | `NAME` | meaning | SET | X,Y | `ALSO`, ... |
rows=$(grep '^| !\[' "$src/docs/faults/README.md")
[ "$(echo "$rows" | wc -l)" = "$(find "$src/docs/faults" -name '*.png' | wc -l)" ] ||
    fail "the gallery table does not have one row a picture"
while IFS='|' read -r _ _ name _ set pos also _; do
    name=$(echo "$name" | tr -d ' `') set=$(echo "$set" | tr -d ' ') pos=$(echo "$pos" | tr -d ' ')
    shot="$src/docs/faults/$name.png"
    [ -f "$shot" ] || { fail "$name: no picture $shot"; continue; }
    set +e
    out=$("$build/bin/bakediff" -d "sets/$set" -o diff.png "$shot" "$pos")
    code=$?
    set -e
    [ $code = 1 ] || fail "$name: bakediff status $code, not 1"
    want=$( (echo "$name"; echo "$also" | tr -d ' `' | tr ',' '\n') | grep . | sort)
    got=$(echo "$out" | grep '^diagnosis: ' | cut -d: -f2 | tr -d ' ' | sort)
    [ "$got" = "$want" ] || fail "$name at $set $pos is diagnosed as '${got//$'\n'/, }', not '${want//$'\n'/, }':
$out"
done <<<"$rows"
[ $status = 0 ] && echo "the gallery and the references are as committed and diagnosed as their own"
exit $status
