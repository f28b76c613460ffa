#!/usr/bin/env bash
# The committed reference frames and fault gallery are what the programs make
# today, byte for byte, and bakediff names every gallery picture as exactly
# its own fault and finds the references identical.
# Usage: gallery_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$src/cmake/make-gallery.sh" "$build/bin/tilebake" "$build/bin/gridbake" \
    "$build/bin/huebake" "$build/bin/diagonal_gallery" "$work/made"
status=0
fail() { echo "FAIL: $*"; status=1; }

committed=$(cd "$src/docs" && ls Diagonal-frame-*.png faults/*.png)
made=$(cd "$work/made" && ls Diagonal-frame-*.png faults/*.png)
[ "$committed" = "$made" ] || fail "docs/ holds other pictures than the gallery makes:
committed: $committed
made:      $made
(cmake --build BUILD --target gallery writes them)"
for f in $made; do
    cmp -s "$src/docs/$f" "$work/made/$f" || fail "docs/$f differs from the one made now"
done

mkdir "$work/default" "$work/gallery"
(cd "$work/default" && "$build/bin/tilebake" && "$build/bin/gridbake" && "$build/bin/huebake") >/dev/null
(cd "$work/gallery" && "$build/bin/tilebake" && "$build/bin/gridbake" 40 25 && "$build/bin/huebake") >/dev/null
cd "$work"
for pair in 1 2; do
    shot="$src/docs/Diagonal-frame-$pair.png"
    if out=$("$build/bin/bakediff" -d default "$shot" "@$pair"); then
        [ "$(echo "$out" | head -n 1)" = "$shot: 320 x 200 at $( [ $pair = 1 ] && echo '(0, 0)' || echo '(336, 224)'): identical" ] ||
            fail "reference $pair: $out"
    else
        fail "reference $pair is not identical to the frame at @$pair: $out"
    fi
done
for shot in "$src"/docs/faults/*.png; do
    name=$(basename "$shot" .png)
    set +e
    out=$("$build/bin/bakediff" -d gallery -o diff.png "$shot" 480,300)
    code=$?
    set -e
    [ $code = 1 ] || fail "$name: bakediff status $code, not 1"
    diagnoses=$(echo "$out" | grep '^diagnosis: ' | cut -d: -f2 | tr -d ' ')
    [ "$diagnoses" = "$name" ] || fail "$name is diagnosed as '${diagnoses//$'\n'/, }':
$out"
done
[ $status = 0 ] && echo "the gallery and the references are as committed and diagnosed as their own"
exit $status
