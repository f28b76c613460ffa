// A scroll's verdict as bakescroll's summary (scroll_text.cpp) and as TAP
// (scroll_tap.cpp): writers over the verdict, which read nothing but it.
#pragma once

#include "scroll/motion.hpp"

#include <string>

namespace diagonal {

// What the summary's first line says of the recording and the path.
struct ScrollHeading {
    std::string name;      // the recording as given
    std::string recording; // "zmbv, rgb565le, 640 x 480"
    std::string path;      // "from (336, 224) by (1, 0)"
};

// The summary, every line ending in "\n".
std::string scroll_summary(const ScrollHeading& heading, const ScrollVerdict& verdict);

// TAP version 13: one line a step of the path.
std::string scroll_tap(const ScrollHeading& heading, const ScrollVerdict& verdict);

// "1 frame", "3 frames"
std::string scroll_frames_text(std::uint64_t n);
// "row 7", "rows 0-119"
std::string scroll_rows_text(const Band& b);
// A frame's line of the summary, without its newline; a frame of no step
// with bakediff's lines under it.
std::string scroll_frame_line(const ScrollVerdict& verdict, const FrameVerdict& f);
// "(336, 224)"
std::string position_text(Position at);
// "step 3 (339, 224)"
std::string step_text(const ScrollVerdict& verdict, std::size_t step);
// "step 4's start address with step 3's pel panning (343, 224)" or step_text.
std::string reading_text(const ScrollVerdict& verdict, const Reading& r);

} // namespace diagonal
