// bakediff's report: the verdict as lines of text. The other writers take
// the same lines where they show the report's words.
#pragma once

#include "judge/verdict.hpp"

#include <string>
#include <vector>

namespace diagonal {

// One line of the report after the first.
struct ReportLine {
    enum class Kind {
        colours,          // how a colour shot's colours were scaled
        first_difference, // label "first difference at", text "view pixel (u, v): ..."
        diagnosis,        // label: the fault's name (or "unknown"), text: what it does wrong
        detail            // the breakdown, the blocks, the hints, the palette dump
    };
    Kind kind = Kind::detail;
    std::string label;
    std::string text;
    // The line as the report prints it, without the newline.
    std::string line() const;
};

// "SHOT: 320 x 200 at (X, Y): identical" or "...: N of M pixels differ", or
// for trouble "SHOT: MESSAGE"; without the newline.
std::string headline(const std::string& shot_name, const Verdict& v);

// Every line after the headline, in the report's order.
std::vector<ReportLine> report_lines(const Verdict& v);

// The whole report, every line ending in "\n" (without the diff picture's).
std::string report_text(const std::string& shot_name, const Verdict& v);

// What a diagnosis says after its name: what the renderer does wrong (total
// and view: the verdict's, for an unknown one's nearest fault or spread).
std::string diagnosis_text(const Diagnosis& d, std::uint64_t total, const View& view);

// "#RRGGBB"
std::string hex_colour(std::uint32_t rgb);

} // namespace diagonal
