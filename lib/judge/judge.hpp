// Judging a shot as bakediff does: the comparison with its diagnosis, the
// report, and what the shot itself shows (scaled blocks, hints).
#pragma once

#include "dataset/dataset.hpp"
#include "frame/render.hpp"
#include "judge/compare.hpp"
#include "shot/shot.hpp"

#include <string>

namespace diagonal {

// An identical shot is known in one streaming pass; only a differing one
// pays for the whole comparison and the diagnosis.
Comparison compare_shot(const DataSet& data, const View& view, const Shot& shot,
                        const CompareOptions& options = {});

// The lines bakediff adds to the comparison's report: blocks of a scaled
// shot and hints.
std::string shot_lines(const DataSet& data, const Comparison& c, const Shot& shot);

// Settles how the shot's pixels are compared, compares it with the frame of
// view into c and returns the whole report, every line ending in "\n".
std::string judge(const std::string& shot_name, const DataSet& data, const View& view, Shot& shot,
                  const CompareOptions& options, Comparison& c);

} // namespace diagonal
