# shellcheck shell=bash
# Sourced by the benchmarks: hyperfine's median of one command, the median of
# a column of numbers, and the alternating rounds every benchmark runs.
# Needs hyperfine (Debian package `hyperfine`).

# require_tools HINT TOOL...: stops the benchmark when a tool is missing.
require_tools() {
    local hint=$1 tool
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null ||
            { echo "$(basename "$0") needs $tool: $hint" >&2; exit 1; }
    done
}

# median_time RUNS WARMUP COMMAND [HYPERFINE_OPTION...]: the median wall time
# of one run of COMMAND, in seconds. The median is read by its key from
# hyperfine's JSON, so nothing in the command (a comma, a quote) can shift it.
median_time() {
    local runs=$1 warmup=$2 command=$3 json
    shift 3
    json=$(mktemp)
    hyperfine "$@" --warmup "$warmup" --runs "$runs" --style none --export-json "$json" \
        "$command" >/dev/null 2>&1 || { rm -f "$json"; echo "hyperfine failed on: $command" >&2; return 1; }
    sed -n 's/^ *"median": *\([-+0-9.eE]*\),\{0,1\}$/\1/p' "$json"
    rm -f "$json"
}

# median: the median of the numbers on standard input, one a line.
median() {
    sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

# alternate ROUNDS RUNS WARMUP A B [HYPERFINE_OPTION...]: A and B timed in
# turn, ROUNDS times, so that a change in the machine's load hits both alike.
# Prints the median of A's times, of B's times (seconds) and of the rounds'
# ratios A / B.
alternate() {
    local rounds=$1 runs=$2 warmup=$3 a=$4 b=$5 times _ ta tb
    shift 5
    times=$(mktemp)
    for _ in $(seq "$rounds"); do
        if ! ta=$(median_time "$runs" "$warmup" "$a" "$@") ||
                ! tb=$(median_time "$runs" "$warmup" "$b" "$@"); then
            rm -f "$times"
            return 1
        fi
        echo "$ta $tb" >>"$times"
    done
    echo "$(awk '{ print $1 }' "$times" | median) $(awk '{ print $2 }' "$times" | median)" \
        "$(awk '{ print $1 / $2 }' "$times" | median)"
    rm -f "$times"
}

# milliseconds SECONDS
milliseconds() {
    awk -v s="$1" 'BEGIN { print s * 1000 }'
}
