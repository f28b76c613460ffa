// Comparing a renderer's frame with the one it must show, and naming the
// mistake when the frame is exactly that of a known one.
#pragma once

#include "colour.hpp"
#include "faults.hpp"
#include "render.hpp"
#include "shot.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace bakeview {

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
};

// Compares shot with the frame of view (the shot's size) and, when they
// differ, tries every fault of the table.
Comparison compare(const DataSet& data, const View& view, const Shot& shot);

// bakediff's report, every line ending in "\n", without the diff picture's.
std::string report(const std::string& shot_name, const DataSet& data, const Comparison& c);

// The expected frame dimmed, with the differing pixels in one loud colour.
Picture diff_picture(const DataSet& data, const Comparison& c);

// A frame whose palette indices are shown as 6-bit components themselves,
// as a renderer with the palette-unscaled fault shows it: an RGB picture.
// frame must outlive the result.
Picture unscaled_picture(const DataSet& data, const Picture& frame);

} // namespace bakeview
