#!/usr/bin/env bash
# BAKEVGA /S (a scroll, one step a displayed frame) on DOSBox's emulated VGA,
# with the three builds that make the classic mistakes: SHOWPAGE.COM draws
# into the page being shown, PANLATE.COM sets the start address and the pel
# panning in the retrace (so they take effect in different frames), NOWAIT.COM
# flips without waiting for the retrace.
#   frames:   each build's scroll, in a headless DOSBox, ends on its last step:
#             FRAME.PLN is bakeframe's frame there (the mistakes are all in
#             the timing).
#   usage:    /S's usage errors.
#   recorded: each build's scroll recorded in DOSBox under Xvfb (DOSBox's video
#             capture bound to F10, pressed with xdotool) and judged by
#             bakescroll: BAKEVGA smooth, every step shown in order; each
#             faulty build named by its mistake.
# Usage: dos_scroll_test.sh frames|usage|recorded BAKEVGA.COM SHOWPAGE.COM PANLATE.COM
#        NOWAIT.COM TILEBAKE GRIDBAKE HUEBAKE BAKEFRAME [BAKESCROLL]
set -euo pipefail
mode=$1 bakevga=$2 showpage=$3 panlate=$4 nowait=$5 tilebake=$6 gridbake=$7 huebake=$8 bakeframe=$9
bakescroll=${10:-}

skip() {
    echo "SKIP: $*"
    exit 77
}
[[ -n $bakevga && -f $bakevga ]] ||
    skip "BAKEVGA.COM was not assembled: nasm was not found when the build was configured (.ci/install-deps installs it)"
command -v dosbox >/dev/null || skip "dosbox is not installed (.ci/install-deps installs it)"
[[ -n $bakeframe && -x $bakeframe ]] || skip "bakeframe is not built in this tree"
if [ "$mode" = recorded ]; then
    for tool in Xvfb xdotool ffmpeg ffprobe; do
        command -v "$tool" >/dev/null || skip "$tool is not installed (.ci/install-deps installs it)"
    done
    [[ -n $bakescroll && -x $bakescroll ]] || skip "bakescroll is not built in this tree"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# A failure of what surrounds DOSBox (the X display, its window, the key that
# starts the capture) on a loaded machine, not of what DOSBox ran: the
# recording is made once more.
unrecorded() {
    echo "UNRECORDED: $*"
    exit 3
}

# dataset DIR [TILES [WIDTH HEIGHT]]: a data set and the four programs in DIR.
dataset() {
    local dir=$1
    shift
    mkdir -p "$dir"
    (cd "$dir" && "$tilebake" ${1:+"$1"} && "$gridbake" ${2:+"$2"} ${3:+"$3"} && "$huebake") >/dev/null
    cp "$bakevga" "$dir/BAKEVGA.COM"
    cp "$showpage" "$dir/SHOWPAGE.COM"
    cp "$panlate" "$dir/PANLATE.COM"
    cp "$nowait" "$dir/NOWAIT.COM"
}

field() { # DIR OFFSET: a 16-bit header field of DIR's map
    od -An -tu2 -j "$2" -N2 "$1/Diagonal.MAP" | tr -d ' '
}

# last DIR POS DX,DY,N: the scroll's last step, X + (N - 1) DX, Y + (N - 1) DY,
# reduced into the wrapped map, worked out here from the header bytes.
last() {
    local dir=$1 pos=$2 scroll=$3 width x_wrap y_wrap x y dx dy n
    width=$(field "$dir" 12)
    x_wrap=$(($(field "$dir" 26) * 16))
    y_wrap=$(($(field "$dir" 28) * 16))
    case $pos in
    1 | @1) x=$((16 * $(field "$dir" 18))) y=$((16 * ($(field "$dir" 20) / width))) ;;
    2 | @2) x=$((16 * $(field "$dir" 22))) y=$((16 * ($(field "$dir" 24) / width))) ;;
    *) x=${pos%,*} y=${pos#*,} ;;
    esac
    IFS=, read -r dx dy n <<<"$scroll"
    x=$((x + (n - 1) * dx)) y=$((y + (n - 1) * dy))
    echo "$(((x % x_wrap + x_wrap) % x_wrap)),$(((y % y_wrap + y_wrap) % y_wrap))"
}

