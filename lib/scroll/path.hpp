// Where a renderer was asked to be in each step of a scroll: X,Y+DX,DYxN,
// or a file of one position a line.
#pragma once

#include "dataset/dataset.hpp"
#include "dataset/layout.hpp"
#include "frame/notation.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace diagonal {

// A path as written: a start and a step (file empty), or a file's name.
struct PathArg {
    PositionArg start;
    std::int64_t dx = 0, dy = 0;
    std::uint64_t steps = 0;
    std::string file; // @FILE: the file's name
};

// The most steps a path has: an hour of 60 Hz frames, a step each.
inline constexpr std::uint64_t max_path_steps = 216000;

// Reads X,Y+DX,DYxN (X,Y also 1, 2, @1 or @2; N from 1 to max_path_steps)
// or @FILE; false with error saying what is wrong.
bool parse_path(const std::string& text, PathArg& path, std::string& error);

// The steps' positions in data: a file's read and checked line by line
// (error naming the file and line).
bool path_positions(const DataSet& data, const PathArg& path, std::vector<Position>& steps,
                    std::string& error);

// "from (336, 224) by (1, 0)" or "from FILE".
std::string path_text(const DataSet& data, const PathArg& path);

} // namespace diagonal
