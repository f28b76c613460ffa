# shellcheck shell=bash
# Reading the table of damaged data sets (damaged_maps.txt) in the shell
# tests. Sourced; needs bash.

# damaged_dataset TABLE: the base data set's "TILES WIDTH HEIGHT".
damaged_dataset() {
    sed -n 's/^dataset //p' "$1"
}

# for_each_damaged TABLE READER CALLBACK: calls CALLBACK WHAT EXPECTED EDIT...
# for each case, EXPECTED being READER's lines (tiled or dos; "=" takes
# bakeview's) joined by newlines, each EDIT one edit line. Cases whose READER
# line is "-" are left out.
for_each_damaged() {
    local table=$1 reader=$2 callback=$3 key rest what="" own="" bakeview="" edits=()
    flush() {
        [ -n "$what" ] || return 0
        [ -n "$own" ] || { echo "FAIL: $table: case '$what' has no $reader line"; exit 1; }
        [ "$own" = "-" ] && return 0
        [ "$own" = "=" ] && own=$bakeview
        "$callback" "$what" "$own" "${edits[@]}"
    }
    while read -r key rest; do
        case $key in
        '' | '#'* | dataset) ;;
        case)
            flush
            what=$rest own="" bakeview="" edits=()
            ;;
        bakeview) bakeview+=${bakeview:+$'\n'}$rest ;;
        "$reader") own+=${own:+$'\n'}$rest ;;
        tiled | dos) ;;
        *) edits+=("$key $rest") ;;
        esac
    done <"$table"
    flush
}

# damaged_copy BASE DIR EDIT...: DIR made anew as a copy of the data set in
# BASE with each EDIT applied.
damaged_copy() {
    local base=$1 dir=$2 edit
    shift 2
    rm -rf "$dir"
    cp -r "$base" "$dir"
    for edit in "$@"; do
        damage "$dir" "$edit"
    done
}

# hex_bytes HEX...: the bytes the two-digit hex words name.
hex_bytes() {
    local hex
    for hex in "$@"; do
        printf '%b' "\\x$hex"
    done
}

# damage DIR EDIT: makes one edit line of the table in DIR.
damage() {
    local dir=$1 verb file args at bytes
    read -r verb file args <<<"$2"
    local path=$dir/$file
    case $verb in
    remove) rm -rf "$path" ;;
    directory) rm -rf "$path" && mkdir "$path" ;;
    fifo) rm -f "$path" && mkfifo "$path" ;;
    link) rm -f "$path" && ln -s "$args" "$path" ;;
    size) truncate -s "$args" "$path" ;;
    patch)
        read -r at args <<<"$args"
        read -ra bytes <<<"$args"
        hex_bytes "${bytes[@]}" | dd of="$path" bs=1 seek="$at" conv=notrunc status=none
        ;;
    append)
        read -ra bytes <<<"$args"
        hex_bytes "${bytes[@]}" >>"$path"
        ;;
    *)
        echo "FAIL: unknown edit: $2"
        exit 1
        ;;
    esac
}
