/*
 * Builds the table of renderer mistakes and matches a dumped palette against it. Each row holds
 * one or more renderers made by small helpers that start from a default Renderer and change one
 * aspect of it: where a tile pixel is read, where a cell is read, the tile number, the wrap, or
 * the colours. The frame code draws with these renderers like any other, while the palette check
 * calls just their DAC functions. Its results point into the table, which is built once and stays
 * unchanged for the rest of the run.
 */
#include "frame/faults.hpp"

#include "dataset/layout.hpp"

namespace diagonal {

namespace {

// The function maps tile pixel (x, y) to a byte of the 256-byte record. Its third argument is the
// view's X mod 4, which most mistakes ignore.
Renderer reading_tiles(std::size_t (*tile)(int, int, int)) {
    Renderer r;
    r.tile = tile;
    return r;
}

// The function returns an offset in the map file, which may lie outside it because the drawing
// code reads such bytes as 0. A plain function pointer cannot capture anything, so param carries
// the number that tells variants apart.
Renderer reading_cells(std::int64_t (*cell)(const MapHeader&, std::int64_t, std::int64_t, int),
                       int param = 0) {
    Renderer r;
    r.cell = cell;
    r.param = param;
    return r;
}

// The shift is added to the cell value and the sum is taken modulo the tile count, so with 10
// tiles a shift of -1 turns value 0 into tile 9.
Renderer shifting_tiles(int shift) {
    Renderer r;
    r.tile_shift = shift;
    return r;
}

Renderer wrapping(WrapAt at) {
    Renderer r;
    r.wrap = at;
    return r;
}

Renderer one_plane() {
    Renderer r;
    r.one_plane = true;
    return r;
}

// The function gives the three components written for index k, before the DAC drops their upper
// two bits.
Renderer loading_dac(Triple (*dac)(const Bytes&, int)) {
    Renderer r;
    r.dac = dac;
    return r;
}

Renderer unscaled() {
    Renderer r;
    r.unscaled = true;
    return r;
}

// Indices -1 and 256 do occur, because the off-by-one loaders ask for k - 1 and k + 1 over the
// whole range 0 to 255. They give black instead of a read outside the palette.
Triple entry(const Bytes& palette, int k) {
    if (k < 0 || k > 255) {
        return {0, 0, 0}; // never loaded
    }
    const std::uint8_t* e = &palette[3 * static_cast<std::size_t>(k)];
    return {e[0], e[1], e[2]};
}

// A header of H bytes in place of 32: H from 0 to 64 (the first variant is 0,
// the start of the file).
std::vector<Variant> header_variants() {
    // Size 32 is left out because it would be the sound renderer, which leaves 64 variants.
    std::vector<Variant> variants;
    for (int h = 0; h <= 64; ++h) {
        if (h == static_cast<int>(header_bytes)) {
            continue;
        }
        // The size passes through param since the lambda must stay free of captures. With h = 0,
        // cell (0, 0) is read from byte 0, the start of the name; with h = 64, the last cells fall
        // past the end of the file and read as 0.
        variants.push_back({reading_cells([](const MapHeader& mh, std::int64_t c, std::int64_t r,
                                             int param) { return param + r * mh.width + c; },
                                          h),
                            "takes the header as " + std::to_string(h) + " bytes, not 32", h});
    }
    return variants;
}

} // namespace

const std::vector<Fault>& fault_table() {
    // Built on the first call and kept for the whole run, so pointers to its rows and variants
    // stay valid. The order matters: palette diagnoses come out in table order, and in_colour()
    // judges a fault by its first variant.
    static const std::vector<Fault> table = {
        {"planes-as-rows",
         "draws a planar tile record as if it were stored row by row",
         {{reading_tiles([](int x, int y, int) { return static_cast<std::size_t>(16 * y + x); }),
           "draws each planar tile record as if it were stored row by row"}}},
        {"plane-order",
         "takes the four planes of a tile record in reverse order",
         {{reading_tiles([](int x, int y, int) { return record_offset(3 - x % 4 + x / 4 * 4, y); }),
           "takes the four planes of each tile record in reverse order"}}},
        {"one-plane",
         "writes four neighbouring pixels at once from one plane",
         {{one_plane(),
           "writes four neighbouring pixels at once, all from the first one's plane"}}},
        // The screen's plane of view column u is u mod 4, the record's plane
        // of tile column x is x mod 4: they agree only when X mod 4 is 0.
        {"plane-unrotated",
         "chooses the tile record's plane by the screen plane, forgetting the fine scroll",
         {{reading_tiles([](int x, int y, int fine) {
               // For x = 5 and fine = 1 the pixel stands on screen plane 0, so column 4 is read
               // instead of 5. When x is less than fine the difference is negative, and modulo
               // brings it back into 0 to 3.
               return record_offset(x / 4 * 4 + static_cast<int>(modulo(x - fine, 4)), y);
           }),
           "chooses the tile record's plane by the screen plane, forgetting the fine scroll X "
           "mod 4"}}},
        {"header", "takes the map header as other than 32 bytes", header_variants(), false,
         "bytes"},
        {"row-stride",
         "steps map rows by 255, the largest width, not by the width",
         {{reading_cells([](const MapHeader&, std::int64_t c, std::int64_t r, int) {
               // On a map 100 cells wide, cell (0, 1) is looked for at byte 32 + 255 = 287 instead
               // of 132. Row 0 still comes out right.
               return cell_offset(255, c, r);
           }),
           "steps map rows by 255 bytes, the largest width, not by the map's width"}}},
        {"transposed",
         "swaps the map's columns and rows",
         {{reading_cells([](const MapHeader& h, std::int64_t c, std::int64_t r, int) {
               return cell_offset(h.width, r, c);
           }),
           "swaps the map's columns and rows"}}},
        {"no-wrap",
         "does not wrap; past the wrap sizes it shows index 0",
         {{wrapping(WrapAt::nowhere),
           "does not wrap at the map's wrap sizes: past them it shows index 0"}}},
        {"wrap-at-size",
         "wraps at the map's width and height, not at its wrap sizes",
         {{wrapping(WrapAt::size),
           "wraps at the map's width and height, not at x_wrap and y_wrap"}}},
        {"tile-off-by-one",
         "counts tiles from 1: cell value n drawn as tile n - 1",
         {{shifting_tiles(-1), "draws cell value n as tile n - 1 (it counts tiles from 1)", -1},
          {shifting_tiles(1), "draws cell value n as tile n + 1", 1}},
         false,
         "shift"},
        {"mirrored",
         "draws tiles left to right reversed",
         {{reading_tiles([](int x, int y, int) { return record_offset(15 - x, y); }),
           "draws each tile left to right reversed"}}},
        {"upside-down",
         "draws tiles bottom up",
         {{reading_tiles([](int x, int y, int) { return record_offset(x, 15 - y); }),
           "draws each tile bottom up"}}},
        {"offset",
         "is scrolled to another position",
         {{Renderer{}, "is scrolled to another position"}},
         true},
        {"palette-unscaled",
         "puts the 6-bit components on an 8-bit display as they are",
         {{unscaled(), "puts the 6-bit palette components on the 8-bit display as they are, "
                       "without scaling them"}}},
        {"palette-off-by-one",
         "loads the DAC one entry off",
         {{loading_dac([](const Bytes& p, int k) { return entry(p, k - 1); }),
           "loads the DAC one entry off: index i shows palette entry i - 1 (the DAC loaded from "
           "entry 1)",
           -1},
          {loading_dac([](const Bytes& p, int k) { return entry(p, k + 1); }),
           "loads the DAC one entry off: index i shows palette entry i + 1", 1}},
         false,
         "shift"},
        {"bgr",
         "writes the components in blue, green, red order",
         {{loading_dac([](const Bytes& p, int k) {
               const Triple e = entry(p, k);
               return Triple{e[2], e[1], e[0]};
           }),
           "writes the palette components in blue, green, red order"}}},
        {"dac-8-bit",
         "writes 8-bit components into the 6-bit DAC",
         {{loading_dac([](const Bytes& p, int k) {
               // A component of 20 is written as 80, of which the DAC keeps 80 & 63 = 16.
               // Components up to 63 give at most 252, so the product fits a byte.
               const Triple e = entry(p, k);
               return Triple{static_cast<std::uint8_t>(4 * e[0]),
                             static_cast<std::uint8_t>(4 * e[1]),
                             static_cast<std::uint8_t>(4 * e[2])};
           }),
           "writes 8-bit components (4 v) into the 6-bit DAC, which keeps their low 6 bits"}}},
    };
    return table;
}

// The palette in data must hold all 768 bytes, as the loaders index it without a check. A dump of
// another size matches nothing. Several faults can match at once: with an all-grey palette,
// swapping red and blue changes nothing, so bgr matches a sound dump too.
std::vector<FaultVariant> palette_diagnoses(const DataSet& data, const Bytes& dump) {
    std::vector<FaultVariant> lines;
    if (dump.size() != palette_bytes) {
        return lines;
    }
    for (const Fault& fault : fault_table()) {
        for (const Variant& variant : fault.variants) {
            const Renderer& r = variant.renderer;
            // Faults without a loader of their own, palette-unscaled among them, leave the sound
            // table in the DAC, so a dump cannot show them.
            if (r.dac == nullptr) {
                continue;
            }
            // The dump holds what the DAC kept, or what the renderer wrote.
            bool held = true;
            bool written = true;
            for (int k = 0; k < 256; ++k) {
                const Triple w = r.dac(data.palette, k);
                for (std::size_t i = 0; i < 3; ++i) {
                    const std::uint8_t got = dump[3 * static_cast<std::size_t>(k) + i];
                    // The two readings are tracked apart, so a dump must agree with one of them in
                    // all 768 bytes. A written 80 matches as 16 under held and as 80 under
                    // written; a mixture of the two matches neither.
                    held = held && got == (w[i] & 63);
                    written = written && got == w[i];
                }
            }
            if (held || written) {
                // One variant is enough for a fault, so the break leaves the variants and the
                // search goes on with the next row.
                lines.push_back({&fault, &variant});
                break;
            }
        }
    }
    return lines;
}

} // namespace diagonal
