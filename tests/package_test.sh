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
deb=$(ls "$tmp"/diagonal_*.deb)
dev=$(ls "$tmp"/libdiagonal-dev_*.deb)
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
# The shared library goes with the programs; what a renderer's tests build
# with goes into libdiagonal-dev, and the .tar.gz holds both.
for f in libdiagonal.so.1 libdiagonal.so.1.0.0; do
    grep -qx "\./usr/lib/$f" <<<"$(dpkg-deb --contents "$deb" | awk '{ print $6 }')" ||
        { echo "$deb lacks usr/lib/$f"; exit 1; }
done
grep -q '^shlibs$' <<<"$(dpkg-deb --info "$deb" | awk '{ print $NF }')" || { echo "$deb has no shlibs file"; exit 1; }
dev_info=$(dpkg-deb --info "$dev")
dev_contents=$(dpkg-deb --contents "$dev" | awk '{ print $6 }')
grep -q '^ Package: libdiagonal-dev$' <<<"$dev_info" || { echo "$dev_info"; exit 1; }
grep -q '^ Depends: diagonal (= ' <<<"$dev_info" || { echo "$dev does not depend on diagonal:"; echo "$dev_info"; exit 1; }
for f in include/diagonal/diagonal.h lib/libdiagonal.a lib/libdiagonal.so lib/pkgconfig/diagonal.pc \
        lib/cmake/Diagonal/DiagonalConfig.cmake lib/cmake/Diagonal/DiagonalConfigVersion.cmake \
        share/man/man3/diagonal.3; do
    grep -qx "\./usr/$f" <<<"$dev_contents" || { echo "$dev lacks usr/$f"; echo "$dev_contents"; exit 1; }
    grep -q "/$f\$" <<<"$listing" || { echo "$tgz lacks $f"; exit 1; }
done
if grep -q 'usr/lib/libdiagonal.so.1' <<<"$dev_contents" || grep -q 'usr/bin/' <<<"$dev_contents"; then
    echo "$dev holds what the programs' package has"; exit 1
fi
echo "$(basename "$deb"), $(basename "$dev") and $(basename "$tgz") hold the six programs, their pages, the README and its pictures and the Tiled extension"
