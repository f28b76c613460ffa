// A judgement of a shot as a value: the counts, the first difference, each
// named cause as its fault-table row with its parameters, the breakdown and
// the hints as numbers. The writers of report/ (text, TAP, JUnit, the page,
// JSON) are made from it; nothing decides anything from their words.
#pragma once

#include "dataset/layout.hpp"
#include "frame/faults.hpp"
#include "frame/render.hpp"
#include "judge/colour.hpp"
#include "judge/search.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace diagonal {

enum class Status { identical, different, trouble };

// What the shot shows at its first differing pixel.
enum class Shown {
    index,      // an indexed shot's index
    colour,     // a colour shot's colour (shown_index: its palette entry, or -1)
    mixed_block // a scaled shot's block of more than one colour
};

// The first difference in reading order, and where in the data set it lies.
struct FirstDifference {
    std::uint32_t u = 0, v = 0; // view pixel
    Position map_pixel;         // in the wrapped map
    Position cell;              // the map cell: map_pixel / 16
    int tile = 0;               // the cell's tile
    Position tile_pixel;        // map_pixel mod 16
    int expected_index = 0;
    std::uint32_t expected_colour = 0; // 0xRRGGBB under the verdict's scaling (colour shots)
    Shown shown = Shown::index;
    int shown_index = 0;            // index, or palette entry of a colour (-1: none)
    std::uint32_t shown_colour = 0; // 0xRRGGBB, for Shown::colour
};

// The sound renderer at another position: the offset fault's parameters.
struct Scroll {
    std::int64_t dx = 0, dy = 0;
    Position at;             // the position scrolled to, reduced
    std::uint64_t count = 0; // positions that show this same frame
    // More than one position shows it and `at` is the nearest of them.
    bool nearest() const { return count > 1; }
};

// Where the differing pixels lie in the view, when no known mistake is near:
// their bounds, and the view's first column and row past the x and y wraps.
struct Spread {
    std::uint32_t left = 0, right = 0, top = 0, bottom = 0; // inclusive
    std::uint32_t x_wrap = 0, y_wrap = 0;                   // 0: the view crosses no such wrap
    // Every differing pixel is at or right of x_wrap or at or below y_wrap.
    bool past_wraps = false;
};

// One cause. fault == nullptr is "unknown": no row of the table explains
// the shot, with the frame fault nearest it when one was looked for and it
// explains most of the differing pixels, else where they lie.
struct Diagnosis {
    const Fault* fault = nullptr;
    const Variant* variant = nullptr; // the row's variant whose frame is the shot
    std::optional<Scroll> scroll;     // the offset fault's
    const Fault* nearest = nullptr;   // unknown: the nearest frame fault, if any
    const Variant* nearest_variant = nullptr;
    std::uint64_t nearest_differing = 0; // its frame's pixels that differ from the shot
    std::optional<Spread> spread;        // unknown with no fault near
    bool searched = true;                // false: the shot is a scaled frame (see the hint)
    bool unknown() const { return fault == nullptr; }
    const char* name() const { return fault != nullptr ? fault->name : "unknown"; }
};

// An expected index that always shows as one other index or colour.
struct ColourMove {
    int index = 0;
    std::uint32_t shown = 0; // an index, or 0xRRGGBB for a colour shot
};

// What the differing pixels have in common.
struct Breakdown {
    std::uint64_t planes[4] = {};   // by screen plane, view column mod 4
    std::uint64_t columns[16] = {}; // by tile column, map x mod 16
    std::uint64_t rows[16] = {};    // by tile row, map y mod 16
    // Every expected index shows as one and the same index or colour: the
    // indices that moved, in index order.
    bool mapped = false;
    std::vector<ColourMove> moves;
    std::vector<RowBand> bands; // view rows that are the sound frame elsewhere
};

// What the shot itself shows beyond the comparison.
struct Hints {
    std::uint64_t mixed_blocks = 0; // kx x ky blocks that are not one colour
    // Every block of the shot is one colour: what it is as a smaller frame.
    struct Scale {
        std::uint32_t kx = 1, ky = 1;
        std::uint32_t width = 0, height = 0; // the smaller frame's
        std::uint64_t differing = 0, total = 0;
    };
    std::optional<Scale> scale;
    // The scaled frame is right or nearly (wrong in at most a tenth): it is
    // said first, and no mistake was searched for at the shot's own size.
    bool scale_first = false;
    // Rows (or columns) that repeat 2 or 3 times, say: a frame stretched by
    // a scale that is not whole, from `from` to `to` rows.
    struct Stretch {
        bool rows = true;
        std::uint32_t from = 0, to = 0;
        std::uint32_t shortest = 0, longest = 0; // the repeats
    };
    std::optional<Stretch> stretch;
    std::uint64_t too_many_colours = 0; // the shot's colours, when far more than a palette's
};

// bakediff -p: a dump of the DAC against the palette.
struct PaletteResult {
    PaletteCheck check;
    std::vector<FaultVariant> diagnoses; // palette faults whose DAC holds the dump
};

struct Verdict {
    Status status = Status::identical;
    std::string error;                   // trouble: what went wrong
    View view;                           // the frame's size and reduced position
    std::uint32_t kx = 1, ky = 1;        // the shot is the view scaled kx x ky
    bool colour = false;                 // compared by colour
    Scaling scaling = Scaling::rounding; // colour shots
    std::uint64_t differing = 0;
    std::uint64_t total = 0;
    FirstDifference first;            // when differing > 0
    std::vector<Diagnosis> diagnoses; // named ones in table order, or one unknown
    std::optional<Breakdown> breakdown;
    Hints hints;
    std::optional<PaletteResult> palette;
    Bytes differs; // one byte a view pixel: 1 where the shot differs
    std::uint32_t shot_width() const { return view.width * kx; }
    std::uint32_t shot_height() const { return view.height * ky; }
    bool unexplained() const { return diagnoses.size() == 1 && diagnoses[0].unknown(); }
};

Verdict trouble_verdict(std::string error);

} // namespace diagonal
