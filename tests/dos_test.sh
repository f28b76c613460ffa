#!/usr/bin/env bash
# BAKEVGA.COM run on DOSBox's emulated VGA, each run in a fresh session. The
# planes and DAC entries it reads back must be bakeframe's planar frame and the
# palette file, at offset pairs and at positions that wrap both ways with every
# X mod 4; the frame of BADPLANE.COM (record planes in reverse order) must make
# bakediff name plane-order; bad data sets and command lines give their message
# and status, and leave no output behind. Each DOSBox session takes about a
# second, so the runs are cut into parts that ctest runs side by side: PART is
# default or small (the frames of one data set and BADPLANE.COM's there),
# damaged-even or damaged-odd (every other case of the damaged table), or
# usage (refused command lines and outputs).
# Usage: dos_test.sh PART BAKEVGA.COM BADPLANE.COM TILEBAKE GRIDBAKE HUEBAKE BAKEFRAME BAKEDIFF
set -euo pipefail
part=$1 bakevga=$2 badplane=$3 tilebake=$4 gridbake=$5 huebake=$6 bakeframe=$7 bakediff=$8
case $part in
default | small | damaged-even | damaged-odd | usage) ;;
*)
    echo "FAIL: unknown part '$part'"
    exit 1
    ;;
esac

skip() {
    echo "SKIP: $*"
    exit 77
}
[[ -n $bakevga && -f $bakevga ]] ||
    skip "BAKEVGA.COM was not assembled: nasm was not found when the build was configured (.ci/install-deps installs it)"
command -v dosbox >/dev/null || skip "dosbox is not installed (.ci/install-deps installs it)"
[[ -n $bakediff && -x $bakediff && -x $bakeframe ]] ||
    skip "bakeframe and bakediff are not built in this tree"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

cp "$(dirname "$0")/dosbox.conf" "$tmp/dosbox.conf"

# dos DIR LINE: runs the DOS command line LINE in DIR (drive C:) in a fresh
# DOSBox. Sets $status to its exit status; its console output is DIR/OUT.TXT.
dos() {
    local dir=$1 line=$2
    printf '@ECHO OFF\r\n%s > OUT.TXT\r\nSET S=0\r\nIF ERRORLEVEL 1 SET S=1\r\nIF ERRORLEVEL 2 SET S=2\r\nIF ERRORLEVEL 3 SET S=3\r\nECHO %%S%%> STATUS.TXT\r\n' \
        "$line" >"$dir/RUN.BAT"
    HOME=$tmp SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 30 \
        dosbox -conf "$tmp/dosbox.conf" -c "mount c \"$dir\"" -c "c:" -c "CALL RUN.BAT" -c "exit" \
        >"$tmp/dosbox.log" 2>&1 || {
        cat "$tmp/dosbox.log"
        fail "dosbox did not finish $line"
    }
    [ -f "$dir/STATUS.TXT" ] || fail "$line: no status (did it run?)"
    status=$(tr -d '\r\n' <"$dir/STATUS.TXT")
    rm "$dir/RUN.BAT" "$dir/STATUS.TXT"
}

# dataset DIR [TILES [WIDTH HEIGHT]]: a data set and the two programs in DIR.
dataset() {
    local dir=$1
    shift
    mkdir -p "$dir"
    (cd "$dir" && "$tilebake" ${1:+"$1"} && "$gridbake" ${2:+"$2"} ${3:+"$3"} && "$huebake") >/dev/null
    cp "$bakevga" "$dir/BAKEVGA.COM"
    cp "$badplane" "$dir/BADPLANE.COM"
}

# A 16-bit header field of DIR's map.
field() {
    od -An -tu2 -j "$2" -N2 "$1/Diagonal.MAP" | tr -d ' '
}

# reduced DIR POS: the map pixel position POS names, in X,Y form, reduced
# into the wrapped map, worked out here from the header bytes.
reduced() {
    local dir=$1 pos=$2 width x_wrap y_wrap x y
    width=$(field "$dir" 12)
    x_wrap=$(($(field "$dir" 26) * 16))
    y_wrap=$(($(field "$dir" 28) * 16))
    case $pos in
    1 | @1) x=$((16 * $(field "$dir" 18))) y=$((16 * ($(field "$dir" 20) / width))) ;;
    2 | @2) x=$((16 * $(field "$dir" 22))) y=$((16 * ($(field "$dir" 24) / width))) ;;
    *) x=${pos%,*} y=${pos#*,} ;;
    esac
    echo "$(((x % x_wrap + x_wrap) % x_wrap)),$(((y % y_wrap + y_wrap) % y_wrap))"
}

