// libFuzzer target over reading a shot: the PNG decoder and, for shots that
// decode, the comparison with a small data set's frame (every fault tried).
#include "judge/colour.hpp"
#include "judge/compare.hpp"
#include "report/text.hpp"
#include "shot/shot.hpp"

#include <cstddef>
#include <cstdint>

using namespace diagonal;

namespace {

// A small data set made here, so the target needs no files: the map gridbake
// 10 5 writes, but 16 tiles whose byte k is (k / 256 + k mod 3) mod 16 and a
// palette whose byte k is k * 7 mod 64, simpler than tilebake's face and
// huebake's ramps.
DataSet make_dataset() {
    DataSet d;
    d.tiles.resize(16 * tile_bytes);
    for (std::size_t k = 0; k < d.tiles.size(); ++k) {
        d.tiles[k] = static_cast<std::uint8_t>((k / tile_bytes + k % 3) % 16);
    }
    d.map = {'D', 'i', 'a', 'g', 'o', 'n', 'a', 'l', 0,  0x1A, 0xFF, 0xFF, 10, 0, 5,   0,
             50,  0,   0,   0,   0,   0,   1,   0,   40, 0,    10,   0,    5,  0, 100, 0};
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 10; ++c) {
            d.map.push_back(static_cast<std::uint8_t>(c == 0 ? (r == 0 ? 0 : 1) : (c + r) % 10));
        }
    }
    d.palette.resize(palette_bytes);
    for (std::size_t k = 0; k < d.palette.size(); ++k) {
        d.palette[k] = static_cast<std::uint8_t>(k * 7 % 64);
    }
    d.header = decode_header(d.map);
    d.tile_count = 16;
    d.linear = linear_tiles(d.tiles);
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const DataSet dataset = make_dataset();
    const Bytes file(data, data + size);
    Shot shot;
    std::string error;
    if (!decode_png_shot(file, shot, error)) {
        return 0;
    }
    // Keep the comparison cheap: the decoder is what is fuzzed.
    if (std::size_t{shot.width} * shot.height > 64 * 64) {
        return 0;
    }
    settle_kind(dataset, shot);
    const View view{shot.width, shot.height, {3, 5}};
    const Verdict c = compare(dataset, view, shot);
    (void)report_text("shot", c);
    // A shot taken as its view scaled up, as bakediff -s and its hint do.
    std::uint32_t kx = 2;
    std::uint32_t ky = 1;
    if (find_block_scale(shot, kx, ky) || shot.width % 2 == 0) {
        const Shot small = unscale_shot(shot, kx, ky);
        const Verdict s = compare(dataset, View{small.width, small.height, {3, 5}}, small);
        (void)report_text("shot", s);
    }
    return 0;
}
