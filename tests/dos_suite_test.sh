#!/usr/bin/env bash
# bakesuite over BAKEVGA.COM on DOSBox's emulated VGA: the suite prepared at
# 320 x 240 planar, one DOSBox run of a generated batch file that draws every
# case with BAKEVGA.COM, UNROTATE.COM (the record plane chosen by the screen
# plane alone) and BADPLANE.COM (record planes in reverse order), then
# bakesuite --check of each: BAKEVGA passes every case, UNROTATE fails exactly
# those with X mod 4 not 0, each diagnosed plane-unrotated, and BADPLANE fails
# every case, each plane-order.
# Usage: dos_suite_test.sh BAKEVGA.COM UNROTATE.COM BADPLANE.COM BAKESUITE GENERATOR_PATH
set -euo pipefail
bakevga=$1 unrotate=$2 badplane=$3 bakesuite=$4 generators=$5

skip() {
    echo "SKIP: $*"
    exit 77
}
if [ -z "$bakevga" ] || [ ! -f "$bakevga" ]; then
    skip "BAKEVGA.COM was not assembled: nasm was not found when the build was configured (.ci/install-deps installs it)"
fi
command -v dosbox >/dev/null || skip "dosbox is not installed (.ci/install-deps installs it)"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
export PATH=$generators:$PATH

# As in dos_test.sh (a plain VGA: see dosbox.conf).
cp "$(dirname "$0")/dosbox.conf" "$tmp/dosbox.conf"

suite=$tmp/suite
"$bakesuite" --prepare "$suite" -s 320x240 -f planar >"$tmp/prepare.out" ||
    fail "bakesuite --prepare: status $?"
cp "$bakevga" "$suite/BAKEVGA.COM"
cp "$unrotate" "$suite/UNROTATE.COM"
cp "$badplane" "$suite/BADPLANE.COM"

# Each case's folder: the three programs' frames under names of their own,
# each program's status noted, the DAC of the last one kept.
{
    printf '@ECHO OFF\r\n'
    while read -r nn x y rx ry w h form name; do
        [ "$w $h $form ${name%$'\r'}" = "320 240 planar SHOT.RAW" ] ||
            fail "CASES.TXT: $nn $x $y $rx $ry $w $h $form $name"
        printf 'CD %s\r\n' "$nn"
        for program in BAKEVGA:GOOD UNROTATE:UNROT BADPLANE:BADPL; do
            printf '..\\%s.COM /N %s,%s > OUT.TXT\r\n' "${program%:*}" "$x" "$y"
            printf 'IF ERRORLEVEL 1 ECHO %s>> ..\\FAILED.TXT\r\n' "$nn ${program%:*}"
            printf 'REN FRAME.PLN %s.PLN\r\n' "${program#*:}"
        done
        printf 'CD ..\r\n'
    done <"$suite/CASES.TXT"
    printf 'ECHO done> DONE.TXT\r\n'
} >"$suite/RUN.BAT"

HOME=$tmp SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 280 \
    dosbox -conf "$tmp/dosbox.conf" -c "mount c \"$suite\"" -c "c:" -c "CALL RUN.BAT" -c "exit" \
    >"$tmp/dosbox.log" 2>&1 || {
    cat "$tmp/dosbox.log"
    fail "dosbox did not finish the suite"
}
[ -f "$suite/DONE.TXT" ] || fail "the batch file did not run to its end"
# DOSBox's shell opens the file of a redirection even when IF is false.
[ ! -s "$suite/FAILED.TXT" ] || { cat "$suite/FAILED.TXT"; fail "a DOS program failed"; }
for dir in "$suite"/[0-9][0-9]; do
    cmp -s "$dir/DAC.BIN" "$dir/Diagonal.PAL" || fail "${dir##*/}: the DAC is not the palette"
done

check() { # NAME EXPECTED-STATUS: bakesuite --check of the frames named NAME
    local status=0
    "$bakesuite" --check "$suite" -n "$1" >"$tmp/$1.tap" 2>"$tmp/$1.err" || status=$?
    [ "$status" = "$2" ] || { cat "$tmp/$1.tap" "$tmp/$1.err"; fail "check of $1: status $status, not $2"; }
}

check GOOD.PLN 0
grep -qx '# 49 passed, 0 failed' "$tmp/GOOD.PLN.tap" || fail "BAKEVGA.COM did not pass every case"
echo "ok: BAKEVGA.COM passes every case"

check UNROT.PLN 1
failed=$(grep -c '^not ok ' "$tmp/UNROT.PLN.tap")
grep -qx "# pattern: fails exactly when X mod 4 is not 0 ($failed of 49 cases)" "$tmp/UNROT.PLN.tap" ||
    { cat "$tmp/UNROT.PLN.tap"; fail "UNROTATE.COM: not the pattern of X mod 4"; }
named=$(grep -c '^    plane-unrotated: ' "$tmp/UNROT.PLN.tap" || true)
[ "$named" = "$failed" ] || fail "UNROTATE.COM: $named of $failed failing cases diagnosed plane-unrotated"
echo "ok: UNROTATE.COM fails the $failed cases with X mod 4 not 0"

check BADPL.PLN 1
grep -qx '# pattern: fails in every case' "$tmp/BADPL.PLN.tap" ||
    { cat "$tmp/BADPL.PLN.tap"; fail "BADPLANE.COM: not failing every case"; }
# Each case's diagnosis mapping holds plane-order and nothing else.
if [ "$(grep -c '^    plane-order: ' "$tmp/BADPL.PLN.tap")" != 49 ] ||
    [ "$(grep -c '^  diagnosis:$' "$tmp/BADPL.PLN.tap")" != 49 ] ||
    [ "$(grep -A2 '^  diagnosis:$' "$tmp/BADPL.PLN.tap" | grep -c '^    [a-z-]*: ')" != 49 ]; then
    cat "$tmp/BADPL.PLN.tap"
    fail "BADPLANE.COM: not every case diagnosed plane-order alone"
fi
echo "ok: BADPLANE.COM fails every case, each plane-order"
