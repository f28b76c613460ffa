#!/usr/bin/env bash
# Makes the reference frames and the fault gallery into OUT_DIR (OUT_DIR/faults/,
# with its table OUT_DIR/faults/README.md) from the data sets gallery-datasets.sh makes.
# Usage: make-gallery.sh TILEBAKE GRIDBAKE HUEBAKE DIAGONAL_GALLERY OUT_DIR
set -euo pipefail
gallery=$4
mkdir -p "$5/faults" "$5/motion"
out=$(cd "$5" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$(dirname "$0")/gallery-datasets.sh" "$1" "$2" "$3" "$work"
"$gallery" "$work/default" "$work/gallery" "$work/wrapped" "$out"
