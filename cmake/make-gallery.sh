#!/usr/bin/env bash
# Makes the reference frames and the fault gallery into OUT_DIR (OUT_DIR/faults/):
# the default data set for the references, and tilebake, gridbake 40 25 and
# huebake for the gallery.
# Usage: make-gallery.sh TILEBAKE GRIDBAKE HUEBAKE DIAGONAL_GALLERY OUT_DIR
set -euo pipefail
tilebake=$1 gridbake=$2 huebake=$3 gallery=$4
mkdir -p "$5/faults"
out=$(cd "$5" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/default" "$work/gallery"
(cd "$work/default" && "$tilebake" && "$gridbake" && "$huebake") >/dev/null
(cd "$work/gallery" && "$tilebake" && "$gridbake" 40 25 && "$huebake") >/dev/null
"$gallery" "$work/default" "$work/gallery" "$out"
