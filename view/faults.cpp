/*
 * Builds the table of renderer mistakes that the gallery draws from. Small helpers each take a
 * default set of rules and change one member, and the table pairs the results with the wording for
 * the diagnosis. A row's kind decides how its picture is made: frame rows are rendered by their
 * variant's rules, while the gallery makes offset and palette rows without reading their rules.
 */
#include "faults.hpp"

namespace bakeview {

namespace {

// The helpers change a single member and leave the rest at their defaults, so a frame drawn by the
// result shows one mistake alone.
Rules with_tiles(TileRead t) {
    Rules r;
    r.tiles = t;
    return r;
}

Rules with_cells(CellRead c) {
    Rules r;
    r.cells = c;
    return r;
}

// The shift is signed: with -1 cell value 5 is drawn as tile 4, with 1 as tile 6.
Rules with_shift(int shift) {
    Rules r;
    r.tile_shift = shift;
    return r;
}

Rules without_wrap() {
    Rules r;
    r.wrap = false;
    return r;
}

Rules one_plane() {
    Rules r;
    r.one_plane = true;
    return r;
}

} // namespace

// The table is built on the first call and lives until the program ends, so callers may keep
// references to its rows.
const std::vector<Fault>& fault_table() {
    // The gallery turns each name into a file name, so names must be unique and free of slashes.
    // It renders variants[0] of a frame row, so such a row needs at least one variant, and the
    // first should match the row's meaning: tile-off-by-one lists -1 before 1 for that.
    static const std::vector<Fault> table = {
        {"planes-as-rows",
         "draws a planar tile record as if it were stored row by row",
         FaultKind::frame,
         {{with_tiles(TileRead::planes_as_rows),
           "draws each planar tile record as if it were stored row by row"}}},
        {"plane-order",
         "takes the four planes of a tile record in reverse order",
         FaultKind::frame,
         {{with_tiles(TileRead::plane_order),
           "takes the four planes of each tile record in reverse order"}}},
        {"one-plane",
         "writes four neighbouring pixels at once from one plane",
         FaultKind::frame,
         {{one_plane(),
           "writes four neighbouring pixels at once, all from the first one's plane"}}},
        {"header",
         "reads the cells from the start of the map file, not after its header",
         FaultKind::frame,
         {{with_cells(CellRead::from_file_start),
           "reads the cells from the start of the map file, not after its 32-byte header"}}},
        {"row-stride",
         "steps map rows by 255, the largest width, not by the width",
         FaultKind::frame,
         {{with_cells(CellRead::stride_255),
           "steps map rows by 255 bytes, the largest width, not by the map's width"}}},
        {"transposed",
         "swaps the map's columns and rows",
         FaultKind::frame,
         {{with_cells(CellRead::transposed), "swaps the map's columns and rows"}}},
        {"no-wrap",
         "does not wrap; past the wrap sizes it shows index 0",
         FaultKind::frame,
         {{without_wrap(), "does not wrap at the map's wrap sizes: past them it shows index 0"}}},
        {"tile-off-by-one",
         "counts tiles from 1: cell value n drawn as tile n - 1",
         FaultKind::frame,
         {{with_shift(-1), "draws cell value n as tile n - 1 (it counts tiles from 1)"},
          {with_shift(1), "draws cell value n as tile n + 1"}}},
        {"mirrored",
         "draws tiles left to right reversed",
         FaultKind::frame,
         {{with_tiles(TileRead::mirrored), "draws each tile left to right reversed"}}},
        {"upside-down",
         "draws tiles bottom up",
         FaultKind::frame,
         {{with_tiles(TileRead::upside_down), "draws each tile bottom up"}}},
        {"offset",
         "is scrolled to another position",
         FaultKind::offset,
         {{Rules{}, "is scrolled to another position"}}},
        {"palette-unscaled",
         "puts the 6-bit components on an 8-bit display as they are",
         FaultKind::palette,
         {{Rules{}, "puts the 6-bit palette components on the 8-bit display as they are, "
                    "without scaling them"}}},
    };
    return table;
}

} // namespace bakeview
