// bakescroll -o DIR: the timeline picture (one column a frame, coloured by
// what it shows, the tear rows marked) and a page, index.html, with the
// frames that are not sound beside the frames they should have been.
#pragma once

#include "dataset/dataset.hpp"
#include "report/scroll_text.hpp"
#include "scroll/motion.hpp"
#include "shot/shot.hpp"
#include "system/commit.hpp"

#include <string>
#include <vector>

namespace diagonal {

inline constexpr char timeline_name[] = "timeline.png";
inline constexpr char scroll_page_name[] = "index.html";

// A frame kept for the page, as the colours it showed: three bytes a view
// pixel.
struct KeptFrame {
    std::uint64_t number = 0;
    std::uint32_t width = 0, height = 0;
    Bytes rgb;
};
// The page shows at most this many frames: each is two pictures of the
// view, so that a recording of many faulty frames leaves a page of a few MiB.
inline constexpr std::size_t max_kept_frames = 16;

KeptFrame keep_frame(const DataSet& data, const Shot& shot, std::uint64_t number);

// What a timeline column shows, by the legend's colours.
Picture timeline_picture(const ScrollVerdict& verdict);

// The outputs inside dir; everything given must outlive them.
std::vector<Output> scroll_page_outputs(const std::string& dir, const DataSet& data,
                                        const ScrollHeading& heading, const ScrollVerdict& verdict,
                                        const std::vector<KeptFrame>& kept,
                                        const std::string& summary);

} // namespace diagonal
