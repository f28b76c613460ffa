#!/usr/bin/env bash
# bakediff --json and bakesuite --json FILE validated against the committed
# schemas (docs/schema/) by Debian's python3-jsonschema, for an identical, a
# named, an unknown and a trouble case of each, and the members that say
# which checked. Skipped (with the reason) when python3-jsonschema is missing.
# Usage: json_test.sh BAKEDIFF BAKEFRAME BAKESUITE GENERATOR_PATH SOURCE_DIR
set -euo pipefail
bakediff=$1 bakeframe=$2 bakesuite=$3 generators=$4 source=$5
validate=("$source/tests/validate_json.py" "$source/docs/schema")
python3 -c 'import jsonschema' 2>/dev/null ||
    { echo "SKIP: python3-jsonschema is not installed (.ci/install-deps installs it)"; exit 77; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() {
    echo "FAIL: $*"
    exit 1
}
# run STATUS OUT COMMAND...: runs COMMAND with standard output into OUT and
# fails unless its status is STATUS.
run() {
    local want=$1 out=$2 status=0
    shift 2
    "$@" >"$out" 2>"$out.err" || status=$?
    [ "$status" = "$want" ] || { cat "$out" "$out.err"; fail "$* gave status $status, not $want"; }
}
# member FILE EXPRESSION EXPECTED: the Python expression over the document d.
member() {
    local got
    got=$(python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$1" "$2")
    [ "$got" = "$3" ] || fail "$1: $2 is '$got', not '$3'"
}

PATH=$generators:$PATH
mkdir set && (cd set && tilebake >/dev/null && gridbake >/dev/null && huebake >/dev/null)

# bakediff: the sound frame, the frame of the map 5 right and 3 down (the
# offset fault), the sound frame with one byte changed (no fault's) and a
# shot that is not there.
run 0 /dev/null "$bakeframe" -d set -o sound.png
run 0 /dev/null "$bakeframe" -d set -o scrolled.png 5,3
run 0 /dev/null "$bakeframe" -d set -f linear -o changed.raw
printf '\007' | dd of=changed.raw bs=1 seek=100 conv=notrunc 2>/dev/null
# A second byte, far from the first: no fault is near, the spread says where.
cp changed.raw spread.raw
printf '\007' | dd of=spread.raw bs=1 seek=30000 conv=notrunc 2>/dev/null
run 0 identical.json "$bakediff" -d set --json sound.png
run 1 named.json "$bakediff" -d set --json scrolled.png
run 1 unknown.json "$bakediff" -d set --json -o unknown-diff.png -f linear changed.raw
run 1 spread.json "$bakediff" -d set --json -o spread-diff.png -f linear spread.raw
run 2 trouble.json "$bakediff" -d set --json missing.png
"${validate[@]}" verdict-1.schema.json identical.json named.json unknown.json spread.json \
    trouble.json

member identical.json '(d["status"], d["differing"], d["pixels"], d["diagnoses"])' \
    "('identical', 0, 64000, [])"
member named.json '(d["status"], d["differing"], d["first_difference"]["view_pixel"])' \
    "('different', 39393, [1, 0])"
member named.json '[(x["fault"], x["dx"], x["dy"], x["to"]) for x in d["diagnoses"]]' \
    "[('offset', 5, 3, [5, 3])]"
member named.json 'd["diff_picture"]' Diagonal-diff.png
[ -f Diagonal-diff.png ] || fail "no diff picture beside named.json"
member unknown.json '(d["differing"], [x["fault"] for x in d["diagnoses"]])' "(1, ['unknown'])"
member unknown.json '(d["first_difference"]["expected_index"], d["first_difference"]["shown_index"])' \
    "(5, 7)"
member unknown.json 'd["breakdown"]["by_screen_plane"]' "[1, 0, 0, 0]"
# Byte 30000 is view pixel (240, 93).
member spread.json '[(k, d["diagnoses"][0]["spread"][k]) for k in ("left", "right", "top", "bottom")]' \
    "[('left', 100), ('right', 240), ('top', 0), ('bottom', 93)]"
member trouble.json '(d["status"], d["error"])' \
    "('trouble', 'missing.png: cannot open: No such file or directory')"
grep -qx 'bakediff: missing.png: cannot open: No such file or directory' trouble.json.err ||
    fail "bakediff --json said no trouble on standard error"
# Trouble past the shot: a data set that fails its checks, a diff picture
# that cannot be written (a directory in its place); a document each.
mkdir empty diffdir
run 2 no-set.json "$bakediff" -d empty --json sound.png
run 2 no-diff.json "$bakediff" -d set --json -o diffdir scrolled.png
"${validate[@]}" verdict-1.schema.json no-set.json no-diff.json
member no-set.json 'd["error"]' "empty: the data set fails its checks"
member no-diff.json 'd["error"]' "diffdir: cannot create: Is a directory"

# bakesuite --check over a prepared suite of 32 x 16 linear frames: case 1
# sound, case 2 the frame one pixel right (offset), case 3 with one byte
# changed (unknown); the rest hold no shot (trouble).
run 0 /dev/null "$bakesuite" --prepare suite -s 32x16 -f linear
position() { sed -n "$1p" suite/CASES.TXT | cut -d' ' -f2,3 | tr ' ' ,; }
run 0 /dev/null "$bakeframe" -d suite/01 -s 32x16 -f linear -o suite/01/SHOT.RAW "$(position 1)"
IFS=, read -r x y <<<"$(position 2)"
run 0 /dev/null "$bakeframe" -d suite/02 -s 32x16 -f linear -o suite/02/SHOT.RAW "$((x + 1)),$y"
run 0 /dev/null "$bakeframe" -d suite/03 -s 32x16 -f linear -o suite/03/SHOT.RAW "$(position 3)"
printf '\007' | dd of=suite/03/SHOT.RAW bs=1 seek=5 conv=notrunc 2>/dev/null
run 2 suite.tap "$bakesuite" --check suite --json suite.json
"${validate[@]}" suite-1.schema.json suite.json

member suite.json '[c["result"] for c in d["cases"][:4]]' "['pass', 'fail', 'fail', 'trouble']"
member suite.json '[c["verdict"]["status"] for c in d["cases"][:4]]' \
    "['identical', 'different', 'different', 'trouble']"
member suite.json '"offset" in [x["fault"] for x in d["cases"][1]["verdict"]["diagnoses"]]' True
member suite.json '[x["fault"] for x in d["cases"][2]["verdict"]["diagnoses"]]' "['unknown']"
member suite.json 'd["cases"][3]["verdict"]["error"]' "no shot suite/04/SHOT.RAW"
member suite.json '(d["table"], d["size"], d["form"])' "(1, [32, 16], 'linear')"
member suite.json 'd["counts"]' "{'cases': 49, 'passed': 1, 'failed': 2, 'trouble': 46}"
# The counts and the pattern are those TAP gives.
grep -qx '# 1 passed, 48 failed' suite.tap || fail "suite.tap's counts differ"
member suite.json '["# " + p for p in d["pattern"]] == [l for l in open("suite.tap").read().splitlines() if l.startswith("# pattern")]' True

# --json FILE refused: each with its message on standard error, status 2 and
# no file of that name left. The suite's shots are inputs, never outputs.
mkdir adir
refusals=(
    "--check suite --json same.json --junit same.json|bakesuite: --junit and --json name the same file"
    "--check suite --json adir|bakesuite: adir: cannot create: Is a directory"
    "--prepare more --json more.json|bakesuite: --prepare takes only -s and -f"
    "--list --json list.json|bakesuite: --list takes nothing else"
    "--check suite --json suite/01/SHOT.RAW|bakesuite: the output 'suite/01/SHOT.RAW' is the input 'suite/01/SHOT.RAW'"
)
for refusal in "${refusals[@]}"; do
    IFS='|' read -r args message <<<"$refusal"
    # shellcheck disable=SC2086 # the arguments are words
    run 2 refused.out "$bakesuite" $args
    [ "$(head -n 1 refused.out.err)" = "$message" ] ||
        fail "bakesuite $args said '$(head -n 1 refused.out.err)', not '$message'"
done
for left in same.json more more.json list.json adir/*; do
    [ ! -e "$left" ] || fail "a refused --json left $left"
done
cmp -s suite/01/SHOT.RAW <("$bakeframe" -d suite/01 -s 32x16 -f linear -o - "$(position 1)") ||
    fail "a refused --json changed the shot it named"
echo "bakediff and bakesuite JSON valid"