batch() { # DIR LINE [BEFORE]: DIR/RUN.BAT runs LINE, noting its output and status
    printf '@ECHO OFF\r\n%b%s > OUT.TXT\r\nSET S=0\r\nIF ERRORLEVEL 1 SET S=1\r\nIF ERRORLEVEL 2 SET S=2\r\nIF ERRORLEVEL 3 SET S=3\r\nECHO %%S%%> STATUS.TXT\r\n' \
        "${3:-}" "$2" >"$1/RUN.BAT"
}

status_of() { # DIR: the status RUN.BAT noted
    [ -f "$1/STATUS.TXT" ] || fail "$1: no status (did it run?)"
    tr -d '\r\n' <"$1/STATUS.TXT"
    rm "$1/RUN.BAT" "$1/STATUS.TXT"
}

# dos DIR LINE: runs the DOS command line LINE in DIR (drive C:) in a fresh,
# headless DOSBox. Sets $status; its console output is DIR/OUT.TXT.
dos() {
    local dir=$1 line=$2
    batch "$dir" "$line"
    HOME=$tmp SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 \
        dosbox -conf "$(dirname "$0")/dosbox.conf" -c "mount c \"$dir\"" -c "c:" -c "CALL RUN.BAT" -c "exit" \
        >"$tmp/dosbox.log" 2>&1 || {
        cat "$tmp/dosbox.log"
        fail "dosbox did not finish $line"
    }
    status=$(status_of "$dir")
}

# check_last DIR PROGRAM POS DX,DY,N: after PROGRAM's scroll (run already),
# its message and FRAME.PLN are those of the last step.
check_last() {
    local dir=$1 program=$2 pos=$3 scroll=$4 at
    at=$(last "$dir" "$pos" "$scroll")
    printf 'FRAME.PLN: 320 x 240 at (%s, %s), four planes of 240 rows of 80 bytes\r\nDAC.BIN: 256 colours\r\n' \
        "${at%,*}" "${at#*,}" | cmp -s - "$dir/OUT.TXT" || {
        od -c "$dir/OUT.TXT" | head -20
        fail "$program /S $scroll $pos in $dir: unexpected console output"
    }
    cmp -s "$dir/DAC.BIN" "$dir/Diagonal.PAL" || fail "$program /S $scroll $pos in $dir: the DAC is not the palette"
    (cd "$dir" && "$bakeframe" -f planar -s 320x240 -o - "$at") >"$dir/expected.pln" 2>/dev/null ||
        fail "bakeframe $at in $dir failed"
    cmp "$dir/expected.pln" "$dir/FRAME.PLN" ||
        fail "$program /S $scroll $pos in $dir: FRAME.PLN is not bakeframe's frame at the last step, $at"
}

frames() {
    # Scrolls that cross the map's wrap both ways, with every X mod 4 on the
    # way and steps of every sign, on the default data set and on a small one
    # the view wraps around several times; then each faulty build once.
    dataset "$tmp/default"
    dataset "$tmp/small" 16 10 5
    local case dir program pos scroll
    for case in "default BAKEVGA -3,-5 1,1,20" "default BAKEVGA 4070,4075 3,2,9" \
        "small BAKEVGA @1 -5,-3,13" "small BAKEVGA 7,-161 0,7,5" \
        "default SHOWPAGE 2 1,1,6" "default PANLATE 2 1,1,6" "default NOWAIT 2 1,1,6"; do
        read -r dir program pos scroll <<<"$case"
        dir=$tmp/$dir
        rm -f "$dir/FRAME.PLN" "$dir/DAC.BIN"
        dos "$dir" "$program.COM /N /S $scroll $pos"
        [ "$status" = 0 ] || fail "$program /S $scroll $pos: status $status"
        check_last "$dir" "$program" "$pos" "$scroll"
        echo "ok: $program /S $scroll $pos ends at ($(last "$dir" "$pos" "$scroll"))"
    done
}

