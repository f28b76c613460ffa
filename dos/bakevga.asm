; BAKEVGA.COM: the Diagonal data set drawn on a VGA the way a mode-X renderer
; draws it, then read back from the VGA.
;
;   BAKEVGA [/N] [/S DX,DY,N] [X,Y | 1 | 2]
;
; Reads DIAGONAL.TIL, DIAGONAL.MAP and DIAGONAL.PAL from the current
; directory, sets the unchained 320 x 240 256-colour mode ("mode X"), loads
; the palette into the DAC as it is, and draws the 320 x 240 view whose top-left
; shows map pixel (X, Y); 1 and 2 name the map header's offset pairs (default
; 1).  Then it reads back what the VGA holds: the four planes of the visible
; page into FRAME.PLN (plane 0 first, 240 rows of 80 bytes each) and the 256
; DAC entries into DAC.BIN.  A key press (or /N, at once) returns to text mode.
;
; /S DX,DY,N scrolls first: after a few blank frames (a display, or an
; emulator's recording, takes a moment to follow the new mode), N steps from
; the position, step k at (X + k DX, Y + k DY), one step a displayed frame;
; FRAME.PLN is then the last step's view, as the CRTC shows it.
;
; Exit status: 0 done; 1 a data file is missing, of the wrong size or failing
; a check, or an output cannot be written; 2 a usage error.  Messages go to
; standard output, where DOS can redirect them.  The checks are bakeview's
; (magic, name field end, sides, extent, size, wraps, offset pairs, cells,
; palette components), made before the mode is set: what bakeview refuses
; has no reference frame to compare with, so it is not drawn.
;
; How the planar tile records are drawn
; -------------------------------------
; In mode X, screen pixel (u, v) is byte v * 80 + u / 4 of plane u mod 4.  A
; tile record holds the same arrangement for its 16 x 16 pixels: plane q (64
; bytes) holds the columns x with x mod 4 = q, four bytes a row.  So the
; renderer, row by row, selects each plane in turn with the sequencer's map
; mask and copies runs of a record's plane bytes with REP MOVSB; it never
; gathers single pixels.
;
; Screen plane p shows the map columns X + p, X + p + 4, ...  They all lie in
; the same record plane q = (X + p) mod 4, because the wrapped map width is a
; multiple of 16.  When X is a multiple of 4, q = p; otherwise the planes
; rotate, and the first run of each row starts part way into a record's row.
;
; How it scrolls (/S)
; -------------------
; The sound way, with two pages of 82-byte rows (a view and the byte that
; pel panning brings in): each step is drawn at X - X mod 4 into the page not
; shown; then, once the display is out of the vertical retrace, the start
; address goes to that page, and once the retrace begins (when the CRTC
; latches the start address) the pel panning goes to X mod 4, which the
; attribute controller takes at the retrace's end.  Both take effect in the
; same frame, and the page left is off the screen from then on, free for the
; next step.  Three builds make the classic mistakes on purpose:
;   SHOWN_PAGE   draws every step into the page being shown (tears where
;                the beam overtakes the drawing);
;   PAN_LATE     sets both registers after the retrace begins: the panning
;                is taken that frame, the start address a frame later (and
;                the next step is drawn into the page still shown);
;   NO_WAIT      flips without waiting for the retrace (steps dropped, and
;                steps drawn into a page still shown).

        cpu     286
        org     100h

VIEW_W          equ 320
VIEW_H          equ 240
PLANE_ROW       equ VIEW_W / 4          ; bytes of one screen row in a plane
PLANE_SIZE      equ PLANE_ROW * VIEW_H  ; bytes of the view in a plane

VGA_SEGMENT     equ 0A000h
SEQ_INDEX       equ 3C4h                ; sequencer
SEQ_MAP_MASK    equ 02h                 ;   planes a CPU write goes to
SEQ_MEMORY_MODE equ 04h
MISC_OUTPUT     equ 3C2h
GC_INDEX        equ 3CEh                ; graphics controller
GC_READ_MAP     equ 04h                 ;   plane a CPU read comes from
CRTC_INDEX      equ 3D4h
CRTC_START_HIGH equ 0Ch                 ;   visible page start, per plane
CRTC_START_LOW  equ 0Dh
CRTC_RETRACE_END equ 11h                ;   bit 7 protects registers 0-7
CRTC_OFFSET     equ 13h                 ;   words from one row to the next
INPUT_STATUS    equ 3DAh                ; bit 3: vertical retrace
IN_RETRACE      equ 08h
ATTR_INDEX      equ 3C0h                ; attribute controller (index, data)
ATTR_DATA_READ  equ 3C1h
ATTR_PAN        equ 33h                 ;   pel panning, with the display kept on
SCROLL_ROW      equ 82                  ; a scroll page's row: 81 bytes shown
SCROLL_PAGE     equ SCROLL_ROW * VIEW_H ; the second page's start
SETTLE_FRAMES   equ 8
DAC_READ_INDEX  equ 3C7h
DAC_WRITE_INDEX equ 3C8h
DAC_DATA        equ 3C9h

; Map header fields (byte offsets in DIAGONAL.MAP).
MAP_NAME_END    equ 8                   ; name field bytes 8, 9: 00 1A
MAP_WIDTH       equ 12
MAP_HEIGHT      equ 14
MAP_EXTENT      equ 16
MAP_PAIR_1      equ 18                  ; off_x1, off_y1
MAP_PAIR_2      equ 22                  ; off_x2, off_y2
MAP_X_WRAP      equ 26
MAP_Y_WRAP      equ 28
MAP_MAGIC       equ 30
MAGIC           equ 100
MAP_CELLS       equ 32                  ; cell (c, r) is byte 32 + r * width + c

start:
        cld
        call    parse_command_line
        call    get_memory
        call    load_tiles
        call    load_map
        call    load_palette
        call    reduce_position
        call    set_mode_x
        call    load_dac
        cmp     word [steps], 0
        je      .still
        call    scroll
        jmp     .shown
.still: mov     ax, [pos_x]
        mov     [draw_x], ax
        call    draw_view
.shown: call    dump_frame
        jc      .write_failed
        call    dump_dac
        jc      .write_failed
        cmp     byte [no_wait], 0
        jne     .done
        xor     ah, ah                  ; wait for a key: the view stays on screen
        int     16h
.done:  call    text_mode
        mov     dx, msg_frame
        call    print
        mov     ax, [pos_x]
        call    print_decimal
        mov     dx, msg_comma
        call    print
        mov     ax, [pos_y]
        call    print_decimal
        mov     dx, msg_frame_end
        call    print
        mov     ax, 4C00h
        int     21h
.write_failed:
        call    text_mode
        jmp     fail_output

; ---------------------------------------------------------------- drawing

; Mode 13h, then unchained: each plane addressed on its own (chain-4 off),
; 240 lines of 80 bytes a plane.  The visible page starts at offset 0.
set_mode_x:
        mov     ax, 0013h
        int     10h
        mov     dx, SEQ_INDEX
        mov     ax, 0600h | SEQ_MEMORY_MODE ; chain-4 off, odd/even off
        out     dx, ax
        mov     ax, 0100h               ; synchronous reset while the clock changes
        out     dx, ax
        mov     dx, MISC_OUTPUT
        mov     al, 0E3h                ; 25 MHz clock, sync polarity for 480 lines
        out     dx, al
        mov     dx, SEQ_INDEX
        mov     ax, 0300h               ; sequencer running again
        out     dx, ax
        mov     dx, CRTC_INDEX
        mov     al, CRTC_RETRACE_END    ; unprotect CRTC registers 0-7
        out     dx, al
        inc     dx
        in      al, dx
        and     al, 7Fh
        out     dx, al
        dec     dx
        mov     si, crtc_240_lines
        mov     cx, CRTC_240_COUNT
.crtc:  lodsw
        out     dx, ax
        loop    .crtc
        ret

; The palette goes into the DAC unchanged: its components are the DAC's own
; 6-bit values.
load_dac:
        mov     dx, DAC_WRITE_INDEX
        xor     al, al
        out     dx, al
        mov     dx, DAC_DATA
        mov     si, palette
        mov     cx, 768
        rep     outsb
        ret

; Draws the view whose top-left is map pixel (draw_x, pos_y) into the page at
; page_base, row_bytes bytes a row, row by row and in each row plane by plane
; (so that a page drawn while it is shown changes from the top down, as the
; beam reads it).  For each screen row it walks the map row from the view's
; first cell, wrapping at x_wrap cells, and copies from each tile's record
; the bytes of record plane q and tile row y that fall on screen: 4 bytes,
; fewer at the left and right edges.
draw_view:
        mov     ax, VGA_SEGMENT
        mov     es, ax
        xor     cx, cx                  ; each screen plane p's first pixel:
.setup: mov     ax, [draw_x]            ; map column X + p, wrapped
        add     ax, cx
        cmp     ax, [wrap_w]
        jb      .column
        sub     ax, [wrap_w]
.column:
        mov     bx, ax                  ; the record plane that column is in
        and     bx, 3
%ifdef WRONG_PLANE_ORDER
        xor     bx, 3                   ; (broken on purpose: planes 3, 2, 1, 0)
%endif
%ifdef PLANE_UNROTATED
        mov     bx, cx                  ; (broken on purpose: screen plane p, without X mod 4)
%endif
        shl     bx, 6
        mov     si, cx
        shl     si, 1
        mov     [plane_offset + si], bx ; 64 q
        mov     bx, ax
        shr     bx, 2
        and     bx, 3
        mov     [first_skip + si], bx   ; byte of the record's row it starts at
        shr     ax, 4
        mov     [first_cell + si], ax   ; map cell column it is in
        inc     cx
        cmp     cx, 4
        jb      .setup

        mov     ax, [pos_y]
        mov     [map_y], ax
        mov     di, [page_base]         ; top-left of the page
        mov     word [rows_left], VIEW_H
.row:
        mov     ax, [map_y]
        mov     bx, ax
        shr     ax, 4                   ; map row r = map_y / 16
        mul     word [width]
        add     ax, MAP_CELLS
        mov     [row_start], ax
        add     ax, [x_wrap]
        mov     [row_end], ax           ; the row wraps here
        and     bx, 15                  ; tile row y = map_y mod 16
        shl     bx, 2
        mov     [tile_row], bx          ; 4 y: row y of a record plane
        mov     byte [plane], 0
.plane:
        mov     cl, [plane]             ; CPU writes go to screen plane p only
        mov     ah, 1
        shl     ah, cl
        mov     al, SEQ_MAP_MASK
        mov     dx, SEQ_INDEX
        out     dx, ax
        xor     ch, ch
        mov     si, cx
        shl     si, 1
        mov     bp, [tile_row]
        add     bp, [plane_offset + si] ; BP: 64 q + 4 y, plane q, row y of a record
        mov     bx, [row_start]
        add     bx, [first_cell + si]   ; BX: the cell, in the map segment
        mov     cx, [first_skip + si]   ; CX: record bytes to skip in this run
        mov     dx, [row_bytes]         ; DX: bytes left in this screen row
        push    di
        push    ds
.run:
        mov     ds, [cs:map_seg]
        mov     ah, [bx]                ; tile t: its record starts at 256 t
        xor     al, al
        mov     ds, [cs:tile_seg]
        mov     si, ax
        add     si, bp
        add     si, cx
        neg     cx                      ; 4 - skip bytes, or what is left
        add     cx, 4
        cmp     cx, dx
        jbe     .copy
        mov     cx, dx
.copy:  sub     dx, cx
        rep     movsb                   ; leaves CX 0: later runs skip nothing
        inc     bx
        cmp     bx, [cs:row_end]
        jne     .next_run
        mov     bx, [cs:row_start]
.next_run:
        test    dx, dx
        jnz     .run
        pop     ds
        pop     di
        inc     byte [plane]
        cmp     byte [plane], 4
        jb      .plane

        add     di, [row_bytes]
        mov     ax, [map_y]             ; next screen row, next map pixel row
        inc     ax
        cmp     ax, [wrap_h]
        jb      .next_row
        xor     ax, ax
.next_row:
        mov     [map_y], ax
        dec     word [rows_left]
        jnz     .row
        ret

; ---------------------------------------------------------------- scrolling

; The /S scroll: steps steps from (pos_x, pos_y), each (step_x, step_y) on
; from the last, one a displayed frame.  Leaves pos_x, pos_y at the last step,
; after the frame that shows it.
scroll:
        mov     dx, CRTC_INDEX          ; rows of SCROLL_ROW bytes
        mov     ax, ((SCROLL_ROW / 2) << 8) | CRTC_OFFSET
        out     dx, ax
        mov     word [row_bytes], SCROLL_ROW
        mov     ax, VGA_SEGMENT         ; page 0, shown, blank
        mov     es, ax
        mov     dx, SEQ_INDEX
        mov     ax, 0F00h | SEQ_MAP_MASK
        out     dx, ax
        xor     di, di
        xor     ax, ax
        mov     cx, SCROLL_PAGE / 2
        rep     stosw
        mov     cx, SETTLE_FRAMES       ; a display (or DOSBox's recording)
.settle:                                ; takes a moment to follow a new
        call    next_retrace            ; mode: the scroll starts after it
        loop    .settle
        mov     word [page_base], SCROLL_PAGE
.step:  mov     ax, [pos_x]
        and     ax, ~3
        mov     [draw_x], ax
        call    draw_view
        call    flip
%ifndef SHOWN_PAGE
        xor     word [page_base], SCROLL_PAGE ; the page left is the next one drawn
%endif
        dec     word [steps]
        jz      .last
        mov     ax, [pos_x]             ; the next step, wrapped
        add     ax, [step_x]
        cmp     ax, [wrap_w]
        jb      .x
        sub     ax, [wrap_w]
.x:     mov     [pos_x], ax
        mov     ax, [pos_y]
        add     ax, [step_y]
        cmp     ax, [wrap_h]
        jb      .y
        sub     ax, [wrap_h]
.y:     mov     [pos_y], ax
        jmp     .step
.last:  jmp     next_retrace            ; the frame showing the last step is
                                        ; over when the next retrace begins

; Returns as the next vertical retrace begins.
next_retrace:
        mov     dx, INPUT_STATUS
.outside:
        in      al, dx
        test    al, IN_RETRACE
        jnz     .outside
.inside:
        in      al, dx
        test    al, IN_RETRACE
        jz      .inside
        ret

; Shows the page at page_base with pel panning pos_x mod 4.  The CRTC latches
; the start address as the vertical retrace begins, the attribute controller
; the pel panning as it ends: so the start address is set outside the
; retrace, the panning inside it, and both show from the next frame on.
flip:
        mov     bx, [page_base]
        mov     cl, [pos_x]
        and     cl, 3
        shl     cl, 1                   ; in 256 colours, 2 a pixel
        mov     dx, INPUT_STATUS
%ifdef PAN_LATE
.retrace:                               ; (broken on purpose: both set in the
        in      al, dx                  ; retrace, the start address too late)
        test    al, IN_RETRACE
        jz      .retrace
%elifndef NO_WAIT
.outside:
        in      al, dx
        test    al, IN_RETRACE
        jnz     .outside
%endif
        mov     dx, CRTC_INDEX
        cli                             ; both bytes before the latch
        mov     al, CRTC_START_HIGH
        mov     ah, bh
        out     dx, ax
        mov     al, CRTC_START_LOW
        mov     ah, bl
        out     dx, ax
        sti
        mov     dx, INPUT_STATUS
%ifndef PAN_LATE
%ifndef NO_WAIT
.inside:
        in      al, dx
        test    al, IN_RETRACE
        jz      .inside
%endif
%endif
        in      al, dx                  ; the attribute controller's next
        mov     dx, ATTR_INDEX          ; byte is an index
        mov     al, ATTR_PAN
        out     dx, al
        mov     al, cl
        out     dx, al
        ret

; ---------------------------------------------------------------- read-back

; FRAME.PLN: the view the VGA shows, plane 0 to 3, each read through the
; graphics controller's read map select.  Where the CRTC's page starts, how
; far apart its rows are and the pel panning are read from the VGA: with
; panning n, screen plane s shows plane (s + n) mod 4 from byte (s + n) / 4 of
; each row.  CF when it cannot be written.
dump_frame:
        mov     dx, frame_name
        call    create_output
        jc      .ret
        mov     dx, CRTC_INDEX          ; where the visible page starts
        mov     al, CRTC_START_HIGH
        out     dx, al
        inc     dx
        in      al, dx
        mov     ah, al
        dec     dx
        mov     al, CRTC_START_LOW
        out     dx, al
        inc     dx
        in      al, dx
        mov     [page_start], ax
        dec     dx
        mov     al, CRTC_OFFSET         ; words from row to row
        out     dx, al
        inc     dx
        in      al, dx
        xor     ah, ah
        shl     ax, 1
        mov     [row_bytes], ax
        mov     dx, INPUT_STATUS
        in      al, dx                  ; the attribute controller's next
        mov     dx, ATTR_INDEX          ; byte is an index
        mov     al, ATTR_PAN
        out     dx, al
        mov     dx, ATTR_DATA_READ
        in      al, dx
        shr     al, 1                   ; in 256 colours, 2 a pixel
        and     al, 3
        mov     [panning], al
        mov     dx, INPUT_STATUS
        in      al, dx
        mov     byte [plane], 0
.plane:
        mov     al, [plane]
        add     al, [panning]
        mov     ah, al
        and     ah, 3                   ; the plane screen plane s shows
        mov     dx, GC_INDEX
        mov     al, GC_READ_MAP
        out     dx, ax
        mov     al, [plane]
        add     al, [panning]
        shr     al, 2
        xor     ah, ah
        add     ax, [page_start]
        mov     si, ax                  ; its first byte
        mov     di, plane_buffer
        push    cs
        pop     es
        mov     bp, [row_bytes]
        sub     bp, PLANE_ROW           ; from a row's end to the next row
        mov     dx, VIEW_H
        push    ds
        mov     ax, VGA_SEGMENT
        mov     ds, ax
.row:   mov     cx, PLANE_ROW
        rep     movsb
        add     si, bp
        dec     dx
        jnz     .row
        pop     ds
        mov     dx, plane_buffer
        mov     cx, PLANE_SIZE
        call    write_block
        jc      discard_output
        inc     byte [plane]
        cmp     byte [plane], 4
        jb      .plane
        jmp     close_output
.ret:   ret

; DAC.BIN: the 256 entries the DAC holds, three 6-bit components each.
dump_dac:
        mov     dx, DAC_READ_INDEX
        xor     al, al
        out     dx, al
        mov     dx, DAC_DATA
        push    cs
        pop     es
        mov     di, dac_buffer
        mov     cx, 768
        rep     insb
        mov     dx, dac_name
        call    create_output
        jc      .ret
        mov     dx, dac_buffer
        mov     cx, 768
        call    write_block
        jc      discard_output
        jmp     close_output
.ret:   ret

; ---------------------------------------------------------------- outputs

; Creates (or truncates) the file named at DX; BX = handle.  CF when it
; cannot.
create_output:
        mov     [output_name], dx
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      output_failed
        mov     bx, ax
        ret

; Writes CX bytes at DS:DX to the file BX.  CF unless all were written (a
; full disk writes fewer).
write_block:
        mov     ah, 40h
        int     21h
        jc      .ret
        cmp     ax, cx
        je      .ret
        stc
.ret:   ret

; Closes the output BX; if that fails, removes it as discard_output does.
close_output:
        mov     ah, 3Eh
        int     21h
        jc      remove_output
        ret

; An output that could not be written whole is closed and removed, so no
; partial file is left behind.
discard_output:
        mov     ah, 3Eh
        int     21h
remove_output:
        mov     dx, [output_name]
        mov     ah, 41h
        int     21h
output_failed:
        stc
        ret

; Restores the text mode DOS started in.
text_mode:
        mov     ax, 0003h
        int     10h
        ret

; ---------------------------------------------------------------- loading

; The tiles and the map get a 64 KiB block each; the program keeps its own.
get_memory:
        push    cs
        pop     es
        mov     ah, 4Ah                 ; shrink to one 64 KiB segment
        mov     bx, 1000h
        int     21h
        jc      .none
        mov     ah, 48h
        mov     bx, 1000h
        int     21h
        jc      .none
        mov     [tile_seg], ax
        mov     ah, 48h
        mov     bx, 1000h
        int     21h
        jc      .none
        mov     [map_seg], ax
        ret
.none:  mov     dx, msg_memory
        jmp     fail

; DIAGONAL.TIL: 1 to 256 records of 256 bytes.
load_tiles:
        mov     dx, tiles_name
        call    open_data
        test    al, al                  ; whole records...
        jnz     .size
        cmp     dx, 1                   ; ...from 256 to 65536 bytes
        ja      .size
        jb      .under_64k
        test    ax, ax
        jnz     .size
        jmp     .size_ok
.under_64k:
        test    ax, ax
        jz      .size
.size_ok:
        mov     cl, ah                  ; tile count N = length / 256
        mov     ch, dl
        mov     [tile_count], cx
        mov     es, [tile_seg]
        xor     di, di
        call    read_data
        ret
.size:  mov     dx, msg_tiles_size
        jmp     fail_data

; DIAGONAL.MAP: the 32-byte header, then width x height cells.  The checks
; come in bakeview's order, so the first fault named is the one it names first.
load_map:
        mov     dx, map_name
        call    open_data
        test    dx, dx
        jnz     .size
        cmp     ax, MAP_CELLS
        jb      .size
        mov     [map_length], ax
        mov     es, [map_seg]
        xor     di, di
        call    read_data
        mov     dx, msg_map_magic
        cmp     word [es:MAP_MAGIC], MAGIC
        jne     fail_data
        mov     dx, msg_map_name_end
        cmp     word [es:MAP_NAME_END], 1A00h
        jne     fail_data
        mov     ax, [es:MAP_WIDTH]
        mov     cx, [es:MAP_HEIGHT]
        mov     dx, msg_map_sides
        cmp     ax, 1
        jb      fail_data
        cmp     ax, 255
        ja      fail_data
        cmp     cx, 1
        jb      fail_data
        cmp     cx, 255
        ja      fail_data
        mov     [width], ax
        mov     bx, ax
        mul     cx                      ; at most 255 x 255: DX is 0
        mov     dx, msg_map_extent
        cmp     ax, [es:MAP_EXTENT]
        jne     fail_data
        mov     [extent], ax
        add     ax, MAP_CELLS
        cmp     ax, [map_length]
        jne     .size
        mov     ax, [es:MAP_X_WRAP]     ; wrap sizes within the grid
        mov     dx, msg_x_wrap
        cmp     ax, 1
        jb      fail_data
        cmp     ax, bx
        ja      fail_data
        mov     [x_wrap], ax
        mov     ax, [es:MAP_Y_WRAP]
        mov     dx, msg_y_wrap
        cmp     ax, 1
        jb      fail_data
        cmp     ax, cx
        ja      fail_data
        mov     [y_wrap], ax
        xor     bx, bx                  ; each offset pair names a cell: BX 0, 4
.pair:  mov     dx, [pair_messages + bx]
        mov     ax, [es:MAP_PAIR_1 + bx] ; off_x, a column
        cmp     ax, [width]
        jae     fail_data
        mov     dx, [pair_messages + 2 + bx]
        mov     ax, [es:MAP_PAIR_1 + 2 + bx] ; off_y, a row's first cell
        cmp     ax, [extent]
        jae     fail_data
        push    dx
        xor     dx, dx
        div     word [width]
        test    dx, dx
        pop     dx
        jnz     fail_data
        add     bx, 4
        cmp     bx, 8
        jb      .pair
        mov     si, MAP_CELLS           ; every cell names a tile of the set
        mov     cx, [map_length]
        sub     cx, MAP_CELLS
        mov     bx, [tile_count]
.cell:  mov     al, [es:si]
        xor     ah, ah
        cmp     ax, bx
        jae     .past
        inc     si
        loop    .cell
        ret
.past:  mov     dx, msg_map_cell
        jmp     fail_data
.size:  mov     dx, msg_map_size
        jmp     fail_data

; DIAGONAL.PAL: 256 entries of red, green, blue.
load_palette:
        mov     dx, palette_name
        call    open_data
        test    dx, dx
        jnz     .size
        cmp     ax, 768
        jne     .size
        push    cs
        pop     es
        mov     di, palette
        call    read_data
        mov     si, palette             ; the DAC takes 6 bits: a larger value
        mov     cx, 768                 ; would not read back as the file has it
.component:
        cmp     byte [si], 63
        ja      .component_fault
        inc     si
        loop    .component
        ret
.component_fault:
        mov     dx, msg_palette_component
        jmp     fail_data
.size:  mov     dx, msg_palette_size
        jmp     fail_data

; Opens the data file named at DX: BX = handle, DX:AX = its length.
open_data:
        mov     [data_name], dx
        mov     ax, 3D00h               ; open for reading
        int     21h
        mov     dx, msg_open
        jc      fail_data
        mov     bx, ax
        mov     ax, 4202h               ; length: seek to the end...
        xor     cx, cx
        xor     dx, dx
        int     21h
        push    dx
        push    ax
        mov     ax, 4200h               ; ...and back to the start
        xor     dx, dx
        int     21h
        pop     ax
        pop     dx
        ret

; Reads the DX:AX bytes (at most 65536) of the file BX to ES:DI, in 32 KiB
; reads, and closes it.
read_data:
        mov     si, ax                  ; BP:SI = bytes left
        mov     bp, dx
        mov     dx, di
        push    ds
        push    es
        pop     ds
.chunk: mov     cx, 8000h
        test    bp, bp
        jnz     .read
        cmp     si, cx
        jae     .read
        mov     cx, si
        jcxz    .done
.read:  mov     ah, 3Fh
        int     21h
        jc      .short
        cmp     ax, cx
        jne     .short
        add     dx, cx
        sub     si, cx
        sbb     bp, 0
        jmp     .chunk
.done:  pop     ds
        mov     ah, 3Eh
        int     21h
        ret
.short: pop     ds
        mov     dx, msg_read
        jmp     fail_data

; ---------------------------------------------------------------- position

; Reads the command line: /N, /S DX,DY,N, and one position (X,Y, 1, 2, @1 or
; @2).
; The numbers are only checked here; reduce_position reads them once the wrap
; sizes are known.
parse_command_line:
        mov     si, 81h                 ; the command tail, ended by CR
.next:  lodsb
        cmp     al, ' '
        je      .next
        cmp     al, 9
        je      .next
        cmp     al, 0Dh
        je      .end
        cmp     al, '/'
        je      .option
        cmp     byte [position_kind], 0
        jne     usage                   ; a second position
        cmp     al, '@'
        je      .pair
        mov     ah, [si]                ; a lone 1 or 2 is an offset pair
        call    ends_word
        jne     .xy
        dec     si
.pair:  lodsb
        sub     al, '0'
        cmp     al, 1
        je      .pair_ok
        cmp     al, 2
        jne     usage
.pair_ok:
        mov     [position_kind], al
        mov     ah, [si]
        call    ends_word
        jne     usage
        jmp     .next
.xy:    dec     si
        mov     [x_text], si
        call    skip_integer
        jc      usage
        lodsb
        cmp     al, ','
        jne     usage
        mov     [y_text], si
        call    skip_integer
        jc      usage
        mov     ah, [si]
        call    ends_word
        jne     usage
        mov     byte [position_kind], 3
        jmp     .next
.option:
        lodsb
        mov     ah, [si]
        call    ends_word
        jne     usage
        cmp     al, '?'
        je      help
        and     al, 0DFh                ; upper case
        cmp     al, 'N'
        je      .no_wait
        cmp     al, 'S'
        jne     usage
        cmp     word [steps], 0
        jne     usage                   ; a second /S
.blank: lodsb                           ; /S DX,DY,N
        cmp     al, ' '
        je      .blank
        cmp     al, 9
        je      .blank
        dec     si
        mov     [step_x_text], si
        call    skip_integer
        jc      usage
        lodsb
        cmp     al, ','
        jne     usage
        mov     [step_y_text], si
        call    skip_integer
        jc      usage
        lodsb
        cmp     al, ','
        jne     usage
        call    read_count
        jc      usage
        mov     [steps], ax
        mov     ah, [si]
        call    ends_word
        jne     usage
        jmp     .next
.no_wait:
        mov     byte [no_wait], 1
        jmp     .next
.end:   cmp     byte [position_kind], 0
        jne     .ret
        mov     byte [position_kind], 1 ; default: offset pair 1
.ret:   ret

; ZF when AH ends a word of the command line.
ends_word:
        cmp     ah, ' '
        je      .ret
        cmp     ah, 9
        je      .ret
        cmp     ah, 0Dh
.ret:   ret

; AX = the count at SI, digits only, 1 to 65535; SI just past it.  CF when
; there is none or it is out of range.
read_count:
        xor     bx, bx                  ; BX = value so far
        xor     cx, cx                  ; CX = digits seen
.digit: lodsb
        sub     al, '0'
        cmp     al, 9
        ja      .end
        xor     ah, ah
        xchg    ax, bx
        mov     dx, 10
        mul     dx
        jc      .bad                    ; past 65535
        add     ax, bx
        jc      .bad
        mov     bx, ax
        inc     cx
        jmp     .digit
.end:   dec     si
        jcxz    .bad
        test    bx, bx
        jz      .bad
        mov     ax, bx
        clc
        ret
.bad:   stc
        ret

; Steps SI over an integer: an optional sign, then digits.  CF when there are
; no digits.
skip_integer:
        lodsb
        cmp     al, '-'
        je      .sign
        cmp     al, '+'
        jne     .first
.sign:  lodsb
.first: sub     al, '0'
        cmp     al, 9
        ja      .none
.more:  lodsb
        sub     al, '0'
        cmp     al, 9
        jbe     .more
        dec     si
        clc
        ret
.none:  stc
        ret

; The position as map pixels, each reduced into the wrapped map:
; 0 <= X < 16 x_wrap, 0 <= Y < 16 y_wrap.  An offset pair names column off_x
; and row off_y / width.
reduce_position:
        mov     ax, [x_wrap]
        shl     ax, 4
        mov     [wrap_w], ax
        mov     ax, [y_wrap]
        shl     ax, 4
        mov     [wrap_h], ax
        cmp     word [steps], 0         ; /S: each step reduced as a position is
        je      .position
        mov     si, [step_x_text]
        mov     bx, [wrap_w]
        call    reduce_integer
        mov     [step_x], ax
        mov     si, [step_y_text]
        mov     bx, [wrap_h]
        call    reduce_integer
        mov     [step_y], ax
.position:
        mov     es, [map_seg]
        mov     bx, MAP_PAIR_1
        mov     al, [position_kind]
        cmp     al, 1
        je      .pair
        mov     bx, MAP_PAIR_2
        cmp     al, 2
        je      .pair
        mov     si, [x_text]
        mov     bx, [wrap_w]
        call    reduce_integer
        mov     [pos_x], ax
        mov     si, [y_text]
        mov     bx, [wrap_h]
        call    reduce_integer
        mov     [pos_y], ax
        ret
.pair:  mov     ax, [es:bx]             ; 16 (off_x mod x_wrap)
        xor     dx, dx
        div     word [x_wrap]
        shl     dx, 4
        mov     [pos_x], dx
        mov     ax, [es:bx + 2]         ; 16 ((off_y / width) mod y_wrap)
        xor     dx, dx
        div     word [width]
        xor     dx, dx
        div     word [y_wrap]
        shl     dx, 4
        mov     [pos_y], dx
        ret

; AX = the integer at SI modulo BX (0 to BX - 1), for any number of digits:
; the value is reduced after each digit, so it never overflows.
reduce_integer:
        xor     cx, cx                  ; CX = 1 when negative
        lodsb
        cmp     al, '+'
        je      .signed
        cmp     al, '-'
        jne     .digits
        inc     cx
.signed:
        lodsb
.digits:
        xor     di, di                  ; DI = value so far, mod BX
.digit: sub     al, '0'
        cmp     al, 9
        ja      .sign
        cbw
        xchg    ax, di
        mov     dx, 10
        mul     dx                      ; at most 10 x 4079 + 9: no overflow
        add     ax, di
        xor     dx, dx
        div     bx
        mov     di, dx
        lodsb
        jmp     .digit
.sign:  mov     ax, di
        jcxz    .ret
        test    ax, ax
        jz      .ret
        neg     ax                      ; -v mod BX = BX - v
        add     ax, bx
.ret:   ret

; ---------------------------------------------------------------- messages

; Prints the '$'-terminated text at DX.
print:
        mov     ah, 09h
        int     21h
        ret

; Prints AX as an unsigned decimal number.
print_decimal:
        mov     bx, 10
        xor     cx, cx
.divide:
        xor     dx, dx
        div     bx
        push    dx
        inc     cx
        test    ax, ax
        jnz     .divide
.digit: pop     dx
        add     dl, '0'
        mov     ah, 02h
        int     21h
        loop    .digit
        ret

; Prints the ASCIIZ name at SI.
print_name:
        lodsb
        test    al, al
        jz      .ret
        mov     dl, al
        mov     ah, 02h
        int     21h
        jmp     print_name
.ret:   ret

; "BAKEVGA: NAME: what is wrong", status 1.  DX = what is wrong; the name is
; the data file being loaded or the output being written.
fail_data:
        mov     si, [data_name]
        jmp     fail_named
fail_output:
        mov     si, [output_name]
        mov     dx, msg_write
fail_named:
        push    dx
        mov     dx, msg_prefix
        call    print
        call    print_name
        mov     dx, msg_colon
        call    print
        pop     dx
fail_status_1:
        call    print
        mov     ax, 4C01h
        int     21h

; "BAKEVGA: what is wrong", status 1.
fail:
        push    dx
        mov     dx, msg_prefix
        call    print
        pop     dx
        jmp     fail_status_1

usage:
        mov     dx, msg_usage
        call    print
        mov     ax, 4C02h
        int     21h

help:
        mov     dx, msg_usage
        call    print
        mov     ax, 4C00h
        int     21h

; ---------------------------------------------------------------- data

; CRTC values for 240 lines (480 scan lines, each row shown twice), byte
; addressing: index in the low byte, value in the high byte.
crtc_240_lines:
        dw      0D06h                   ; vertical total
        dw      3E07h                   ; overflow
        dw      4109h                   ; maximum scan line: double scan
        dw      0EA10h                  ; vertical retrace start
        dw      0AC11h                  ; vertical retrace end, protect 0-7
        dw      0DF12h                  ; vertical display end
        dw      0014h                   ; underline location: dword mode off
        dw      0E715h                  ; vertical blank start
        dw      0616h                   ; vertical blank end
        dw      0E317h                  ; mode control: byte mode
CRTC_240_COUNT  equ ($ - crtc_240_lines) / 2

tiles_name      db      'DIAGONAL.TIL', 0
map_name        db      'DIAGONAL.MAP', 0
palette_name    db      'DIAGONAL.PAL', 0
frame_name      db      'FRAME.PLN', 0
dac_name        db      'DAC.BIN', 0

msg_prefix      db      'BAKEVGA: $'
msg_colon       db      ': $'
msg_open        db      'cannot open', 13, 10, '$'
msg_read        db      'cannot read', 13, 10, '$'
msg_write       db      'cannot write', 13, 10, '$'
msg_memory      db      'not enough memory', 13, 10, '$'
msg_tiles_size  db      'wrong size: must be 256 to 65536 bytes, whole records of 256'
                db      13, 10, '$'
msg_map_size    db      'wrong size: must be 32 + width x height bytes', 13, 10, '$'
msg_map_magic   db      'magic must be 100', 13, 10, '$'
msg_map_name_end db     'name bytes 8 and 9 must be 00 1A', 13, 10, '$'
msg_map_sides   db      'width and height must be 1 to 255', 13, 10, '$'
msg_map_extent  db      'extent must be width x height', 13, 10, '$'
msg_x_wrap      db      'x_wrap must be 1 to width', 13, 10, '$'
msg_y_wrap      db      'y_wrap must be 1 to height', 13, 10, '$'
msg_off_x1      db      'off_x1 must be below width', 13, 10, '$'
msg_off_y1      db      'off_y1 must be a multiple of width below extent', 13, 10, '$'
msg_off_x2      db      'off_x2 must be below width', 13, 10, '$'
msg_off_y2      db      'off_y2 must be a multiple of width below extent', 13, 10, '$'
pair_messages   dw      msg_off_x1, msg_off_y1, msg_off_x2, msg_off_y2
msg_map_cell    db      'a cell names a tile past the end of DIAGONAL.TIL', 13, 10, '$'
msg_palette_size db     'wrong size: must be 768 bytes', 13, 10, '$'
msg_palette_component db 'components must be 0 to 63', 13, 10, '$'
msg_frame       db      'FRAME.PLN: 320 x 240 at ($'
msg_comma       db      ', $'
msg_frame_end   db      '), four planes of 240 rows of 80 bytes', 13, 10
                db      'DAC.BIN: 256 colours', 13, 10, '$'
msg_usage       db      'usage: BAKEVGA [/N] [/S DX,DY,N] [X,Y | 1 | 2]', 13, 10
                db      'Draws the Diagonal data set of this directory in 320 x 240 mode X,', 13, 10
                db      'its top-left at map pixel X,Y or at offset pair 1 or 2 (default 1),', 13, 10
                db      'then writes the VGA', 39, 's planes to FRAME.PLN and its DAC to DAC.BIN.', 13, 10
                db      '/S first scrolls N steps (1 to 65535) by DX,DY, one a frame;', 13, 10
                db      'FRAME.PLN is then the last step', 39, 's view.', 13, 10
                db      'A key returns to text mode; /N returns at once.', 13, 10, '$'

position_kind   db      0                       ; 1, 2: offset pair; 3: X,Y
no_wait         db      0
steps           dw      0                       ; /S: N; 0 without /S
row_bytes       dw      PLANE_ROW               ; of the page drawn
page_base       dw      0

        section .bss
tile_seg        resw    1
map_seg         resw    1
tile_count      resw    1
map_length      resw    1
width           resw    1
extent          resw    1                       ; width x height
x_wrap          resw    1
y_wrap          resw    1
wrap_w          resw    1                       ; 16 x_wrap: map pixels a row
wrap_h          resw    1                       ; 16 y_wrap
x_text          resw    1
y_text          resw    1
pos_x           resw    1
pos_y           resw    1
data_name       resw    1
output_name     resw    1
plane           resb    1
panning         resb    1
plane_offset    resw    4                       ; for each screen plane
first_skip      resw    4
first_cell      resw    4
tile_row        resw    1
draw_x          resw    1                       ; pos_x, or pos_x - pos_x mod 4
step_x          resw    1                       ; /S: DX and DY, reduced
step_y          resw    1
step_x_text     resw    1
step_y_text     resw    1
map_y           resw    1
rows_left       resw    1
row_start       resw    1
row_end         resw    1
page_start      resw    1
palette         resb    768
dac_buffer      resb    768
plane_buffer    resb    PLANE_SIZE
