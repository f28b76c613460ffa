#!/usr/bin/env bash
# The library's folders are layers: a file includes headers of its own layer
# and of those below it, never of a layer above, and never a program's.
# Usage: layers_test.sh SOURCE_DIR
set -euo pipefail
cd "$1/lib"

# Bottom to top; a folder not listed here is a layer nobody has placed yet.
layers=(system dataset frame write shot video judge scroll suite report capi)
rank() { # folder: its place in layers, or nothing
    local k
    for k in "${!layers[@]}"; do
        if [ "${layers[$k]}" = "$1" ]; then
            echo "$k"
            return
        fi
    done
    return 0
}

status=0
while IFS= read -r -d '' file; do
    folder=${file%%/*}
    own=$(rank "$folder")
    if [ -z "$own" ]; then
        echo "lib/$file: folder $folder is no known layer"
        status=1
        continue
    fi
    while IFS= read -r header; do
        case $header in
        build_info.hpp) continue ;; # the build's version and output names
        */*) ;;
        *)
            echo "lib/$file includes \"$header\", which names no layer"
            status=1
            continue
            ;;
        esac
        theirs=$(rank "${header%%/*}")
        if [ -z "$theirs" ]; then
            echo "lib/$file includes \"$header\", outside the library's layers"
            status=1
        elif [ "$theirs" -gt "$own" ]; then
            echo "lib/$file ($folder) includes \"$header\" of a higher layer"
            status=1
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find . -mindepth 2 \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -printf '%P\0' | sort -z)
exit "$status"