usage() {
    # /S lines it refuses: the usage (the same as without /S) and status 2,
    # nothing written.
    local dir line
    local usage_text='usage: BAKEVGA [/N] [/S DX,DY,N] [X,Y | 1 | 2]\r\nDraws the Diagonal data set of this directory in 320 x 240 mode X,\r\nits top-left at map pixel X,Y or at offset pair 1 or 2 (default 1),\r\nthen writes the VGA'"'"'s planes to FRAME.PLN and its DAC to DAC.BIN.\r\n/S first scrolls N steps (1 to 65535) by DX,DY, one a frame;\r\nFRAME.PLN is then the last step'"'"'s view.\r\nA key returns to text mode; /N returns at once.\r\n'
    dir=$tmp/usage
    dataset "$dir" 16 10 5
    for line in "/N /S" "/N /S 1,1" "/N /S 1,1,0" "/N /S 1,1,65536" "/N /S 1,1,2 /S 1,1,2" \
        "/N /S x,1,2" "/N /S 1,1,-2" "/N /S 1,1,2x" "/N /S1,1,2"; do
        dos "$dir" "BAKEVGA.COM $line"
        [ "$status" = 2 ] || fail "BAKEVGA $line: status $status, not 2"
        printf '%b' "$usage_text" | cmp -s - "$dir/OUT.TXT" || {
            od -c "$dir/OUT.TXT" | head -20
            fail "BAKEVGA $line: unexpected console output"
        }
        [[ ! -e $dir/FRAME.PLN && ! -e $dir/DAC.BIN ]] || fail "BAKEVGA $line wrote a file"
        echo "ok: usage: $line"
    done
}

# The DOSBox a recording started ($box), ended.
# shellcheck disable=SC2317 # run by record's trap
end_record() {
    [ -z "$box" ] || kill "$box" 2>/dev/null || true
    wait
}

# display NAME: starts an Xvfb display of its own for NAME; adds its pid to
# $servers, sets $display. Xvfb picks a free display and names it, but with
# several starting at once one now and again names a display that is not its
# own: so they are started one at a time, each taken once a client can
# connect to it and it is still there a moment later, else tried again.
display() {
    local name=$1 dir=$tmp/$1 try i pid
    for try in 1 2 3 4 5; do
        : >"$dir/display"
        Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
        pid=$!
        for i in $(seq 100); do
            [ ! -s "$dir/display" ] || break
            sleep 0.1
        done
        display=:$(cat "$dir/display")
        if [ -s "$dir/display" ] && DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 &&
            sleep 0.2 && kill -0 "$pid" 2>/dev/null; then
            servers+=("$pid")
            return
        fi
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        [ "$try" != 5 ] || fail "$name: no Xvfb display to use: $(tail -n 5 "$dir/xvfb.log")"
    done
}

