#!/usr/bin/env bash
# Makes the Debian package and the .tar.gz with cpack and checks that both
# hold the six programs, their manual pages, the Tiled extension, the README
# with the reference frames and the gallery, and the DOS program when it was
# built.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; exit 1; }
deb=$(ls "$tmp"/*.deb)
tgz=$(ls "$tmp"/*.tar.gz)

info=$(dpkg-deb --info "$deb")
contents=$(dpkg-deb --contents "$deb" | awk '{ print $NF }')
listing=$(tar -tzf "$tgz")
grep -q '^ Package: diagonal$' <<<"$info" || { echo "package name missing:"; echo "$info"; exit 1; }
grep -q '^ Depends: .*libpng' <<<"$info" || { echo "no dependency on libpng:"; echo "$info"; exit 1; }
for p in tilebake gridbake huebake bakeview bakeframe bakediff bakescroll; do
    for f in "usr/bin/$p" "usr/share/man/man1/$p.1"; do
        grep -qx "\./$f" <<<"$contents" || { echo "$deb lacks $f"; echo "$contents"; exit 1; }
    done
    for f in "bin/$p" "share/man/man1/$p.1"; do
        grep -q "/$f\$" <<<"$listing" || { echo "$tgz lacks $f"; echo "$listing"; exit 1; }
    done
done
if [ -f "$build/bin/BAKEVGA.COM" ]; then
    grep -qx './usr/share/diagonal/dos/BAKEVGA.COM' <<<"$contents" ||
        { echo "$deb lacks usr/share/diagonal/dos/BAKEVGA.COM"; exit 1; }
    grep -q '/share/diagonal/dos/BAKEVGA.COM$' <<<"$listing" ||
        { echo "$tgz lacks share/diagonal/dos/BAKEVGA.COM"; exit 1; }
fi
for f in README.md docs/Diagonal-frame-1.png docs/Diagonal-frame-2.png docs/faults/mirrored.png; do
    grep -qx "\./usr/share/doc/diagonal/$f" <<<"$contents" || { echo "$deb lacks usr/share/doc/diagonal/$f"; exit 1; }
    grep -q "/share/doc/diagonal/$f\$" <<<"$listing" || { echo "$tgz lacks share/doc/diagonal/$f"; exit 1; }
done
grep -qx "\./usr/share/diagonal/tiled/diagonal.js" <<<"$contents" ||
    { echo "$deb lacks the Tiled extension"; echo "$contents"; exit 1; }
grep -q "/share/diagonal/tiled/diagonal.js\$" <<<"$listing" ||
    { echo "$tgz lacks the Tiled extension"; echo "$listing"; exit 1; }
echo "$(basename "$deb") and $(basename "$tgz") hold the six programs, their pages, the README and its pictures and the Tiled extension"