expect_console() { # DIR EXPECTED-BYTES (printf %b)
    printf '%b' "$2" | cmp -s - "$1/OUT.TXT" || {
        echo "console output:"
        od -c "$1/OUT.TXT" | head -20
        fail "unexpected console output in $1"
    }
}

# The frame the VGA shows, read back, against bakeframe's and bakediff's
# reading of the data set; the DAC against the palette file.
check_frame() { # DIR POS
    local dir=$1 pos=$2 at
    at=$(reduced "$dir" "$pos")
    rm -f "$dir/FRAME.PLN" "$dir/DAC.BIN"
    dos "$dir" "BAKEVGA.COM /N $pos"
    [ "$status" = 0 ] || fail "BAKEVGA $pos in $dir: status $status"
    expect_console "$dir" "FRAME.PLN: 320 x 240 at (${at%,*}, ${at#*,}), four planes of 240 rows of 80 bytes\r\nDAC.BIN: 256 colours\r\n"
    cmp "$dir/DAC.BIN" "$dir/Diagonal.PAL" || fail "BAKEVGA $pos in $dir: the DAC is not the palette"
    (cd "$dir" && "$bakeframe" -f planar -s 320x240 -o - "$at") >"$tmp/expected.pln" 2>"$tmp/bakeframe.log" ||
        fail "bakeframe $at in $dir failed"
    local report diff_status=0
    report=$(cd "$dir" && "$bakediff" -f planar -s 320x240 -p DAC.BIN -o "$tmp/diff.png" FRAME.PLN "$at") ||
        diff_status=$?
    [[ $diff_status = 0 && $report = "FRAME.PLN: 320 x 240 at (${at%,*}, ${at#*,}): identical"$'\n'"palette: identical" ]] || {
        echo "$report"
        fail "BAKEVGA $pos in $dir: bakediff status $diff_status"
    }
    cmp "$tmp/expected.pln" "$dir/FRAME.PLN" || fail "BAKEVGA $pos in $dir: not bakeframe's frame"
    echo "ok: $dir at $pos = ($at)"
}

# BADPLANE.COM draws with the record planes in reverse order, on the emulated
# VGA: bakediff names exactly that fault.
check_badplane() { # DIR POS
    local dir=$1 pos=$2 at diff_status=0 report
    at=$(reduced "$dir" "$pos")
    dos "$dir" "BADPLANE.COM /N $pos"
    [ "$status" = 0 ] || fail "BADPLANE $pos: status $status"
    report=$(cd "$dir" && "$bakediff" -f planar -s 320x240 -o "$tmp/diff.png" FRAME.PLN "$at") ||
        diff_status=$?
    if ! { [ "$diff_status" = 1 ] &&
        grep -Eq "^FRAME\.PLN: 320 x 240 at \(${at%,*}, ${at#*,}\): [0-9]+ of 76800 pixels differ$" <<<"$report" &&
        [ "$(grep '^diagnosis: ' <<<"$report" | cut -d: -f2)" = " plane-order" ]; }; then
        echo "$report"
        fail "BADPLANE $pos in $dir: bakediff status $diff_status, not diagnosed as plane-order alone"
    fi
    echo "ok: BADPLANE.COM at $pos diagnosed as plane-order"
}

# The default data set, and a small one the view wraps around several times.
# Positions: both offset pairs (by number and with @), then X mod 4 = 1, 2, 3
# with the view crossing the right and bottom edges or starting left of and
# above the origin, and numbers far outside the map.
if [ "$part" = default ]; then
    dataset "$tmp/default"
    for pos in 1 @2 -3,-5 4070,4075 -1,-239 123456789,-987654321; do
        check_frame "$tmp/default" "$pos"
    done
    check_badplane "$tmp/default" 2
    exit 0