# record NAME PROGRAM CYCLES POS DX,DY,N DISPLAY: runs PROGRAM's scroll in
# DOSBox on the X display DISPLAY, recording it, into $tmp/NAME; the scroll's AVI is
# $tmp/NAME/capture/program_000.avi (DOSBox names a capture after the program
# running, and starts a new one at each change of video mode). The batch
# waits for GO.TXT, made once the capture runs, so the recording holds the
# mode being set and the whole scroll.
record() {
    local name=$1 program=$2 cycles=$3 pos=$4 scroll=$5 dir=$tmp/$1 window i
    DISPLAY=$6
    export DISPLAY
    # Run in a subshell of its own: the trap ends its DOSBox.
    box=''
    trap end_record EXIT
    trap 'exit 1' TERM INT
    dataset "$dir/c"
    mkdir "$dir/capture" "$dir/home"
    # The mapper file replaces DOSBox's bindings: F10 (SDL key 291) is the
    # only key pressed, for the video capture.
    printf 'hand_video "key 291"\n' >"$dir/home/mapper.txt"
    sed -e "s|^output=surface\$|&\nmapperfile=$dir/home/mapper.txt|" \
        -e "s|^machine=vgaonly\$|&\ncaptures=$dir/capture|" \
        -e "s|^cycles=.*|cycles=fixed $cycles|" "$(dirname "$0")/dosbox.conf" >"$dir/home/dosbox.conf"
    grep -q "^cycles=fixed $cycles\$" "$dir/home/dosbox.conf" || fail "dosbox.conf: no cycles line to set"
    batch "$dir/c" "$program.COM /N /S $scroll $pos" \
        'ECHO READY> READY.TXT\r\n:WAIT\r\nRESCAN > NUL\r\nIF NOT EXIST GO.TXT GOTO WAIT\r\n'
    HOME=$dir/home SDL_AUDIODRIVER=dummy timeout 120 \
        dosbox -conf "$dir/home/dosbox.conf" -c "mount c \"$dir/c\"" -c "c:" -c "CALL RUN.BAT" -c "exit" \
        >"$dir/dosbox.log" 2>&1 &
    box=$!
    window=$(timeout 60 xdotool search --sync --name DOSBox | head -n 1) || true
    [ -n "$window" ] || unrecorded "$name: no DOSBox window: $(tail -n 5 "$dir/dosbox.log")"
    # A key pressed while DOSBox is still starting can crash it, and until
    # it reads keys a press is lost; a second press would stop the capture.
    # So F10 goes once the batch runs (READY.TXT is there), and again only
    # when the capture's first file (made at the next frame) is not there
    # 20 s later: on a loaded machine DOSBox may take seconds to start it.
    for i in $(seq 600); do
        [ ! -f "$dir/c/READY.TXT" ] || break
        sleep 0.1
    done
    [ -f "$dir/c/READY.TXT" ] || unrecorded "$name: the batch did not start: $(tail -n 5 "$dir/dosbox.log")"
    for _ in 1 2 3; do
        sleep 1
        xdotool key --clearmodifiers F10 || true
        for i in $(seq 200); do
            [ -z "$(ls "$dir/capture")" ] || break 2
            sleep 0.1
        done
    done
    [ -n "$(ls "$dir/capture")" ] || unrecorded "$name: F10 started no capture"
    : >"$dir/c/GO.TXT"
    wait "$box" || fail "$name: dosbox did not finish: $(cat "$dir/dosbox.log")"
    box=''
    status=$(status_of "$dir/c")
    [ "$status" = 0 ] || fail "$name: $program /S $scroll $pos: status $status"
    check_last "$dir/c" "$program" "$pos" "$scroll"
    local avi
    avi=$dir/capture/$(tr '[:upper:]' '[:lower:]' <<<"$program")_000.avi
    [ -f "$avi" ] || unrecorded "$name: no $avi among $(ls "$dir/capture")"
    # A plain VGA records mode X as ZMBV at 640 x 480 in 16-bit colour.
    [ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,pix_fmt,width,height \
        -of csv=p=0 "$avi")" = zmbv,640,480,rgb565le ] || fail "$name: $avi is not 640 x 480 ZMBV in rgb565le"
    ln -s "$avi" "$dir/scroll.avi"
}

# judge NAME POS DX,DY,N: bakescroll's summary of the recording, and its status.
judge() {
    local name=$1 pos=$2 scroll=$3 dx dy n
    IFS=, read -r dx dy n <<<"$scroll"
    judged=0
    summary=$("$bakescroll" -d "$tmp/$name/c" -s 320x240 --path "$pos+$dx,${dy}x$n" "$tmp/$name/scroll.avi") ||
        judged=$?
}

