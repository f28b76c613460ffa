#!/usr/bin/env bash
# The data set in Tiled, run headless as a user would run it:
#   render    tmxrasterizer draws bakeview's Diagonal.tmx with exactly the RGB
#             of Diagonal-map.png;
#   roundtrip tiled --export-map through the extension reads the generators'
#             map and writes it back byte for byte, and bakeview takes it;
#   edit      a map with one cell changed in Tiled and saved through the
#             extension passes bakeview's checks and shows the change;
#   save      what the extension writes for given properties (each saved map
#             passing bakeview's checks), what it refuses to save, and saves
#             that fail;
#   damaged   every case of the table of damaged data sets (damaged_maps.txt)
#             refused on opening with its message, as bakeview refuses it.
# Skips (status 77) when Tiled is not installed.
# Usage: tiled_test.sh MODE EXTENSION TILEBAKE GRIDBAKE HUEBAKE BAKEVIEW PNG_RGB
set -euo pipefail
mode=$1 extension=$2 tilebake=$3 gridbake=$4 huebake=$5 bakeview=$6 png_rgb=$7
here=$(dirname "$0")
# shellcheck source=tests/damaged_maps.sh
. "$here/damaged_maps.sh"

for program in tiled tmxrasterizer; do
    command -v "$program" >/dev/null || {
        echo "SKIP: $program is not installed (Debian package tiled; .ci/install-deps installs it)"
        exit 77
    }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# No display, and no settings or extensions but ours.
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -p "$XDG_CONFIG_HOME/tiled/extensions"
mkdir -m 700 "$XDG_RUNTIME_DIR"
cp "$extension" "$XDG_CONFIG_HOME/tiled/extensions/"

fail() {
    echo "FAIL: $*"
    exit 1
}

# bake DIR TILES [WIDTH [HEIGHT]]: a data set made by the generators in DIR.
bake() {
    local dir=$1 tiles=$2
    shift 2
    mkdir -p "$dir"
    (cd "$dir" && "$tilebake" "$tiles" && "$gridbake" "$@" && "$huebake") >/dev/null ||
        fail "the generators failed in $dir"
}

# tiled_export ARGS...: tiled --export-map, its standard error in $tmp/err.
tiled_export() {
    timeout 120 tiled --export-map "$@" 2>"$tmp/err"
}

# The data sets each mode works on: tile count, then gridbake's arguments.
datasets=("256" "16 10 5" "20 7 30")

case $mode in
render)
    for set in "${datasets[@]}"; do
        read -r -a set_args <<<"$set"
        dir="$tmp/render-${set// /-}"
        bake "$dir" "${set_args[@]}"
        (cd "$dir" && "$bakeview" >/dev/null) || fail "bakeview refused the data set $set"
        for f in Diagonal.tmx Diagonal.tsx; do
            [ -s "$dir/$f" ] || fail "bakeview wrote no $f for the data set $set"
        done
        (cd "$dir" && timeout 120 tmxrasterizer Diagonal.tmx rendered.png 2>"$tmp/err") ||
            { cat "$tmp/err"; fail "tmxrasterizer failed on Diagonal.tmx of the data set $set"; }
        "$png_rgb" "$dir/Diagonal-map.png" >"$dir/map.ppm"
        "$png_rgb" "$dir/rendered.png" >"$dir/rendered.ppm"
        cmp -s "$dir/map.ppm" "$dir/rendered.ppm" ||
            fail "tmxrasterizer's picture of the data set $set differs from Diagonal-map.png"
        echo "data set $set: tmxrasterizer draws Diagonal-map.png's $(sed -n 2p "$dir/map.ppm") pixels exactly"
    done
    ;;

roundtrip)
    for set in "${datasets[@]}" "1 1 1" "256 255 1" "256 1 255"; do
        read -r -a set_args <<<"$set"
        dir="$tmp/roundtrip-${set// /-}"
        bake "$dir" "${set_args[@]}"
        mkdir "$dir/out"
        (cd "$dir" && tiled_export diagonal Diagonal.MAP out/Diagonal.MAP) ||
            { cat "$tmp/err"; fail "the extension could not read and write the data set $set"; }
        cmp "$dir/Diagonal.MAP" "$dir/out/Diagonal.MAP" ||
            fail "the map of the data set $set came back different"
        [ "$(ls "$dir/out")" = Diagonal.MAP ] || fail "saving left more than the map: $(ls "$dir/out")"
        cp "$dir/DIAGONAL.TIL" "$dir/Diagonal.PAL" "$dir/out/"
        (cd "$dir/out" && "$bakeview" >/dev/null) || fail "bakeview refuses the map saved for the data set $set"
    done
    echo "the extension reads and writes back every map byte for byte"
    ;;

