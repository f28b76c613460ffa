#!/usr/bin/env bash
# bakescroll --json validated against docs/schema/scroll-1.schema.json by
# Debian's python3-jsonschema, on a folder of raw frames from bakeframe with a
# lead-in, a torn frame, a frame with one byte changed (judged as a still,
# with bakediff's verdict), a step dropped and a frame of one step torn by a
# band of no step at its top; and the members that say so.
# Skipped (with the reason) when python3-jsonschema is missing.
# Usage: scroll_json_test.sh BAKESCROLL BAKEFRAME GENERATOR_PATH SOURCE_DIR
set -euo pipefail
bakescroll=$1 bakeframe=$2 generators=$3 source=$4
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
member() { # FILE EXPRESSION EXPECTED: the Python expression over the document d
    local got
    got=$(python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$1" "$2")
    [ "$got" = "$3" ] || fail "$1: $2 is '$got', not '$3'"
}
PATH=$generators:$PATH
mkdir set && (cd set && tilebake >/dev/null && gridbake >/dev/null && huebake >/dev/null)
for k in 0 1 2 3 4 5; do
    "$bakeframe" -d set -s 320x240 -f linear -o "f$k.raw" "$((336 + k)),224" >/dev/null
done
mkdir rec
head -c 76800 /dev/zero >rec/00.raw # a blank screen: the lead-in
cp f0.raw rec/01.raw
cp f1.raw rec/02.raw
# Rows 0-119 of step 3, the rest of step 2.
{ head -c 38400 f3.raw; tail -c 38400 f2.raw; } >rec/03.raw
cp f3.raw rec/04.raw
cp f4.raw rec/05.raw
printf '\007' | dd of=rec/05.raw bs=1 seek=100 conv=notrunc 2>/dev/null
cp f4.raw rec/06.raw
# Rows 0-5 where the beam met the drawing (their left halves drawn: step 5's,
# the rest step 4's), the rest of step 4: torn, not a still.
python3 -c '
import sys
a, b = open("f4.raw", "rb").read(), open("f5.raw", "rb").read()
mixed = bytes(b[i] if i % 320 < 160 else a[i] for i in range(320 * 6))
sys.stdout.buffer.write(mixed + a[320 * 6:])' >rec/07.raw
# Step 5 is never shown; step 6 is not on the recording at all.
status=0
"$bakescroll" -d set -s 320x240 -f linear --json --path 2+1,0x7 rec >scroll.json || status=$?
[ $status = 1 ] || fail "bakescroll --json gave status $status, not 1"
"${validate[@]}" scroll-1.schema.json scroll.json
member scroll.json '(d["lead_in"], d["dropped"], d["smooth"])' "(1, [5, 6], False)"
member scroll.json '[f["kind"] for f in d["frames"]]' \
    "['lead-in', 'step', 'step', 'torn', 'step', 'still', 'step', 'torn']"
member scroll.json '(d["frames"][3]["tears"], d["frames"][3]["no_step"], d["frames"][3]["faults"])' \
    "([120], [], ['tear'])"
member scroll.json '(d["frames"][7]["tears"], d["frames"][7]["no_step"], d["frames"][7]["step"])' \
    "([6], [[0, 5]], 4)"
member scroll.json 'd["version"]' 2
member scroll.json '(d["frames"][5]["against"], d["frames"][5]["verdict"]["status"])' \
    "(4, 'different')"
member scroll.json 'd["faults"]' "['tear', 'dropped', 'unknown']"
echo "bakescroll --json follows its schema"