fi
if [ "$part" = small ]; then
    dataset "$tmp/small" 16 10 5
    for pos in @1 2 -3,-5 150,-3 -1,1000 7,-161; do
        check_frame "$tmp/small" "$pos"
    done
    check_badplane "$tmp/small" -3,-5
    exit 0
fi

# The table of damaged data sets that bakeview's and the Tiled extension's
# tests run too: BAKEVGA refuses each case a DOS drive can hold with its
# message and status 1, before it draws; an earlier FRAME.PLN is left as it
# was.
# damaged-even takes the cases 0, 2, 4, ... of the table, damaged-odd the rest.
seen=0 parity=0
refused() { # WHAT MESSAGE EDIT...
    local name=$1 message=$2 dir=$tmp/refused
    shift 2
    seen=$((seen + 1))
    [ $(((seen - 1) % 2)) = "$parity" ] || return 0
    damaged_copy "$tmp/base" "$dir" "$@"
    printf 'earlier frame\n' >"$dir/FRAME.PLN"
    dos "$dir" "BAKEVGA.COM /N 2"
    [ "$status" = 1 ] || fail "$name: status $status, not 1"
    expect_console "$dir" "BAKEVGA: $message\r\n"
    printf 'earlier frame\n' | cmp -s - "$dir/FRAME.PLN" || fail "$name: FRAME.PLN was changed"
    [ ! -e "$dir/DAC.BIN" ] || fail "$name: DAC.BIN was written"
    echo "ok: refused: $name"
}
if [[ $part = damaged-* ]]; then
    table=$(dirname "$0")/damaged_maps.txt
    # shellcheck source=tests/damaged_maps.sh
    . "$(dirname "$0")/damaged_maps.sh"
    read -r base_tiles base_width base_height <<<"$(damaged_dataset "$table")"
    dataset "$tmp/base" "$base_tiles" "$base_width" "$base_height"
    [ "$part" = damaged-even ] || parity=1
    for_each_damaged "$table" dos refused
    exit 0
fi

# Command lines it refuses: the usage and status 2, nothing written.
usage_text='usage: BAKEVGA [/N] [/S DX,DY,N] [X,Y | 1 | 2]\r\nDraws the Diagonal data set of this directory in 320 x 240 mode X,\r\nits top-left at map pixel X,Y or at offset pair 1 or 2 (default 1),\r\nthen writes the VGA'"'"'s planes to FRAME.PLN and its DAC to DAC.BIN.\r\n/S first scrolls N steps (1 to 65535) by DX,DY, one a frame;\r\nFRAME.PLN is then the last step'"'"'s view.\r\nA key returns to text mode; /N returns at once.\r\n'
dir=$tmp/usage
dataset "$dir" 16 10 5
for line in "/N 3" "/N 1,2,3" "/N 1," "/N x,1" "/N 1,2 3,4" "/N @3" "/X 1"; do
    dos "$dir" "BAKEVGA.COM $line"
    [ "$status" = 2 ] || fail "BAKEVGA $line: status $status, not 2"
    expect_console "$dir" "$usage_text"
    [[ ! -e $dir/FRAME.PLN && ! -e $dir/DAC.BIN ]] || fail "BAKEVGA $line wrote a file"
    echo "ok: usage: $line"
done
dos "$dir" "BAKEVGA.COM /?"
[ "$status" = 0 ] || fail "BAKEVGA /?: status $status"
expect_console "$dir" "$usage_text"

# An output that cannot be created (a directory in its place): its message,
# status 1, and the directory still there.
for name in FRAME.PLN DAC.BIN; do
    dir=$tmp/blocked-$name
    dataset "$dir" 16 10 5
    mkdir "$dir/$name"
    dos "$dir" "BAKEVGA.COM /N 1"
    [ "$status" = 1 ] || fail "$name as a directory: status $status"
    expect_console "$dir" "BAKEVGA: $name: cannot write\r\n"
    [ -d "$dir/$name" ] || fail "$name as a directory: it is gone"
    echo "ok: $name a directory"
done
[ ! -e "$tmp/blocked-FRAME.PLN/DAC.BIN" ] || fail "DAC.BIN written after FRAME.PLN failed"