edit)
    dir="$tmp/edit"
    bake "$dir" 16 10 5
    cd "$dir"
    "$bakeview" >/dev/null || fail "bakeview refused the generated data set"
    "$png_rgb" Diagonal-map.png >before.ppm
    tiled_export Diagonal.MAP edited.tmx || { cat "$tmp/err"; fail "Tiled could not open Diagonal.MAP"; }
    # Cell (3, 2) holds (3 + 2) mod 10 = 5, gid 6; it becomes tile 9, gid 10,
    # the tile that cell (7, 2) shows.
    awk -v FS=, -v OFS=, '/<data encoding="csv">/ { print; row = 0; next }
        row >= 0 && /^[0-9]/ { if (row == 2) { if ($4 != 6) exit 1; $4 = 10 } row++ }
        { print }' row=-1 edited.tmx >edited2.tmx || fail "cell (3, 2) of the CSV layer is not gid 6"
    cmp -s edited.tmx edited2.tmx && fail "the edit did not change the map"
    mkdir saved
    tiled_export diagonal edited2.tmx saved/Diagonal.MAP ||
        { cat "$tmp/err"; fail "the extension could not save the edited map"; }
    cp Diagonal.MAP expected.MAP
    printf '\x09' | dd of=expected.MAP bs=1 seek=$((32 + 2 * 10 + 3)) conv=notrunc status=none
    cmp saved/Diagonal.MAP expected.MAP || fail "the saved map is not the generated one with cell (3, 2) = 9"

    cp DIAGONAL.TIL Diagonal.PAL saved/
    (cd saved && "$bakeview" >out) || fail "bakeview refused the saved map"
    grep -qx 'Diagonal.MAP: "Diagonal", 10 x 5 cells (extent 50), offsets (0, 0) and (1, 4), wrap 10 x 5, magic 100' \
        saved/out || fail "bakeview reports the saved map differently: $(cat saved/out)"
    "$png_rgb" saved/Diagonal-map.png >after.ppm
    # Expected: the picture before, with the 16 x 16 block of cell (3, 2)
    # copied from that of cell (7, 2); a row is 160 pixels of 3 bytes.
    cp before.ppm expected.ppm
    header=$(head -n 3 before.ppm | wc -c)
    for r in $(seq 0 15); do
        row=$((header + (32 + r) * 480))
        dd if=before.ppm of=expected.ppm bs=1 skip=$((row + 7 * 48)) seek=$((row + 3 * 48)) count=48 \
            conv=notrunc status=none
    done
    cmp -s before.ppm expected.ppm && fail "tiles 5 and 9 look alike; the picture cannot show the edit"
    cmp after.ppm expected.ppm || fail "bakeview's map picture does not show just the edited cell"
    echo "a cell changed in Tiled and saved through the extension is what bakeview draws"
    ;;

