#!/usr/bin/env bash
# bakescroll's progress line: with standard error a terminal (a pseudo-terminal
# from python3's pty module), "frame N of TOTAL" every 10 frames over itself
# and the line cleared at the end, with the summary on standard output as
# ever; with standard error a file or a pipe, nothing there at all.
# Skipped (with the reason) when python3 is missing.
# Usage: scroll_progress_test.sh BAKESCROLL BAKEFRAME GENERATOR_PATH
set -euo pipefail
bakescroll=$1 bakeframe=$2 generators=$3
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() {
    echo "FAIL: $*"
    exit 1
}
PATH=$generators:$PATH
mkdir set && (cd set && tilebake >/dev/null && gridbake >/dev/null && huebake >/dev/null)
# 25 frames: steps 0-24 of a scroll by one pixel, each shown once.
mkdir rec
for k in $(seq 0 24); do
    "$bakeframe" -d set -s 320x240 -f linear -o "rec/$(printf %02d "$k").raw" \
        "$((336 + k)),224" >/dev/null
done
args=(-d set -s 320x240 -f linear --path "336,224+1,0x25" rec)
"$bakescroll" "${args[@]}" >expected.txt 2>expected.err ||
    fail "bakescroll gave status $?, not 0"

# Standard error on a pseudo-terminal, standard output to a file: what
# reaches the terminal, byte for byte, and the status.
python3 - "$bakescroll" "${args[@]}" <<'PY' >terminal.txt
import os, pty, subprocess, sys
leader, follower = pty.openpty()
with open("summary.txt", "wb") as out:
    child = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=out,
                             stderr=follower)
os.close(follower)
seen = b""
while True:
    try:
        chunk = os.read(leader, 4096)
    except OSError:  # EIO: the child closed its end
        break
    if not chunk:
        break
    seen += chunk
os.close(leader)
print(child.wait())
sys.stdout.flush()
os.write(1, seen)
PY
printf '0\n\rbakescroll: frame 10 of 25\rbakescroll: frame 20 of 25\r\033[K' >want.txt
cmp terminal.txt want.txt || fail "on a terminal: $(od -c terminal.txt | head -5)"
cmp summary.txt expected.txt || fail "the summary differs with standard error a terminal"

# Not a terminal: a file, and a pipe.
[ ! -s expected.err ] || fail "standard error as a file: $(od -c expected.err | head -5)"
piped=$("$bakescroll" "${args[@]}" 2>&1 >/dev/null | wc -c)
[ "$((piped))" = 0 ] || fail "standard error as a pipe: $piped bytes"
echo "bakescroll's progress line goes to a terminal only"
