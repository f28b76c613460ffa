#!/usr/bin/env bash
# A newcomer's first hour, from README.md as written: a copy of the work tree
# (the files git tracks, as they are checked out now, not a clone of HEAD) in
# a scratch folder, then every command block of the README marked
# "<!-- newcomer-test: commands -->" or "<!-- newcomer-test: transcript -->",
# in order, each from the copy's top folder:
#   commands    every line is run and must succeed; right after the first
#               line of the first block (the dataset workflow), the build is
#               installed, which must work at once;
#   transcript  "$ COMMAND" (with "> " continuation lines) followed by its
#               exact output, standard output and error together; a command
#               must succeed unless the next one is "echo $?".
# The shell state (the current folder, PATH) carries on within a block.
# The quick start's second command, `cmake --workflow --preset test`, is the
# very run this test is part of, over the same files: run again in the copy it
# would build and test everything twice. So the copy is only configured with
# that preset, and what a copy could lack is checked on the enclosing build
# instead: every file of the work tree that its configuring or compiling read,
# and every file under tests/ (the fixtures the tests read), must be tracked.
# Usage: newcomer_test.sh SOURCE_DIR BUILD_DIR
src=$(cd "$1" && pwd) || exit 1
build=$(cd "$2" && pwd) || exit 1

# The README's own test workflow runs this test again inside the copy.
if [ -n "${DIAGONAL_NEWCOMER_COPY:-}" ]; then
    echo "skipped: already inside the newcomer test's copy of the work tree"
    exit 77
fi
if ! git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "skipped: $src is not a git work tree, so what is checked out is not known"
    exit 77
fi

nc_scratch=$(mktemp -d)
trap 'rm -rf "$nc_scratch"' EXIT
nc_copy="$nc_scratch/diagonal"
nc_fail() {
    echo "FAIL: $*"
    exit 1
}

# The tracked files as they are in the work tree (a deleted one is left out).
mkdir "$nc_copy"
while IFS= read -r -d '' f; do
    if [ -e "$src/$f" ] || [ -L "$src/$f" ]; then
        (cd "$src" && cp -a --parents "$f" "$nc_copy/") || nc_fail "cannot copy $f"
    fi
done < <(git -C "$src" ls-files -z)

# The marked blocks, one file each: NN.commands or NN.transcript.
mkdir "$nc_scratch/blocks"
awk -v dir="$nc_scratch/blocks" '
    /^<!-- newcomer-test: (commands|transcript) -->$/ { kind = $3; next }
    kind != "" && !inside && /^```/ { inside = 1; n++; file = sprintf("%s/%02d.%s", dir, n, kind); printf "" > file; next }
    inside && /^```/ { inside = 0; kind = ""; close(file); next }
    inside { print > file }
    kind != "" && !inside && !/^[[:space:]]*$/ { kind = "" }
