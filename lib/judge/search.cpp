#include "judge/search.hpp"

#include "dataset/layout.hpp"
#include "frame/frame_hash.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <thread>

namespace diagonal {

SoundRows::SoundRows(const DataSet& data, const View& view, const Indexed& ix)
    : data_(data), view_(view), tiles_(data.linear.size()), shot_(ix.pixels) {
    for (std::size_t k = 0; k < tiles_.size(); ++k) {
        tiles_[k] = ix.canon[data.linear[k]];
    }
}

bool SoundRows::row_matches(std::int64_t x, std::int64_t y, std::uint32_t v) const {
    const std::int64_t my = y % wrapped_height(data_);
    const std::uint8_t* tile_row = &tiles_[linear_offset(0, 0, static_cast<int>(my % 16))];
    const std::uint8_t* want = &shot_[std::size_t{v} * view_.width];
    // Two pixels far from the first (which the candidates share) and from
    // each other: most rows differ there, and then cost no walk.
    for (const std::uint32_t u : {view_.width / 2, view_.width - 1}) {
        const std::int64_t px = (x + u) % wrapped_width(data_);
        if (tile_row[cell_at(data_, px / 16, my / 16) * tile_bytes + px % 16] != want[u]) {
            return false;
        }
    }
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

FrameTrials::FrameTrials(const DataSet& data, const View& view, const Indexed& ix)
    : data_(data), view_(view), ix_(ix) {
    for (int k = 0; k < 256; ++k) {
        identity_ = identity_ && ix.canon[k] == k;
    }
}

// The count so far, past limit() once the frame is given up.
template <typename Limit>
std::uint64_t FrameTrials::count(const Renderer& r, Bytes& band, Limit limit) const {
    const Picture p = frame_picture(data_, view_, r);
    const std::size_t width = p.width;
    band.resize(band_bytes(p));
    std::uint64_t n = 0;
    for (std::uint32_t y = 0; y < p.height; y += band_rows) {
        const std::uint32_t rows = std::min(band_rows, p.height - y);
        p.fill(y, rows, band.data());
        if (!identity_) {
            for (std::size_t i = 0; i < rows * width; ++i) {
                band[i] = ix_.canon[band[i]];
            }
        }
        for (std::uint32_t k = 0; k < rows; ++k) {
            // Bytes against bytes, without a branch: a row costs no more
            // than a memcmp of it.
            const std::uint8_t* got = band.data() + k * width;
            const std::uint8_t* want = &ix_.pixels[(y + k) * width];
            std::uint32_t row = 0;
            for (std::size_t i = 0; i < width; ++i) {
                row += got[i] != want[i];
            }
            n += row;
            if (n > limit()) {
                return n;
            }
        }
    }
    return n;
}

std::uint64_t FrameTrials::mismatches(const Renderer& r, std::uint64_t limit) const {
    Bytes band;
    return std::min(count(r, band, [limit] { return limit; }), limit + 1);
}

std::size_t FrameTrials::nearest(const std::vector<const Renderer*>& renderers,
                                 std::uint64_t fewer_than, std::uint64_t& count_out) const {
    const std::size_t n = renderers.size();
    if (fewer_than == 0) {
        return n;
    }
    // counts[i] stays fewer_than for a renderer given up; tried[i] is set by
    // the one thread that tried it.
    std::vector<std::uint64_t> counts(n, fewer_than);
    std::vector<std::uint8_t> tried(n, 0);
    std::atomic<std::uint64_t> best{fewer_than - 1};
    std::atomic<std::size_t> next{0};
    auto one = [&](std::size_t i, Bytes& band) {
        // Given up only past the fewest found: a tie is still the nearest
        // when its renderer comes first.
        const std::uint64_t m = count(*renderers[i], band, [&] { return best.load(); });
        if (m <= best.load()) {
            counts[i] = m;
            std::uint64_t b = best.load();
            while (m < b && !best.compare_exchange_weak(b, m)) {
            }
        }
        tried[i] = 1;
    };
    auto work = [&] {
        Bytes band;
        for (std::size_t i = next++; i < n; i = next++) {
            one(i, band);
        }
    };
    auto guarded = [&] {
        try {
            work();
        } catch (const std::bad_alloc&) {
            // Its renderers are left to the other threads: an exception
            // cannot leave a thread.
        }
    };
    // Starting threads costs more than a small frame's trials.
    constexpr std::size_t least_pixels = std::size_t{1} << 18;
    const unsigned processors = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    std::vector<std::thread> workers;
    if (std::size_t{view_.width} * view_.height >= least_pixels) {
        try {
            for (unsigned t = 1; t < std::min<std::size_t>(processors, n); ++t) {
                workers.emplace_back(guarded);
            }
        } catch (const std::exception&) {
            // Fewer threads, or none: this one tries what they do not.
        }
    }
    guarded();
    for (std::thread& t : workers) {
        t.join();
    }
    Bytes band;
    for (std::size_t i = 0; i < n; ++i) {
        if (tried[i] == 0) {
            one(i, band); // claimed by a thread that ran out of memory
        }
    }
    std::size_t found = n;
    for (std::size_t i = 0; i < n; ++i) {
        if (counts[i] < fewer_than && (found == n || counts[i] < counts[found])) {
            found = i;
        }
    }
    if (found < n) {
        count_out = counts[found];
    }
    return found;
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
