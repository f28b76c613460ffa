#!/usr/bin/env bash
# bakesuite --merge: the JSON of a run's shards (--shard K/N --json FILE)
# merged gives the TAP, JUnit and pattern of the whole run byte for byte (the
# times aside); shards of another table, size or form, or with cases missing
# or repeated, are refused with status 2 and nothing on standard output.
# Usage: bakesuite_merge_test.sh BAKESUITE SUITE_RENDERER GENERATOR_PATH
set -euo pipefail
bakesuite=$1 renderer=$2
export PATH="$3:$PATH"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() {
    echo "FAIL: $*"
    exit 1
}
# run STATUS OUT COMMAND...: standard output into OUT, error into OUT.err.
run() {
    local want=$1 out=$2 status=0
    shift 2
    "$@" >"$out" 2>"$out.err" || status=$?
    [ "$status" = "$want" ] || { cat "$out" "$out.err"; fail "$* gave status $status, not $want"; }
}
suite() { # MISTAKE SIZE FORM ARG...: bakesuite over the test renderer
    local mistake=$1 size=$2 form=$3
    shift 3
    "$bakesuite" -s "$size" -f "$form" "$@" -- "$renderer" "$mistake" '{x}' '{y}' '{w}' '{h}' \
        "$form" '{shot}'
}
untimed() { sed -E 's/time="[0-9.]+"/time=""/g' "$1"; }

# A whole run against its three shards merged, status included.
for row in "plane-unrotated 64x48 png 1" "c-modulo 64x48 png 2" "int32 32x16 linear 1" \
    "sound 32x16 planar 0"; do
    read -r mistake size form status <<<"$row"
    run "$status" whole.tap suite "$mistake" "$size" "$form" --junit whole.xml
    for k in 1 2 3; do # each shard's status is its own cases'
        suite "$mistake" "$size" "$form" --shard "$k/3" --json "s$k.json" >/dev/null || true
    done
    # The shards in any order.
    run "$status" merged.tap "$bakesuite" --merge s3.json s1.json s2.json --junit merged.xml
    cmp whole.tap merged.tap || { diff whole.tap merged.tap; fail "$mistake: the TAP differs"; }
    cmp <(untimed whole.xml) <(untimed merged.xml) || fail "$mistake: the JUnit differs"
    [ ! -s merged.tap.err ] || fail "$mistake: merge said $(cat merged.tap.err)"
    if [ "$mistake" = c-modulo ]; then
        grep -qx '# pattern: trouble exactly when the position is negative (6 of 49 cases)' \
            merged.tap || fail "c-modulo's pattern"
    fi
done

# A baseline marks the merge as it marks the whole run.
run 1 /dev/null suite plane-unrotated 64x48 png --write-baseline baseline.txt
printf '01 fail\n' >>baseline.txt # a case that passes: XPASS
run 1 whole.tap suite plane-unrotated 64x48 png --baseline baseline.txt
for k in 1 2; do
    suite plane-unrotated 64x48 png --shard "$k/2" --json "b$k.json" >/dev/null || true
done
run 1 merged.tap "$bakesuite" --merge b1.json b2.json --baseline baseline.txt
cmp whole.tap merged.tap || { diff whole.tap merged.tap; fail "the baseline's TAP differs"; }
grep -q '# TODO expected failure' merged.tap || fail "no case is XFAIL"

# A renderer that fails at random: the merge holds each shard's own case lines.
blocks() { # TAP: each case's lines as one line "NUMBER LINES", skips left out
    awk '/^(not )?ok [0-9]+ /{if(b!="")print b; n=($1=="ok")?$2:$3; b=n " " $0; next}
         /^(#|TAP|1\.\.)/{if(b!="")print b; b=""; next} {b=b "|" $0} END{if(b!="")print b}' "$1" |
        grep -v ' # SKIP not in shard' | sort -n
}
for k in 1 2; do
    suite flaky 32x16 png --shard "$k/2" --json "f$k.json" >"f$k.tap" || true
done
"$bakesuite" --merge f1.json f2.json >flaky.tap || true
cmp <(cat <(blocks f1.tap) <(blocks f2.tap) | sort -n) <(blocks flaky.tap) ||
    fail "the flaky shards' cases are not the merge's"
[ "$(grep -c '^\(not \)\?ok ' flaky.tap)" = 49 ] || fail "the flaky merge has not 49 cases"

# refused MESSAGE FILE...: status 2, the message, nothing on standard output.
refused() {
    local message=$1
    shift
    run 2 out "$bakesuite" --merge "$@"
    [ ! -s out ] || fail "merge $* wrote $(cat out)"
    [ "$(cat out.err)" = "bakesuite: $message" ] || fail "merge $*: '$(cat out.err)', not '$message'"
}
for k in 1 2 3; do
    run 0 /dev/null suite sound 32x16 png --shard "$k/3" --json "p$k.json"
done
run 0 /dev/null suite sound 48x16 png --shard 3/3 --json wide.json
run 0 /dev/null suite sound 32x16 linear --shard 3/3 --json linear.json
run 0 /dev/null suite sound 32x16 png --shard 2/2 --json half.json
sed 's/"table": [0-9]*/"table": 999/' p3.json >old.json
printf '{"version": 1, "table"' >cut.json
refused "cases 3,6,9,12,15,18,21,24,27,30,33,36,39,42,45,48 of 49 are in no shard" p1.json p2.json
refused "case 1 is in p1.json and in p1.json" p1.json p1.json p2.json p3.json
refused "case 2 is in p2.json and in half.json" p1.json p2.json p3.json half.json
refused "wide.json is at 48 x 16, png, p1.json at 32 x 16, png" p1.json p2.json wide.json
refused "linear.json is at 32 x 16, linear, p1.json at 32 x 16, png" p1.json p2.json linear.json
refused "old.json is of case table 999, not $(grep -o '"table": [0-9]*' p1.json | cut -d' ' -f2)" \
    p1.json p2.json old.json
run 2 out "$bakesuite" --merge p1.json p2.json cut.json
grep -q '^bakesuite: cut.json: not JSON: ' out.err || fail "a cut document: $(cat out.err)"
run 2 out "$bakesuite" --merge p1.json p2.json p3.json --junit p1.json
[ "$(head -1 out.err)" = "bakesuite: the output 'p1.json' is the input 'p1.json'" ] ||
    fail "an input as output: $(cat out.err)"
run 2 out "$bakesuite" --merge p1.json p2.json p3.json -s 32x16
grep -q -- '--merge takes only --junit, --json, --csv and --baseline' out.err || fail "-s with --merge"
echo "PASS"