' "$src/README.md"
nc_blocks=("$nc_scratch"/blocks/*)
[ -e "${nc_blocks[0]}" ] || nc_fail "README.md has no block marked <!-- newcomer-test: ... -->"
ls "$nc_scratch"/blocks/*.transcript >/dev/null 2>&1 || nc_fail "README.md has no marked transcript"

export DIAGONAL_NEWCOMER_COPY=1
nc_log="$nc_scratch/log"
nc_installed=""

nc_install() {
    cmake --install build --prefix "$nc_scratch/prefix" >"$nc_log" 2>&1 ||
        { tail -n 20 "$nc_log"; nc_fail "cmake --install build fails right after the first command"; }
    for p in tilebake gridbake huebake bakeview bakeframe bakediff; do
        [ -x "$nc_scratch/prefix/bin/$p" ] || nc_fail "cmake --install build installed no bin/$p"
    done
    [ -f "$nc_scratch/prefix/share/doc/diagonal/README.md" ] ||
        nc_fail "cmake --install build installed no share/doc/diagonal/README.md"
    echo "installed: cmake --install build"
    nc_installed=1
}

# The files of the work tree that the enclosing build read, one a line: the
# CMake files its configuring read and the sources and headers it compiled.
nc_build_inputs() {
    {
        ninja -C "$build" -t query build.ninja | sed -n 's/^    | //p'
        ninja -C "$build" -t deps | sed -n 's/^    //p'
    } | sort -u | while IFS= read -r f; do
        case $f in
        "$build"/*) ;;
        "$src"/*) echo "${f#"$src"/}" ;;
        esac
    done
}

nc_test_workflow() {
    local tracked missing
    tracked=$(git -C "$src" ls-files)
    missing=$(nc_build_inputs | grep -vxF -- "$tracked")
    [ -z "$missing" ] || nc_fail "the test build reads files git does not track: $missing"
    missing=$(git -C "$src" ls-files --others --exclude-standard -- tests)
    [ -z "$missing" ] || nc_fail "tests/ holds files git does not track: $missing"
    cmake --preset test >"$nc_log" 2>&1 || {
        tail -n 40 "$nc_log"
        nc_fail "'cmake --preset test' fails in the copy"
    }
    echo "checked: the enclosing build read only tracked files, and the copy configures with the test preset"
}

nc_run_commands() { # block-file
    local line
    while IFS= read -r line || [ -n "$line" ]; do
        [ -n "${line// /}" ] || continue
        echo "\$ $line"
        if [[ $line = 'cmake --workflow --preset test '* || $line = 'cmake --workflow --preset test' ]]; then
            nc_test_workflow
            continue
        fi
        eval "$line" >"$nc_log" 2>&1 </dev/null
        local status=$?
        [ $status = 0 ] || {
            tail -n 40 "$nc_log"
            nc_fail "'$line' failed with status $status (the copy holds only the files git tracks: is a new one not added?)"
        }
        [ -n "$nc_installed" ] || nc_install
    done <"$1"
}

nc_run_transcript() { # block-file
    local commands=() expected=() line k
    while IFS= read -r line || [ -n "$line" ]; do
        case $line in
        '$ '*)
            commands+=("${line#\$ }")
            expected+=("")
            ;;
        '> '*)
            [ ${#commands[@]} -gt 0 ] || nc_fail "transcript $1 starts with a continuation line"
            k=$((${#commands[@]} - 1))
            commands[k]+=$'\n'"${line#> }"
            ;;
        *)
            [ ${#commands[@]} -gt 0 ] || nc_fail "transcript $1 starts with output, not a command"
            k=$((${#commands[@]} - 1))
            expected[k]+="$line"$'\n'
            ;;
        esac
    done <"$1"
    local bin p
    for p in bakeframe bakediff tilebake; do
        bin=$(command -v "$p")
        [ "$bin" = "$nc_copy/build/bin/$p" ] || nc_fail "$p is '$bin' on the path, not the copy's build/bin/$p"
    done
    local last=0 status
    for k in "${!commands[@]}"; do
        echo "\$ ${commands[k]}"
        (exit $last)
        eval "${commands[k]}" >"$nc_log" 2>&1 </dev/null
        status=$?
        if [ "$(cat "$nc_log"; echo x)" != "${expected[k]}x" ]; then
            echo "--- expected (README.md)"
            printf '%s' "${expected[k]}"
            echo "--- got (status $status)"
            cat "$nc_log"
            nc_fail "the output of '${commands[k]}' is not the README's"
        fi
        if [ $status != 0 ] && [ "${commands[k + 1]:-}" != 'echo $?' ]; then
            nc_fail "'${commands[k]}' failed with status $status"
        fi
        last=$status
    done
}

for nc_block in "${nc_blocks[@]}"; do
    cd "$nc_copy" || nc_fail "cannot enter $nc_copy"
    case $nc_block in
    *.commands) nc_run_commands "$nc_block" ;;
    *.transcript) nc_run_transcript "$nc_block" ;;
    esac
done
echo "every marked block of README.md runs as written in a copy of the work tree"
