// Judging a shot as bakediff does: the comparison with its diagnosis, and
// what the shot itself shows (scaled blocks, hints), as one verdict.
#pragma once

#include "dataset/dataset.hpp"
#include "frame/render.hpp"
#include "judge/compare.hpp"
#include "judge/verdict.hpp"
#include "shot/shot.hpp"

namespace diagonal {

// An identical shot is known in one streaming pass; only a differing one
// pays for the whole comparison and the diagnosis.
Verdict compare_shot(const DataSet& data, const View& view, const Shot& shot,
                     const CompareOptions& options = {});

// What bakediff adds to the comparison: the blocks of a scaled shot that
// are not one colour, and the hints.
void add_hints(const DataSet& data, const Shot& shot, Verdict& v);

// Settles how the shot's pixels are compared, compares it with the frame of
// view and adds the hints.
Verdict judge(const DataSet& data, const View& view, Shot& shot, const CompareOptions& options);

// bakediff -p: dump, the DAC's 768 bytes, against the palette; a dump that
// differs makes the verdict different.
void check_palette(const DataSet& data, const Bytes& dump, Verdict& v);

} // namespace diagonal
