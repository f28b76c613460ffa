// Finding where in the wrapped map the sound renderer shows what a shot
// shows: the whole view (an offset), or bands of its rows.
#pragma once

#include "dataset/layout.hpp"
#include "frame/render.hpp"
#include "judge/colour.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace diagonal {

// The shot's rows compared, in canonical indices, with the sound frame's
// rows anywhere in the map.
class SoundRows {
  public:
    SoundRows(const DataSet& data, const View& view, const Indexed& ix);
    // True when view row v of the shot is the sound map row y from column x on.
    bool row_matches(std::int64_t x, std::int64_t y, std::uint32_t v) const;
    // Calls each(x, y) for every map pixel from which the sound map row may
    // be view row v: its index is view pixel (0, v)'s, and so are the rest
    // of its tile row the next pixels of view row v.
    template <typename Each>
    void each_start(std::uint32_t v, Each each) const {
        // Where in each tile such a pixel is: places[begin[t]] up to begin[t + 1].
        const std::uint8_t* want = &shot_[std::size_t{v} * view_.width];
        std::vector<std::uint8_t> places;
        std::vector<std::size_t> begin(data_.tile_count + 1, 0);
        for (std::size_t t = 0; t < data_.tile_count; ++t) {
            begin[t] = places.size();
            for (std::size_t k = 0; k < tile_bytes; ++k) {
                const std::uint8_t* at = &tiles_[t * tile_bytes + k];
                const std::size_t n = std::min<std::size_t>(16 - k % 16, view_.width);
                if (*at == want[0] && std::memcmp(at, want, n) == 0) {
                    places.push_back(static_cast<std::uint8_t>(k));
                }
            }
        }
        begin[data_.tile_count] = places.size();
        for (std::int64_t r = 0; r < wrapped_height(data_) / 16; ++r) {
            for (std::int64_t c = 0; c < wrapped_width(data_) / 16; ++c) {
                const std::uint8_t t = cell_at(data_, c, r);
                for (std::size_t k = begin[t]; k < begin[t + 1]; ++k) {
                    each(16 * c + places[k] % 16, 16 * r + places[k] / 16);
                }
            }
        }
    }

    const Bytes& tiles() const { return tiles_; }
    const Bytes& shot() const { return shot_; }

  private:
    const DataSet& data_;
    View view_;
    Bytes tiles_;       // canonical indices
    const Bytes& shot_; // canonical indices: every pixel of the shot is a palette index
};

struct OffsetMatch {
    std::uint64_t count = 0; // positions other than the view's that show the shot
    Position at;             // the nearest of them
    std::int64_t dx = 0, dy = 0;
};

// Renderers' frames tried against the shot (every pixel a palette index), in
// canonical indices. A frame is drawn band by band and compared row by row,
// and a trial stops once its count passes the limit, so that a frame far
// from the shot costs a band, not a frame.
class FrameTrials {
  public:
    FrameTrials(const DataSet& data, const View& view, const Indexed& ix);
    // The pixels where renderer r's frame differs from the shot, or limit + 1
    // once they are more than limit.
    std::uint64_t mismatches(const Renderer& r, std::uint64_t limit) const;
    // The first of renderers (in their order) whose frame differs from the
    // shot in the fewest pixels, fewer than fewer_than; tried on several
    // threads. count becomes its pixels; renderers.size() when none is.
    std::size_t nearest(const std::vector<const Renderer*>& renderers, std::uint64_t fewer_than,
                        std::uint64_t& count) const;

  private:
    template <typename Limit>
    std::uint64_t count(const Renderer& r, Bytes& band, Limit limit) const;

    const DataSet& data_;
    View view_;
    const Indexed& ix_;
    bool identity_ = true; // canon maps every index to itself
};

// Every position of the wrapped map other than the view's whose sound frame
// is the shot (every pixel a palette index).
OffsetMatch search_offsets(const DataSet& data, const View& view, const Indexed& ix);

// Bands of whole differing rows that the sound frame shows at another
// position: rows first to last of the frame at `at`.
struct RowBand {
    std::uint32_t first = 0, last = 0;
    Position at;
};
// At most max_bands bands, looked for only on the rows that differs marks
// (one byte a pixel), giving up after max_tries rows that match nowhere.
std::vector<RowBand> search_row_bands(const DataSet& data, const View& view, const Indexed& ix,
                                      const Bytes& differs, std::size_t max_bands = 4,
                                      std::size_t max_tries = 8);

} // namespace diagonal