save)
    dir="$tmp/save"
    bake "$dir" 16 10 5
    cd "$dir"
    # A TMX saved from the map uses the tile sheet picture beside it.
    "$bakeview" >/dev/null || fail "bakeview refused the generated data set"
    tiled_export Diagonal.MAP base.tmx || { cat "$tmp/err"; fail "Tiled could not open Diagonal.MAP"; }

    # with_property NAME VALUE: base.tmx with that map property's value
    # replaced (the TMX text, escaped as the TMX needs it).
    with_property() {
        sed "s|<property name=\"$1\"\( type=\"int\"\)\? value=\"[^\"]*\"/>|<property name=\"$1\"\1 value=\"$2\"/>|" \
            base.tmx >case.tmx
        cmp -s base.tmx case.tmx && fail "base.tmx has no property $1"
        return 0
    }
    # saves_header HEADER_HEX: case.tmx saves as a map whose 32 header bytes
    # are HEADER_HEX and whose cells are the generated ones, and bakeview
    # takes it with the generated tiles and palette.
    saves_header() {
        rm -f out.MAP
        tiled_export diagonal case.tmx out.MAP || { cat "$tmp/err"; fail "saving $label failed"; }
        { printf '%b' "\\x${1// /\\x}"; tail -c +33 Diagonal.MAP; } >expected.MAP
        cmp out.MAP expected.MAP || fail "saving $label wrote the wrong header"
        rm -rf check && mkdir check && cp DIAGONAL.TIL Diagonal.PAL check/ && cp out.MAP check/Diagonal.MAP
        (cd check && "$bakeview" >/dev/null 2>"$tmp/bakeview.err") ||
            fail "bakeview refuses the map saved for $label: $(cat "$tmp/bakeview.err")"
        saved=$((saved + 1))
    }
    saved=0

    label="the name D&<>\"'\\x80\\x5C"
    with_property name 'D\&amp;\&lt;\&gt;\&quot;\&apos;\\x80\\x5C'
    saves_header '44 26 3C 3E 22 27 80 5C 00 1A FF FF 0A 00 05 00 32 00 00 00 00 00 01 00 28 00 0A 00 05 00 64 00'
    label="an empty name and the last offsets and smallest wraps"
    with_property name ''
    sed -i 's/"off_x1" type="int" value="0"/"off_x1" type="int" value="9"/;
            s/"off_y1" type="int" value="0"/"off_y1" type="int" value="4"/;
            s/"x_wrap" type="int" value="10"/"x_wrap" type="int" value="1"/;
            s/"y_wrap" type="int" value="5"/"y_wrap" type="int" value="1"/' case.tmx
    saves_header '00 FF FF FF FF FF FF FF 00 1A FF FF 0A 00 05 00 32 00 09 00 28 00 01 00 28 00 01 00 01 00 64 00'
    label="offsets as whole floats"
    sed 's|<property name="off_x2" type="int" value="1"/>|<property name="off_x2" type="float" value="3"/>|' \
        base.tmx >case.tmx
    saves_header '44 69 61 67 6F 6E 61 6C 00 1A FF FF 0A 00 05 00 32 00 00 00 00 00 03 00 28 00 0A 00 05 00 64 00'
    label="a map with no properties (gridbake's values)"
    sed '/<properties>/,/<\/properties>/d' base.tmx >case.tmx
    saves_header '44 69 61 67 6F 6E 61 6C 00 1A FF FF 0A 00 05 00 32 00 00 00 00 00 01 00 28 00 0A 00 05 00 64 00'

    # Refused saves: status 1, the reason on standard error, the map that was
    # there left as it was.
    refused() { # REASON [TMX]: TMX (case.tmx) is refused with "out.MAP: not saved: REASON"
        printf 'earlier map' >out.MAP
        if tiled_export diagonal "${2:-case.tmx}" out.MAP; then fail "saving $label succeeded"; fi
        grep -qxF "qml: out.MAP: not saved: $1" "$tmp/err" ||
            fail "saving $label: expected the reason '$1', got: $(cat "$tmp/err")"
        [ "$(cat out.MAP)" = 'earlier map' ] || fail "a refused save ($label) changed out.MAP"
    }
    label="a 9-byte name"; with_property name 'NineBytes'
    refused "the name is 9 bytes; a map name holds at most 8"
    label="a backslash"; with_property name 'a\\b'
    refused 'a backslash in the name must begin \xHH (two hex digits)'
    label="a NUL"; with_property name 'a\\x00'
    refused 'the name cannot hold \x00, which ends it'
    label="a letter beyond ASCII"; with_property name 'caf\&#233;'
    refused "the name holds 'é', which is not printable ASCII; write its byte as \\xHH"
    label="a column beyond the width"; with_property off_x2 10
    refused "property off_x2 is 10; it must be a whole number 0 to 9"
    label="a row beyond the height"; with_property off_y1 5
    refused "property off_y1 is 5; it must be a whole number 0 to 4"
    label="a row offset not whole"
    sed 's|<property name="off_y2" type="int" value="4"/>|<property name="off_y2" type="float" value="2.5"/>|' \
        base.tmx >case.tmx
    refused "property off_y2 is 2.5; it must be a whole number 0 to 4"
    label="x_wrap 0"; with_property x_wrap 0
    refused "property x_wrap is 0; it must be a whole number 1 to 10"
    label="x_wrap past the width"; with_property x_wrap 300
    refused "property x_wrap is 300; it must be a whole number 1 to 10"
    label="y_wrap past the height"; with_property y_wrap 6
    refused "property y_wrap is 6; it must be a whole number 1 to 5"
    label="a wrap beyond 16 bits"; with_property x_wrap 65536
    refused "property x_wrap is 65536; it must be a whole number 1 to 10"
    # Properties of the wrong type: said so, not just their value.
    label="a text offset"
    sed 's|<property name="off_x1" type="int" value="0"/>|<property name="off_x1" value="5"/>|' base.tmx >case.tmx
    refused 'property off_x1 is the text "5", not a number; it must be a whole number 0 to 9'
    label="a bool wrap"
    sed 's|<property name="y_wrap" type="int" value="5"/>|<property name="y_wrap" type="bool" value="true"/>|' \
        base.tmx >case.tmx
    refused "property y_wrap is the bool true, not a number; it must be a whole number 1 to 5"
    label="a number as the name"
    sed 's|<property name="name" value="Diagonal"/>|<property name="name" type="int" value="7"/>|' base.tmx >case.tmx
    refused "property name is 7 of type number; it must be text"

    # cell ROW-2-CSV: case.tmx with row 2 of the cells replaced.
    cell() {
        sed "s/^2,4,5,6,7,8,9,10,1,2,\$/$1/" "${2:-base.tmx}" >case.tmx
        cmp -s "${2:-base.tmx}" case.tmx && fail "row 2 of base.tmx is not the generated one"
        return 0
    }
    label="an empty cell"; cell 2,4,5,0,7,8,9,10,1,2,
    refused "cell column 3, row 2 is empty; every cell needs a tile"
    # Tiled's gid flag bits: 0x80000000 horizontal, 0x40000000 vertical,
    # 0x20000000 anti-diagonal.
    label="a flipped cell"; cell 2,4,5,$((0x80000000 + 6)),7,8,9,10,1,2,
    refused "cell column 3, row 2 is flipped horizontally; a map file holds each tile as it is"
    label="a rotated cell"; cell 2,4,5,6,7,$((0x60000000 + 8)),9,10,1,2,
    refused "cell column 5, row 2 is flipped vertically and flipped anti-diagonally; a map file holds each tile as it is"
    label="a gid past the tileset"; cell 2,4,5,17,7,8,9,10,1,2,
    refused "cell column 3, row 2 holds tile 16, which its tileset does not have (the gid is past the tileset's last tile)"
    label="a cell of a second tileset"
    sed 's|^ <layer |<tileset firstgid="17" name="Other" tilewidth="16" tileheight="16" tilecount="16" columns="16"><image source="Diagonal-tiles.png" width="256" height="16"/></tileset>\n <layer |' \
        base.tmx >two.tmx
    cell 2,4,5,20,7,8,9,10,1,2, two.tmx
    refused "cell column 3, row 2 holds tile 3 of the tileset \"Other\"; the cells of a map file are tiles of the map's first tileset, \"Diagonal\""
    label="a missing tile sheet picture"
    sed 's|source="Diagonal-tiles.png"|source="Missing-tiles.png"|' base.tmx >case.tmx
    refused "the tileset \"Diagonal\" has no tiles: its picture $PWD/Missing-tiles.png is missing"

    # The cells against the DIAGONAL.TIL of the folder saved to, here 16
    # tiles: a map of a 256-tile set using tile 255 is refused.
    bake "$tmp/tiles256" 256 10 5
    (cd "$tmp/tiles256" && "$bakeview" >/dev/null && tiled_export Diagonal.MAP base.tmx) ||
        fail "Tiled could not open the 256-tile map"
    label="a tile DIAGONAL.TIL beside it does not have"
    cell 2,4,5,256,7,8,9,10,1,2, "$tmp/tiles256/base.tmx"
    mv case.tmx "$tmp/tiles256/case.tmx"
    refused "1 cell names a tile that DIAGONAL.TIL does not have (it has 16); the first is column 3, row 2, value 255" \
        "$tmp/tiles256/case.tmx"
    label="no regular DIAGONAL.TIL beside it"
    mkdir fifo && mkfifo fifo/DIAGONAL.TIL
    if tiled_export diagonal base.tmx fifo/out.MAP; then fail "saving $label succeeded"; fi
    grep -qxF "qml: out.MAP: not saved: fifo/DIAGONAL.TIL: not a regular file; it is not read" "$tmp/err" ||
        fail "saving $label: got: $(cat "$tmp/err")"
    [ ! -e fifo/out.MAP ] || fail "saving $label wrote fifo/out.MAP"

    # One header property at a time, at and past the edges of its range: the
    # extension saves exactly when bakeview takes the generated map with that
    # field, and then saves that very map. FIELD is the header offset; a row
    # is kept as row x width.
    for c in "x_wrap 26 0" "x_wrap 26 1" "x_wrap 26 10" "x_wrap 26 11" "x_wrap 26 300" \
        "y_wrap 28 0" "y_wrap 28 5" "y_wrap 28 6" "off_x1 18 9" "off_x1 18 10" "off_x2 22 300" \
        "off_y1 20 4" "off_y1 20 5" "off_y2 24 7"; do
        read -r key at value <<<"$c"
        sed "s|<property name=\"$key\" type=\"int\" value=\"[0-9]*\"/>|<property name=\"$key\" type=\"int\" value=\"$value\"/>|" \
            base.tmx >case.tmx
        grep -qF "<property name=\"$key\" type=\"int\" value=\"$value\"/>" case.tmx || fail "base.tmx has no property $key"
        field=$value
        case $key in off_y*) field=$((value * 10)) ;; esac
        rm -rf agree && mkdir agree && cp DIAGONAL.TIL Diagonal.PAL Diagonal.MAP agree/
        printf '%b' "$(printf '\\x%02X\\x%02X' $((field & 255)) $((field >> 8)))" |
            dd of=agree/Diagonal.MAP bs=1 seek="$at" conv=notrunc status=none
        takes=no saves=no
        (cd agree && "$bakeview" >/dev/null 2>&1) && takes=yes
        rm -f out.MAP
        tiled_export diagonal case.tmx out.MAP && saves=yes
        [ $saves = $takes ] || fail "$key $value: the extension saves: $saves; bakeview takes the map: $takes"
        [ $saves = no ] || cmp -s out.MAP agree/Diagonal.MAP || fail "$key $value: not the map bakeview takes"
    done

    # Saves that fail as a user's system makes them fail.
    label="onto a directory"
    mkdir dir.MAP
    if tiled_export diagonal base.tmx dir.MAP; then fail "saving onto a directory succeeded"; fi
    grep -q '^qml: dir.MAP: cannot write: ' "$tmp/err" || fail "no reason for the failed save: $(cat "$tmp/err")"
    [[ -d dir.MAP && -z "$(ls dir.MAP)" ]] || fail "the directory in the map's place was changed"
    # A file-size limit below the map's size, SIGXFSZ at its default action:
    # Tiled is killed while writing, and the map that was there stays whole.
    bake "$tmp/big" 256
    cd "$tmp/big"
    printf 'earlier map' >out.MAP
    ls -A >before.list
    status=0
    (ulimit -f 32 && exec timeout 120 tiled --export-map diagonal Diagonal.MAP out.MAP) 2>/dev/null ||
        status=$?
    [ $status -eq $((128 + 25)) ] ||
        fail "saving a 65057-byte map under a 32 KiB file-size limit ended with status $status, not SIGXFSZ"
    [ "$(cat out.MAP)" = 'earlier map' ] || fail "a save killed by the file-size limit changed out.MAP"
    [ "$(ls -A)" = "$(cat before.list)" ] || fail "a save killed by the file-size limit left files: $(ls -A)"

    echo "the extension saves the header its properties give ($saved maps, each passing bakeview's checks) and refuses what no map file can hold"
    ;;

damaged)
    table=$here/damaged_maps.txt
    read -r tiles width height <<<"$(damaged_dataset "$table")"
    bake "$tmp/base" "$tiles" "$width" "$height"
    # opens_not WHAT EXPECTED EDIT...: the damaged data set is refused on
    # opening with EXPECTED, status 1, nothing written.
    opens_not() {
        local what=$1 expected=$2 dir=$tmp/case
        shift 2
        damaged_copy "$tmp/base" "$dir" "$@"
        if (cd "$dir" && tiled_export diagonal Diagonal.MAP out.MAP); then fail "opening $what succeeded"; fi
        printf 'Failed to load source map.\nError: %s\n' "$expected" | cmp -s - "$tmp/err" ||
            fail "opening $what: expected 'Error: $expected', got: $(cat "$tmp/err")"
        [ ! -e "$dir/out.MAP" ] || fail "opening $what wrote out.MAP"
        cases=$((cases + 1))
    }
    cases=0
    for_each_damaged "$table" tiled opens_not
    [ "$cases" -gt 0 ] || fail "no cases in $table"
    echo "the extension refuses each of the $cases damaged data sets as bakeview does"
    ;;

*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
