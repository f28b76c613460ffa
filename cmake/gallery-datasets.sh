#!/usr/bin/env bash
# Makes the data sets of the reference frames and the fault gallery in DIR:
# default (tilebake, gridbake, huebake), gallery (gridbake 40 25) and wrapped
# (the gallery set with x_wrap 30 and y_wrap 20, header bytes 26 and 28).
# Usage: gallery-datasets.sh TILEBAKE GRIDBAKE HUEBAKE DIR
set -euo pipefail
tilebake=$1 gridbake=$2 huebake=$3 dir=$4
mkdir -p "$dir/default" "$dir/gallery" "$dir/wrapped"
(cd "$dir/default" && "$tilebake" && "$gridbake" && "$huebake") >/dev/null
(cd "$dir/gallery" && "$tilebake" && "$gridbake" 40 25 && "$huebake") >/dev/null
(cd "$dir/wrapped" && "$tilebake" && "$gridbake" 40 25 && "$huebake") >/dev/null
printf '\036\000\024\000' | dd of="$dir/wrapped/Diagonal.MAP" bs=1 seek=26 conv=notrunc status=none
