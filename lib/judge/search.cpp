#include "judge/search.hpp"

#include "dataset/layout.hpp"
#include "frame/frame_hash.hpp"

#include <cstring>
#include <limits>
#include <optional>

namespace diagonal {

SoundRows::SoundRows(const DataSet& data, const View& view, const Indexed& ix)
    : data_(data), view_(view), tiles_(data.linear.size()),
      shot_(ix.pixels.begin(), ix.pixels.end()) {
    for (std::size_t k = 0; k < tiles_.size(); ++k) {
        tiles_[k] = ix.canon[data.linear[k]];
    }
}

bool SoundRows::row_matches(std::int64_t x, std::int64_t y, std::uint32_t v) const {
    const std::int64_t my = y % wrapped_height(data_);
    const std::uint8_t* tile_row = &tiles_[linear_offset(0, 0, static_cast<int>(my % 16))];
    const std::uint8_t* want = &shot_[std::size_t{v} * view_.width];
    return walk_row(x, view_.width, wrapped_width(data_), true,
                    [&](std::uint32_t u, std::int64_t px, std::uint32_t n) {
                        const std::uint8_t* have =
                            tile_row + cell_at(data_, px / 16, my / 16) * tile_bytes + px % 16;
                        if (n == 16) {
                            // A whole tile row: two 8-byte words, without a call.
                            std::uint64_t a[2], b[2];
                            std::memcpy(a, want + u, 16);
                            std::memcpy(b, have, 16);
                            return a[0] == b[0] && a[1] == b[1];
                        }
                        return std::memcmp(want + u, have, n) == 0;
                    });
}

namespace {

std::int64_t signed_shift(std::int64_t to, std::int64_t from, std::int64_t size) {
    const std::int64_t d = modulo(to - from, size);
    return d > size / 2 ? d - size : d;
}

std::int64_t distance(const DataSet& data, Position a, Position b) {
    const std::int64_t dx = signed_shift(a.x, b.x, wrapped_width(data));
    const std::int64_t dy = signed_shift(a.y, b.y, wrapped_height(data));
    return (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
}

} // namespace

// Only a position whose map pixel is the shot's first pixel can match, so the
// candidates come from the tile pixels of that index, cell by cell.
OffsetMatch search_offsets(const DataSet& data, const View& view, const Indexed& ix) {
    const SoundRows rows(data, view, ix);
    // Comparing every candidate row by row costs up to candidates x W x H
    // (days on a map of one uniform tile): past a budget, hashes of every
    // window give the rest at the map's cost, and the nearest is compared
    // pixel by pixel below.
    constexpr std::uint64_t compare_budget = std::uint64_t{1} << 28;
    std::uint64_t compared = 0;
    std::optional<FrameHashes> hashes;
    OffsetMatch best;
    std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
    rows.each_start(0, [&](std::int64_t px, std::int64_t py) {
        if (Position{px, py} == view.at) {
            return;
        }
        if (hashes) {
            if (!hashes->may_match(px, py)) {
                return;
            }
        } else {
            std::uint32_t v = 0;
            while (v < view.height && rows.row_matches(px, py + v, v)) {
                ++v;
            }
            compared += std::uint64_t{v + 1} * view.width;
            if (compared > compare_budget) {
                hashes.emplace(data, rows.tiles(), rows.shot(), view.width, view.height);
            }
            if (v < view.height) {
                return;
            }
        }
        ++best.count;
        const std::int64_t d = distance(data, {px, py}, view.at);
        if (d < best_distance) {
            best_distance = d;
            best.at = {px, py};
            best.dx = signed_shift(px, view.at.x, wrapped_width(data));
            best.dy = signed_shift(py, view.at.y, wrapped_height(data));
        }
    });
    for (std::uint32_t v = 0; best.count > 0 && v < view.height; ++v) {
        if (!rows.row_matches(best.at.x, best.at.y + v, v)) {
            return OffsetMatch{}; // two frames of one hash: no name rather than a wrong one
        }
    }
    return best;
}

std::vector<RowBand> search_row_bands(const DataSet& data, const View& view, const Indexed& ix,
                                      const Bytes& differs, std::size_t max_bands,
                                      std::size_t max_tries) {
    std::vector<bool> row_differs(view.height, false);
    for (std::size_t i = 0; i < differs.size(); ++i) {
        if (differs[i] != 0) {
            row_differs[i / view.width] = true;
        }
    }
    const std::int64_t mh = wrapped_height(data);
    const SoundRows rows(data, view, ix);
    std::vector<RowBand> bands;
    std::size_t tries = 0;
    for (std::uint32_t v = 0; v < view.height && bands.size() < max_bands && tries < max_tries;) {
        if (!row_differs[v]) {
            ++v;
            continue;
        }
        // The longest band from row v; of equally long ones, the nearest.
        RowBand best;
        std::uint32_t best_rows = 0;
        std::int64_t best_distance = 0;
        rows.each_start(v, [&](std::int64_t px, std::int64_t py) {
            std::uint32_t n = 0;
            while (v + n < view.height && row_differs[v + n] &&
                   rows.row_matches(px, py + n, v + n)) {
                ++n;
            }
            if (n == 0) {
                return;
            }
            const Position at{px, modulo(py - v, mh)};
            const std::int64_t d = distance(data, at, view.at);
            if (n > best_rows || (n == best_rows && d < best_distance)) {
                best = {v, v + n - 1, at};
                best_rows = n;
                best_distance = d;
            }
        });
        ++tries;
        if (best_rows == 0) {
            ++v;
            continue;
        }
        bands.push_back(best);
        v += best_rows;
    }
    return bands;
}

} // namespace diagonal
