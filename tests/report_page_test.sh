#!/usr/bin/env bash
# bakesuite's report page (-o DIR) opened from the disk in headless chromium:
# see report_page.js. The renderer is the test's own, with the plane-unrotated
# mistake. Skipped (with the reason) when chromium, node or puppeteer-core is
# missing.
# Usage: report_page_test.sh BAKESUITE SUITE_RENDERER GENERATOR_PATH SOURCE_DIR
set -euo pipefail
bakesuite=$1 renderer=$2 generators=$3 source=$4
here=$(cd "$(dirname "$0")" && pwd)
skip() {
    echo "SKIP: $*"
    exit 77
}
chromium=$(command -v chromium || true)
[ -n "$chromium" ] || skip "chromium is not installed (.ci/install-deps installs it)"
command -v node >/dev/null || skip "node is not installed (.ci/install-deps installs nodejs)"
modules=$source/build-browser/node_modules
[ -d "$modules/puppeteer-core" ] || skip "puppeteer-core is not in $modules (.ci/install-deps installs it)"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
status=0
PATH=$generators:$PATH "$bakesuite" -o report -- "$renderer" plane-unrotated '{x}' '{y}' '{w}' '{h}' png '{shot}' \
    >suite.tap || status=$?
[ "$status" = 1 ] || { cat suite.tap; echo "FAIL: bakesuite status $status, not 1"; exit 1; }
failing=$(sed -n 's/^not ok \([0-9]*\) - .*/\1/p' suite.tap | paste -sd, -)
[ -n "$failing" ] || { echo "FAIL: no failing case"; exit 1; }
[ -f report/index.html ] || { echo "FAIL: no report/index.html"; exit 1; }

# Case 3 is the default set at 1,16. View pixel (3, 0) shows map pixel (4, 16):
# cell (0, 1), whose tile is 1 (column 0 holds 1 below row 0), tile pixel
# (4, 0), role 1 of the tile picture, so index 0 (tile 1's lower neighbour).
# Forgetting the fine scroll, the renderer takes plane 3 mod 4 = 3 of that
# record: tile pixel (7, 0), role 0, index 1, the colour (2, 3, 5) scaled.
expected='view pixel (3, 0); map pixel (4, 16); cell (0, 1); tile 1; tile pixel (4, 0); expected index 0 (#000000); shown index 1 (#080C14)'
# Each failing case's first difference, as N:U:V, where its crop must be.
firsts=$(awk '/^not ok /{n=$3} /^  first_difference: "view pixel \(/{s=$0; sub(/.*view pixel \(/, "", s)
    sub(/\).*/, "", s); sub(/, /, ":", s); print n ":" s}' suite.tap | paste -sd, -)
[ -n "$firsts" ] || { echo "FAIL: no first difference in the TAP report"; exit 1; }
NODE_PATH=$modules timeout 120 node "$here/report_page.js" "$chromium" "$tmp/profile" \
    "$tmp/report/index.html" "$failing" 3 3 0 "$expected" "$firsts"
