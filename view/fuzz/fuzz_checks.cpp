// libFuzzer target over bakeview's checks and, for data sets that pass them,
// the picture bands they would draw.
//
// Input: tile-set length and map length (4 bytes each, little-endian), then
// the tile set, the map, and the palette (the rest).
#include "dataset.hpp"
#include "pictures.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace bakeview;

namespace {

std::size_t take_length(const std::uint8_t* p) {
    return std::size_t{p[0]} | std::size_t{p[1]} << 8 | std::size_t{p[2]} << 16 |
           std::size_t{p[3]} << 24;
}

void draw(const Picture& picture) {
    std::vector<std::uint8_t> band(std::size_t{band_rows} * picture.width);
    for (std::uint32_t b = 0; b < picture.height / band_rows; ++b) {
        picture.fill(b, band.data());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) {
        return 0;
    }
    std::size_t rest = size - 8;
    const std::size_t tiles_len = std::min(take_length(data), rest);
    rest -= tiles_len;
    const std::size_t map_len = std::min(take_length(data + 4), rest);
    const std::uint8_t* p = data + 8;
    const Bytes tiles(p, p + tiles_len);
    const Bytes map(p + tiles_len, p + tiles_len + map_len);
    const Bytes palette(p + tiles_len + map_len, data + size);

    if (!check_dataset(&tiles, &map, &palette).empty()) {
        return 0;
    }
    const Bytes linear = linear_tiles(tiles);
    draw(map_picture(map, linear));
    draw(tiles_picture(linear));
    draw(palette_picture());
    return 0;
}
