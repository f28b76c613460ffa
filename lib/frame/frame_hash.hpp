// Which positions of the wrapped map show a given frame, found by hashing
// every W x H window of the map at once, so the offset search costs the
// map's size, not the map's size times the view's.
#pragma once

#include "dataset/dataset.hpp"

#include <cstdint>
#include <vector>

namespace diagonal {

class FrameHashes {
  public:
    // tiles: the data set's linear tiles in the indices the shot uses; shot:
    // width x height bytes. Marks every position whose frame hashes as the
    // shot does (equal frames always; unequal ones with odds of about one
    // in 2^61 a position).
    FrameHashes(const DataSet& data, const Bytes& tiles, const Bytes& shot, std::uint32_t width,
                std::uint32_t height);
    bool may_match(std::int64_t x, std::int64_t y) const {
        const std::size_t i = static_cast<std::size_t>(y) * mw_ + static_cast<std::size_t>(x);
        return (marks_[i / 64] >> (i % 64) & 1) != 0;
    }

  private:
    std::size_t mw_ = 0;
    std::vector<std::uint64_t> marks_;
};

} // namespace diagonal