recorded() {
    # Each build with its own display, all at once. The builds that draw into
    # a page being shown (all but BAKEVGA) scroll by whole bytes (DX 4) where
    # the mistake is what the test looks for, so that the pel panning stays
    # put and a torn frame is two whole steps.
    #
    # SHOWPAGE runs on a slower machine (25000 cycles): BAKEVGA draws a step
    # in about a third of a frame at 100000, starting as the retrace begins,
    # so the drawing stays ahead of the beam all the way down and the frames
    # of a page drawn while shown come out whole (each the step after the one
    # its pel panning is for: with DX 1 they look pan-late). Drawing slower
    # than the beam, as machines of the day did, the beam overtakes it: the
    # top of the frame shows the new step, the rest the old one. At 100000
    # cycles (showpage-fast) it is judged pan-late, which is what it shows.
    local runs=("sound BAKEVGA 100000 5,7 1,1,40" "panlate PANLATE 100000 5,7 1,1,40"
        "showpage SHOWPAGE 25000 5,7 4,1,20" "nowait NOWAIT 100000 5,7 4,1,40"
        "showpage-fast SHOWPAGE 100000 5,7 1,1,40")
    local run name program cycles pos scroll pids=() failed=0 displays=()
    servers=()
    trap 'kill "${pids[@]}" "${servers[@]}" 2>/dev/null || true; rm -rf "$tmp"' EXIT
    trap 'exit 1' TERM INT
    for run in "${runs[@]}"; do
        read -r name _ <<<"$run"
        mkdir "$tmp/$name"
        display "$name"
        displays+=("$display")
    done
    for i in "${!runs[@]}"; do
        read -r name program cycles pos scroll <<<"${runs[$i]}"
        (record "$name" "$program" "$cycles" "$pos" "$scroll" "${displays[$i]}") >"$tmp/$name.log" 2>&1 &
        pids+=($!)
    done
    local rc
    for i in "${!runs[@]}"; do
        read -r name program cycles pos scroll <<<"${runs[$i]}"
        rc=0
        wait "${pids[$i]}" || rc=$?
        if [ "$rc" = 3 ]; then
            cat "$tmp/$name.log"
            echo "recording $name once more"
            rm -rf "${tmp:?}/$name"
            mkdir "$tmp/$name"
            display "$name"
            rc=0
            (record "$name" "$program" "$cycles" "$pos" "$scroll" "$display") >"$tmp/$name.log" 2>&1 || rc=$?
        fi
        if [ "$rc" != 0 ]; then
            cat "$tmp/$name.log"
            failed=1
        fi
    done
    [ "$failed" = 0 ] || fail "a recording failed"

    # Each recording's verdict: bakescroll's status and the summary's last
    # line, naming every fault it found, and only those. NOWAIT runs free of
    # the retrace, so where its tears fall varies by a scan line from run to
    # run; one that falls at the view's first rows leaves a frame of one step
    # below a band where the beam met the drawing, which is torn too.
    local verdicts=("sound 5,7 1,1,40 0 ^scroll: smooth: every step shown in order, none torn, each held 1 frame$"
        "panlate 5,7 1,1,40 1 ^scroll: not smooth: pan-late$"
        "showpage 5,7 4,1,20 1 ^scroll: not smooth: tear$"
        "nowait 5,7 4,1,40 1 ^scroll: not smooth: tear, dropped$"
        "showpage-fast 5,7 1,1,40 1 ^scroll: not smooth: pan-late$")
    local verdict expected_status expected line
    for verdict in "${verdicts[@]}"; do
        read -r name pos scroll expected_status expected <<<"$verdict"
        judge "$name" "$pos" "$scroll"
        line=$(grep '^scroll: ' <<<"$summary" | tail -n 1) || true
        if [ "$judged" != "$expected_status" ] || ! [[ $line =~ $expected ]]; then
            echo "$summary"
            fail "$name: bakescroll status $judged, not $expected_status with a line matching $expected"
        fi
        echo "ok: $name: $line"
    done
}

case $mode in
frames) frames ;;
usage) usage ;;
recorded) recorded ;;
*) fail "mode $mode: frames, usage or recorded" ;;
esac
