// What the view programs draw: the whole map, the tile sheet, the palette and
// the frame a renderer shows at a scroll position, with or without a mistake.
// Pixel bytes are the data set's own palette indices.
#pragma once

#include "dataset.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace bakeview {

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
// A picture of pixels already drawn; pixels must outlive it.
Picture drawn_picture(const Bytes& pixels, std::uint32_t width, std::uint32_t height);

// The map drawn with its tiles: cell (x, y) at pixel (16 x, 16 y).
Picture map_picture(const DataSet& data);
// The tile sheet: up to 16 tiles a row, in tile order; unused places are 0.
Picture tiles_picture(const DataSet& data);
// 16 x 16 swatches of 16 pixels, entry k at column k mod 16, row k div 16.
Picture palette_picture();

// A map-pixel position inside the wrapped map: 0 <= x < 16 x_wrap, 0 <= y < 16 y_wrap.
struct Position {
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool operator==(const Position&) const = default;
};
inline constexpr std::uint32_t max_view_side = 4096;

struct View {
    std::uint32_t width = 320;
    std::uint32_t height = 200;
    Position at;
};

// The wrapped map's size in map pixels.
std::int64_t wrapped_width(const DataSet& data);
std::int64_t wrapped_height(const DataSet& data);
// Any integer position taken modulo the wrapped map.
Position reduce(const DataSet& data, std::int64_t x, std::int64_t y);
// Offset pair 1 or 2 of the header as a position.
Position offset_position(const DataSet& data, int pair);

// The mistakes a renderer can make, one field each; the default is none.
enum class TileRead { planar, planes_as_rows, plane_order, mirrored, upside_down };
enum class CellRead { after_header, from_file_start, stride_255, transposed };
struct Rules {
    TileRead tiles = TileRead::planar;
    CellRead cells = CellRead::after_header;
    int tile_shift = 0;     // cell value n drawn as tile (n + tile_shift) mod N
    bool wrap = true;       // false: past the wrap sizes shows index 0
    bool one_plane = false; // four neighbouring pixels from the first one's
    bool operator==(const Rules&) const = default;
};

// The forms a frame is stored in: a PNG picture, or the raw bytes of the
// screen in the linear (chained) or planar (unchained) mode.
enum class Form { png, linear, planar };

// The frame a sound renderer shows, one view pixel row after another.
Picture frame_picture(const DataSet& data, const View& view);
// The frame of a renderer that follows rules, every pixel.
Bytes render_frame(const DataSet& data, const View& view, const Rules& rules);
// A frame in the unchained mode's plane order: plane p holds the view pixels
// with u mod 4 == p, so the picture is width / 4 by 4 height (width must be a
// multiple of 4). frame must outlive the result.
Picture planar_picture(const Picture& frame);

// 6-bit VGA component to 8 bits, rounded: 0 stays 0, 63 becomes 255.
constexpr std::uint8_t scale_component(std::uint8_t v) {
    return static_cast<std::uint8_t>((v * 255 + 31) / 63);
}

} // namespace bakeview
