#!/usr/bin/env bash
# Compiles a use of diagonal/diagonal.h as C99 and as C++ (98 to 20), with
# -Wall -Wextra -Wpedantic -Werror and more, so that the header stays plain C
# that either compiler takes without a word.
# Usage: capi_header_test.sh INCLUDE_DIR
set -euo pipefail
include=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/use.c" <<'C'
#include <diagonal/diagonal.h>
#include <diagonal/diagonal.h>

int use(void);
int use(void) {
    diagonal_dataset* d = 0;
    diagonal_verdict* v = 0;
    unsigned char frame[16] = {0};
    size_t written = 0;
    int code = diagonal_dataset_load(".", &d);
    code |= diagonal_frame(d, 4, 4, 0, 0, DIAGONAL_FORM_LINEAR, frame, sizeof frame, &written);
    code |= diagonal_judge_indexed(d, frame, sizeof frame, DIAGONAL_FORM_LINEAR, 4, 4, 0, 0,
                                   DIAGONAL_BREAKDOWN, &v);
    code |= (int)diagonal_verdict_status(v);
    diagonal_verdict_free(v);
    diagonal_dataset_free(d);
    return code;
}
C
cp "$tmp/use.c" "$tmp/use.cpp"
warnings=(-Wall -Wextra -Wpedantic -Werror -Wshadow -Wcast-qual -Wundef)
for cc in gcc clang; do
    command -v "$cc" >/dev/null || continue
    "$cc" -std=c99 "${warnings[@]}" -Wstrict-prototypes -Wmissing-prototypes -Wold-style-definition \
        -I "$include" -c "$tmp/use.c" -o "$tmp/use-c.o"
    cxx=${cc/gcc/g++}
    cxx=${cxx/clang/clang++}
    for std in c++98 c++11 c++20; do
        "$cxx" -std="$std" "${warnings[@]}" -I "$include" -c "$tmp/use.cpp" -o "$tmp/use-$std.o"
    done
    echo "$cc and $cxx take diagonal.h as C99 and C++98, C++11, C++20"
done
