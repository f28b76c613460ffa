// Comparing a renderer's frame with the one it must show, and naming the
// mistake when the frame is exactly that of a known one.
#pragma once

#include "frame/faults.hpp"
#include "frame/render.hpp"
#include "judge/colour.hpp"
#include "shot/shot.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace diagonal {

struct Comparison {
    View view;
    std::uint64_t differing = 0;
    std::uint64_t total = 0;
    bool colour = false;
    Scaling scaling = Scaling::rounding; // colour shots
    std::uint32_t kx = 1, ky = 1;        // a shot of the view scaled kx x ky
    Bytes differs;                       // one byte a pixel: 1 where the shot differs
    // The first difference in reading order.
    std::uint32_t u = 0, v = 0;
    int expected = 0;
    int actual = 0;            // -1: a colour that is no palette entry's
    bool actual_mixed = false; // a scaled shot's block of more than one colour
    std::uint8_t actual_rgb[3] = {0, 0, 0};
    std::vector<std::string> diagnoses; // "NAME: what the renderer does wrong"
    // Lines that point at the cause when no fault is named ("by screen
    // plane: ...", ...), or always when asked for.
    std::vector<std::string> breakdown;
};

struct CompareOptions {
    bool breakdown = false; // the breakdown even when a fault is named
};

// Compares shot with the frame of view (the shot's size) and, when they
// differ, tries every fault of the table: each one whose frame is the shot
// is named, in table order.
Comparison compare(const DataSet& data, const View& view, const Shot& shot,
                   const CompareOptions& options = {});
// The same with a colour shot's scaling already found by find_scaling.
Comparison compare(const DataSet& data, const View& view, const Shot& shot,
                   const CompareOptions& options, Scaling scaling);

// bakediff's report, every line ending in "\n", without the diff picture's.
std::string report(const std::string& shot_name, const DataSet& data, const Comparison& c);

// The expected frame dimmed, with the differing pixels in one loud colour.
Picture diff_picture(const DataSet& data, const Comparison& c);

// A frame in the colours renderer r shows its indices in on an 8-bit
// display scaled by s (r.unscaled: the 6-bit components as they are): an RGB
// picture. frame must outlive the result.
Picture shown_picture(const DataSet& data, const Picture& frame, const Renderer& r, Scaling s);

} // namespace diagonal
