// The data set's addressing, written once: the map byte of a cell, the record
// byte of a tile pixel, positions in the wrapped map and the walk of a view
// row over it. Every renderer, check and writer reads the data set this way.
#pragma once

#include "dataset/dataset.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace diagonal {

// The map file byte that holds cell (c, r): the cells follow the header row
// by row.
constexpr std::int64_t cell_offset(std::int64_t width, std::int64_t c, std::int64_t r) {
    return static_cast<std::int64_t>(header_bytes) + r * width + c;
}
inline std::uint8_t cell_at(const DataSet& data, std::int64_t c, std::int64_t r) {
    return data.map[static_cast<std::size_t>(cell_offset(data.header.width, c, r))];
}
// A map byte as a renderer that may read past the file sees it: 0 there.
inline std::uint8_t map_byte_or_0(const DataSet& data, std::int64_t at) {
    return at >= 0 && static_cast<std::size_t>(at) < data.map.size()
               ? data.map[static_cast<std::size_t>(at)]
               : 0;
}

// The byte of a planar tile record that holds tile pixel (x, y): four planes
// of 64 bytes, plane x mod 4 holding columns x, x + 4, ... row by row.
constexpr std::size_t record_offset(int x, int y) {
    return static_cast<std::size_t>(64 * (x % 4) + 4 * y + x / 4);
}
// Pixel (x, y) of tile t in the reading-order tile pixels (DataSet::linear).
constexpr std::size_t linear_offset(std::size_t t, int x, int y) {
    return t * tile_bytes + static_cast<std::size_t>(16 * y + x);
}

// A map-pixel position inside the wrapped map: 0 <= x < 16 x_wrap, 0 <= y < 16 y_wrap.
struct Position {
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool operator==(const Position&) const = default;
};

// The wrapped map's size in map pixels.
inline std::int64_t wrapped_width(const DataSet& data) {
    return 16 * std::int64_t{data.header.x_wrap};
}
inline std::int64_t wrapped_height(const DataSet& data) {
    return 16 * std::int64_t{data.header.y_wrap};
}

constexpr std::int64_t modulo(std::int64_t v, std::int64_t m) {
    const std::int64_t r = v % m;
    return r < 0 ? r + m : r;
}

// Any integer position taken modulo the wrapped map.
inline Position reduce(const DataSet& data, std::int64_t x, std::int64_t y) {
    return {modulo(x, wrapped_width(data)), modulo(y, wrapped_height(data))};
}

// The map pixel view pixel (u, v) of a view at `at` shows.
inline Position map_pixel(const DataSet& data, Position at, std::int64_t u, std::int64_t v) {
    return reduce(data, at.x + u, at.y + v);
}

// Walks a view row of `width` pixels that starts at map pixel column x
// (0 <= x < wrap) in runs that each lie in one tile row: run(u, px, n) for
// view columns u to u + n - 1 on map columns px to px + n - 1; the walk
// stops, false, as soon as run returns false. A wrapping walk returns to
// column 0 at wrap; one that does not runs on past it.
template <typename Run>
bool walk_row(std::int64_t x, std::uint32_t width, std::int64_t wrap, bool wraps, Run run) {
    std::int64_t px = x;
    for (std::uint32_t u = 0; u < width;) {
        const auto tx = static_cast<std::uint32_t>(px % 16);
        const std::uint32_t n = std::min(16 - tx, width - u);
        if (!run(u, px, n)) {
            return false;
        }
        u += n;
        px += n;
        if (wraps && px == wrap) {
            px = 0;
        }
    }
    return true;
}

} // namespace diagonal
