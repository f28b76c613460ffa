// bakeview's pictures: indexed-colour PNGs whose pixel bytes are the data
// set's own palette indices.
#pragma once

#include "dataset.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace bakeview {

// Pictures are produced in bands of 16 rows (one map row of tiles), so that
// memory stays one band whatever the map's size.
inline constexpr std::uint32_t band_rows = 16;

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0; // a multiple of band_rows
    // Fills band_rows rows of width pixels for band number band.
    std::function<void(std::uint32_t band, std::uint8_t* pixels)> fill;
};

// Tile pixels in reading order, pixel (x, y) of tile t at 256 t + 16 y + x,
// from the planar records (pixel (x, y) at 64 (x mod 4) + 4 y + x div 4).
Bytes linear_tiles(const Bytes& records);

// The map drawn with its tiles: cell (x, y) at pixel (16 x, 16 y).
// Both arguments must outlive the picture.
Picture map_picture(const Bytes& map, const Bytes& linear);
// The tile sheet: up to 16 tiles a row, in tile order; unused places are 0.
Picture tiles_picture(const Bytes& linear);
// 16 x 16 swatches of 16 pixels, entry k at column k mod 16, row k div 16.
Picture palette_picture();

// 6-bit VGA component to 8 bits, rounded: 0 stays 0, 63 becomes 255.
constexpr std::uint8_t scale_component(std::uint8_t v) {
    return static_cast<std::uint8_t>((v * 255 + 31) / 63);
}

// Writes the picture as an 8-bit indexed PNG with the palette scaled to 8 bits
// and an sBIT chunk of 6, 6, 6. On failure the file is removed and error says why.
bool write_png(const std::string& path, const Picture& picture, const Bytes& palette,
               std::string& error);

} // namespace bakeview
