// Comparing a renderer's frame with the one it must show, and naming the
// mistake when the frame is exactly that of a known one.
#pragma once

#include "frame/faults.hpp"
#include "frame/render.hpp"
#include "judge/colour.hpp"
#include "judge/verdict.hpp"
#include "shot/shot.hpp"

namespace diagonal {

struct CompareOptions {
    bool breakdown = false; // the breakdown even when a fault is named
    bool search = true;     // false: no fault is tried (the shot is a scaled frame)
};

// Compares shot with the frame of view (the shot's size) and, when they
// differ, tries every fault of the table: each one whose frame is the shot
// is named, in table order.
Verdict compare(const DataSet& data, const View& view, const Shot& shot,
                const CompareOptions& options = {});
// The same with a colour shot's scaling already found by find_scaling.
Verdict compare(const DataSet& data, const View& view, const Shot& shot,
                const CompareOptions& options, Scaling scaling);

// The expected frame dimmed, with the differing pixels in one loud colour.
Picture diff_picture(const DataSet& data, const Verdict& c);

// A frame in the colours renderer r shows its indices in on an 8-bit
// display scaled by s (r.unscaled: the 6-bit components as they are): an RGB
// picture. frame must outlive the result.
Picture shown_picture(const DataSet& data, const Picture& frame, const Renderer& r, Scaling s);

} // namespace diagonal
