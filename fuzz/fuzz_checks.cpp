// libFuzzer target over bakeview's checks and, for data sets that pass them,
// the picture bands they would draw.
//
// Input: tile-set length and map length (4 bytes each, little-endian), then
// the tile set, the map, and the palette (the rest).
#include "dataset/dataset.hpp"
#include "frame/faults.hpp"
#include "frame/render.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace diagonal;

namespace {

std::size_t take_length(const std::uint8_t* p) {
    return std::size_t{p[0]} | std::size_t{p[1]} << 8 | std::size_t{p[2]} << 16 |
           std::size_t{p[3]} << 24;
}

void draw_bands(const Picture& picture) {
    std::vector<std::uint8_t> band(band_bytes(picture));
    for_each_band(picture, band.data(), [](std::uint32_t) { return true; });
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
    DataSet d;
    d.tiles.assign(p, p + tiles_len);
    d.map.assign(p + tiles_len, p + tiles_len + map_len);
    d.palette.assign(p + tiles_len + map_len, data + size);

    if (!check_dataset(&d.tiles, &d.map, &d.palette).empty()) {
        return 0;
    }
    d.header = decode_header(d.map);
    d.tile_count = d.tiles.size() / tile_bytes;
    d.linear = linear_tiles(d.tiles);
    draw_bands(map_picture(d));
    draw_bands(tiles_picture(d));
    draw_bands(palette_picture());
    // Frames that cross both wrap edges, with and without each mistake.
    const View view{40, 24, reduce(d, -7, -9)};
    draw_bands(frame_picture(d, view));
    for (const Fault& fault : fault_table()) {
        for (const Variant& variant : fault.variants) {
            (void)render_frame(d, view, variant.renderer);
        }
    }
    return 0;
}
