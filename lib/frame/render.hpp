// What the view programs draw: the whole map, the tile sheet, the palette and
// the frame a renderer shows at a scroll position, with or without a mistake.
// Pixel bytes are the data set's own palette indices.
#pragma once

#include "dataset/dataset.hpp"
#include "dataset/layout.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace diagonal {

// Pictures are produced in bands of at most 16 rows (one map row of tiles),
// so that memory stays one band whatever the picture's size.
inline constexpr std::uint32_t band_rows = 16;

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 1; // 1: palette indices; 3: red, green, blue
    // Fills rows first to first + rows - 1 (rows <= band_rows; first a
    // multiple of band_rows), width * channels bytes a row.
    std::function<void(std::uint32_t first, std::uint32_t rows, std::uint8_t* pixels)> fill;
    // True when fill keeps no state, so that several threads may fill bands
    // of the picture at once.
    bool fill_shares_nothing = false;
};

// The bytes of one band of picture.
inline std::size_t band_bytes(const Picture& picture) {
    return std::size_t{band_rows} * picture.width * picture.channels;
}

// Fills picture band by band into band (band_bytes of it) and hands each to
// use(rows); false as soon as use is. No allocation, so a libpng error may
// jump out of use.
template <typename Use>
bool for_each_band(const Picture& picture, std::uint8_t* band, Use use) {
    for (std::uint32_t y = 0; y < picture.height; y += band_rows) {
        const std::uint32_t rows = std::min(band_rows, picture.height - y);
        picture.fill(y, rows, band);
        if (!use(rows)) {
            return false;
        }
    }
    return true;
}

// Every pixel of a picture, row after row.
Bytes draw(const Picture& picture);
// A picture of pixels already drawn, channels bytes a pixel; pixels must
// outlive it.
Picture drawn_picture(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                      std::uint32_t channels = 1);

// The map drawn with its tiles: cell (x, y) at pixel (16 x, 16 y).
Picture map_picture(const DataSet& data);
// The tile sheet: up to 16 tiles a row, in tile order; unused places are 0.
Picture tiles_picture(const DataSet& data);
// 16 x 16 swatches of 16 pixels, entry k at column k mod 16, row k div 16.
Picture palette_picture();

inline constexpr std::uint32_t max_view_side = 4096;

struct View {
    std::uint32_t width = 320;
    std::uint32_t height = 200;
    Position at;
};

// Offset pair 1 or 2 of the header as a position.
Position offset_position(const DataSet& data, int pair);

// A renderer: how it reads a cell, a tile pixel, where it wraps and what
// colour an index shows. Every field defaults to the sound renderer's; the
// fault table's rows are renderers that differ in one of them.
enum class WrapAt { wraps, size, nowhere }; // at x_wrap, y_wrap; at width, height; not at all
using Triple = std::array<std::uint8_t, 3>;
std::int64_t sound_cell(const MapHeader& h, std::int64_t c, std::int64_t r, int param);
std::size_t sound_tile(int x, int y, int fine);
struct Renderer {
    // The map byte it reads for cell (c, r); bytes outside the file read as 0.
    std::int64_t (*cell)(const MapHeader&, std::int64_t c, std::int64_t r, int param) = sound_cell;
    int param = 0;      // the fault's parameter, handed to cell
    int tile_shift = 0; // cell value n drawn as tile (n + tile_shift) mod N
    // The record byte it reads for tile pixel (x, y) when the view's fine
    // scroll X mod 4 is fine.
    std::size_t (*tile)(int x, int y, int fine) = sound_tile;
    WrapAt wrap = WrapAt::wraps;
    bool one_plane = false; // view column u shows the pixel of column u - u mod 4
    // The components it writes into the DAC for index k, from the data set's
    // palette (the DAC keeps their low 6 bits); null: entry k. An entry never
    // loaded holds black.
    Triple (*dac)(const Bytes& palette, int k) = nullptr;
    bool unscaled = false; // the 6-bit components shown on the 8-bit display as they are
    // True when the frame's pixels (indices) are the sound renderer's.
    bool sound_pixels() const {
        return cell == sound_cell && tile_shift == 0 && tile == sound_tile &&
               wrap == WrapAt::wraps && !one_plane;
    }
    bool sound_colours() const { return dac == nullptr && !unscaled; }
};

// The forms a frame is stored in: a PNG picture, or the raw bytes of the
// screen in the linear (chained) or planar (unchained) mode.
enum class Form { png, linear, planar };

// The 6-bit components index k shows on the DAC of renderer r.
Triple dac_entry(const DataSet& data, const Renderer& r, int k);

// The frame renderer r shows, one view pixel row after another; by default
// the sound renderer's.
Picture frame_picture(const DataSet& data, const View& view, const Renderer& r = {});
// The same, every pixel.
Bytes render_frame(const DataSet& data, const View& view, const Renderer& r = {});
// A frame in the unchained mode's plane order: plane p holds the view pixels
// with u mod 4 == p, so the picture is width / 4 by 4 height (width must be a
// multiple of 4). frame must outlive the result.
Picture planar_picture(const Picture& frame);

// 6-bit VGA component to 8 bits, rounded: 0 stays 0, 63 becomes 255.
constexpr std::uint8_t scale_component(std::uint8_t v) {
    return static_cast<std::uint8_t>((v * 255 + 31) / 63);
}

} // namespace diagonal
