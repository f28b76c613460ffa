/*
 * Puts the verdict of a comparison into words. report_lines is the centre: it lists what there is
 * to say as lines of a kind, a label and a text, taking the add_ helpers in a fixed order for
 * breakdown, hints and palette. report_text sets the headline on top and joins each line through
 * ReportLine::line. The TAP writer takes the same lines but sorts them by kind and makes keys of
 * their labels, so a changed label or kind changes its output too. A verdict in trouble has a
 * headline and no lines.
 */
#include "report/text.hpp"

#include <cstdio>

namespace diagonal {

namespace {

// "(x, y)"
std::string pair_text(std::int64_t x, std::int64_t y) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

std::string pair_text(const Position& p) {
    return pair_text(p.x, p.y);
}

// Each number is led by a blank. Callers cut the first one with substr(1), which throws on an
// empty string, so n must be at least 1 for them.
std::string counts_text(const std::uint64_t* counts, int n) {
    std::string text;
    for (int k = 0; k < n; ++k) {
        text += " " + std::to_string(counts[k]);
    }
    return text;
}

std::string triple_text(const std::uint8_t* c) {
    // The longest text, "(255, 255, 255)", takes 15 characters and the closing zero, so it is
    // never cut.
    char text[20];
    std::snprintf(text, sizeof text, "(%u, %u, %u)", unsigned{c[0]}, unsigned{c[1]},
                  unsigned{c[2]});
    return text;
}

std::string first_difference_text(const Verdict& v) {
    const FirstDifference& f = v.first;
    std::string text = "view pixel " + pair_text(f.u, f.v) + ": expected index " +
                       std::to_string(f.expected_index);
    // A block of several colours has no one value to set against the expected one, so only the
    // expected side is named, with its colour if the shot is in colours.
    if (f.shown == Shown::mixed_block) {
        text += v.colour ? " (" + hex_colour(f.expected_colour) + ")" : "";
        text += ", got a block that is not one colour";
    } else if (f.shown == Shown::colour) {
        text += " (" + hex_colour(f.expected_colour) + "), got " + hex_colour(f.shown_colour);
        // A negative index says that the colour is in no palette entry.
        text += f.shown_index < 0 ? std::string(", no palette colour")
                                  : " (index " + std::to_string(f.shown_index) + ")";
    } else {
        text += ", got index " + std::to_string(f.shown_index);
    }
    return text + "; map pixel " + pair_text(f.map_pixel) + ", cell " + pair_text(f.cell) +
           ", tile " + std::to_string(f.tile) + ", tile pixel " + pair_text(f.tile_pixel);
}

} // namespace

std::string diagnosis_text(const Diagnosis& d, std::uint64_t total, const View& view) {
    // The order of the tests matters: a scroll is told by its own field, a known mistake by its
    // variant, and d.variant is followed only once unknown() has ruled itself out. What comes
    // after explains why nothing was named.
    if (d.scroll) {
        const Scroll& s = *d.scroll;
        std::string text = "is scrolled by dx = " + std::to_string(s.dx) +
                           ", dy = " + std::to_string(s.dy) + ", to " + pair_text(s.at);
        if (s.nearest()) {
            text += "; " + std::to_string(s.count) +
                    " positions show this same frame (the diagonal stripes repeat), this is the "
                    "nearest";
        }
        return text;
    }
    if (!d.unknown()) {
        return d.variant->wrong;
    }
    // "The hint above" relies on report_lines, which puts the scale hint ahead of the diagnoses
    // when scale_first is set.
    if (!d.searched) {
        return "no mistake was looked for: the shot is a frame scaled by whole numbers (the hint "
               "above)";
    }
    std::string text = "the frame is not that of any renderer mistake known to bakediff";
    if (d.nearest != nullptr) {
        text += std::string("; nearest is ") + d.nearest->name +
                ", whose frame differs from this one in " + std::to_string(d.nearest_differing) +
                " of " + std::to_string(total) + " pixels";
    }
    if (d.spread) {
        const Spread& s = *d.spread;
        const std::string column = "view column " + std::to_string(s.x_wrap) + ", the x wrap";
        const std::string row = "view row " + std::to_string(s.y_wrap) + ", the y wrap";
        text += "; none is near: the differences are ";
        // left and top are the edges of the box around the differences. With the x wrap at column
        // 176 and left at 180, the whole box lies past the wrap. A wrap at 0 is passed over, as
        // every column is at or right of 0 and the sentence would say nothing.
        if (s.past_wraps && s.x_wrap > 0 && s.left >= s.x_wrap) {
            text += "all at or right of " + column;
        } else if (s.past_wraps && s.y_wrap > 0 && s.top >= s.y_wrap) {
            text += "all at or below " + row;
        } else if (s.past_wraps) {
            // Here the differences lie past one wrap or the other, but neither alone takes in the
            // whole box, as when they form an L along the right and the bottom of the view.
            text += "all at or right of " + column + ", or at or below " + row;
        } else if (s.left == 0 && s.top == 0 && s.right + 1 == view.width &&
                   s.bottom + 1 == view.height) {
            // right and bottom are inclusive, hence the + 1 in the test: in a view 320 wide the
            // last column is 319.
            text += "all over the view";
        } else {
            text += "in view columns " + std::to_string(s.left) + " to " + std::to_string(s.right) +
                    " and rows " + std::to_string(s.top) + " to " + std::to_string(s.bottom);
        }
    }
    return text;
}

namespace {

void add_breakdown(const Verdict& v, const Breakdown& b, std::vector<ReportLine>& lines) {
    using Kind = ReportLine::Kind;
    // counts_text reads as many counts as it is told to, so 4 and 16 have to match the arrays of
    // Breakdown.
    lines.push_back({Kind::detail, "by screen plane", counts_text(b.planes, 4).substr(1)});
    lines.push_back({Kind::detail, "by tile column", counts_text(b.columns, 16).substr(1)});
    lines.push_back({Kind::detail, "by tile row", counts_text(b.rows, 16).substr(1)});
    if (b.mapped) {
        std::string text = "the pixels are right, the colours are mapped (look at the palette):";
        // Names four moves at most and counts the rest: seven moves print four and " and 3 more".
        for (std::size_t k = 0; k < b.moves.size() && k < 4; ++k) {
            const ColourMove& m = b.moves[k];
            // m.shown is a colour or a palette index, depending on v.colour, and is printed to
            // match.
            text += (k == 0 ? " " : ", ") + std::to_string(m.index) + " -> " +
                    (v.colour ? hex_colour(m.shown) : std::to_string(m.shown));
        }
        if (b.moves.size() > 4) {
            text += " and " + std::to_string(b.moves.size() - 4) + " more";
        }
        lines.push_back({Kind::detail, "colour map", text});
    }
    // Each band is a line of its own under the same label, which is why a writer that makes keys
    // of labels has to number them.
    for (const RowBand& band : b.bands) {
        lines.push_back({Kind::detail, "rows",
                         "view rows " + std::to_string(band.first) + "-" +
                             std::to_string(band.last) + " show the sound frame at " +
                             pair_text(band.at)});
    }
}

// The counts are the hint's own, those of a comparison at the suggested scale, and not the
// differing and total of the verdict.
ReportLine scale_line(const Hints::Scale& s) {
    const std::string k = std::to_string(s.kx) + " x " + std::to_string(s.ky);
    return {ReportLine::Kind::detail, "hint",
            "every " + k + " block is one colour: a " + std::to_string(s.width) + " x " +
                std::to_string(s.height) + " frame scaled " + k + "? bakediff -s " +
                std::to_string(s.width) + "x" + std::to_string(s.height) + " ... says " +
                (s.differing == 0 ? std::string("identical")
                                  : std::to_string(s.differing) + " of " + std::to_string(s.total) +
                                        " pixels differ")};
}

void add_hints(const Verdict& v, std::vector<ReportLine>& lines) {
    using Kind = ReportLine::Kind;
    const Hints& h = v.hints;
    if (h.mixed_blocks > 0) {
        lines.push_back({Kind::detail, "blocks",
                         std::to_string(h.mixed_blocks) + " of " + std::to_string(v.total) + " " +
                             std::to_string(v.kx) + " x " + std::to_string(v.ky) +
                             " blocks are not one colour"});
    }
    if (h.stretch) {
        const Hints::Stretch& s = *h.stretch;
        const std::string what = s.rows ? "rows" : "columns";
        char ratio[32];
        // The cast keeps the division from being one of integers: 200 rows stretched to 240 give
        // 1.2 and not 1. Three significant digits are printed, so 240 to 400 reads 1.67.
        std::snprintf(ratio, sizeof ratio, "%.3g", static_cast<double>(s.to) / s.from);
        lines.push_back({Kind::detail, "hint",
                         what + " repeat " + std::to_string(s.shortest) + " or " +
                             std::to_string(s.longest) + " times: " + std::to_string(s.from) + " " +
                             what + " stretched to " + std::to_string(s.to) + ", " + ratio +
                             " times, which is not a whole scale: capture the frame unscaled or "
                             "scaled by a whole number"});
    }
    // Said first instead when it made the search needless.
    if (h.scale && !h.scale_first) {
        lines.push_back(scale_line(*h.scale));
    }
    if (h.too_many_colours > 0) {
        lines.push_back({Kind::detail, "hint",
                         "the shot shows " + std::to_string(h.too_many_colours) +
                             " colours, the palette at most 256: a filtered, smoothed or "
                             "resized picture cannot be judged pixel by pixel"});
    }
}

void add_palette(const PaletteResult& p, std::vector<ReportLine>& lines) {
    using Kind = ReportLine::Kind;
    const PaletteCheck& c = p.check;
    // An equal palette still gets its line, and returns before the first differing entry is read,
    // as there is none.
    if (c.differing == 0) {
        lines.push_back({Kind::detail, "palette", "identical"});
        return;
    }
    std::string text = std::to_string(c.differing) + " of 256 entries differ; first: entry " +
                       std::to_string(c.first) + " is " + triple_text(c.got) + ", expected " +
                       triple_text(c.want);
    if (c.too_wide) {
        text += "; components above 63, which a 6-bit DAC cannot hold";
    }
    lines.push_back({Kind::detail, "palette", text});
    // These carry the same kind as the frame's diagnoses, so the TAP writer files them in the same
    // mapping.
    for (const FaultVariant& d : p.diagnoses) {
        lines.push_back({Kind::diagnosis, d.fault->name, d.variant->wrong});
    }
}

} // namespace

std::string ReportLine::line() const {
    switch (kind) {
    // No colon here, as the label ends in "at" and the text goes on from it: "first difference at
    // view pixel (0, 0): ...".
    case Kind::first_difference:
        return label + " " + text;
    case Kind::diagnosis:
        return "diagnosis: " + label + ": " + text;
    case Kind::colours:
    case Kind::detail:
        break;
    }
    return label + ": " + text;
}

std::string hex_colour(std::uint32_t rgb) {
    // "#", six digits and the closing zero fill the eight bytes exactly. The mask drops the bits
    // above 24, which would otherwise print as further digits and be cut off at the end.
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
    return text;
}

std::string headline(const std::string& shot_name, const Verdict& v) {
    if (v.status == Status::trouble) {
        return shot_name + ": " + v.error;
    }
    std::string size = std::to_string(v.view.width) + " x " + std::to_string(v.view.height);
    // The product is above 1 also when only one axis is scaled, as with 1 x 2. The size of the
    // shot then comes first and that of the view after "from".
    if (v.kx * v.ky > 1) {
        size = std::to_string(v.shot_width()) + " x " + std::to_string(v.shot_height()) +
               " scaled " + std::to_string(v.kx) + " x " + std::to_string(v.ky) + " from " + size;
    }
    return shot_name + ": " + size + " at " + pair_text(v.view.at) + ": " +
           (v.differing == 0 ? std::string("identical")
                             : std::to_string(v.differing) + " of " + std::to_string(v.total) +
                                   " pixels differ");
}

std::vector<ReportLine> report_lines(const Verdict& v) {
    using Kind = ReportLine::Kind;
    std::vector<ReportLine> lines;
    // The reason for the trouble is in the headline, and there is no comparison to describe.
    if (v.status == Status::trouble) {
        return lines;
    }
    if (v.colour) {
        lines.push_back({Kind::colours, "colours",
                         v.scaling == Scaling::unscaled
                             ? "not scaled: the 6-bit components are shown as they are"
                             : std::string("scaled by ") + scaling_name(v.scaling)});
    }
    // Has to stand ahead of the diagnoses, since diagnosis_text may point back to it; add_hints
    // then leaves it out, so it is not said twice.
    if (v.hints.scale_first && v.hints.scale) {
        lines.push_back(scale_line(*v.hints.scale));
    }
    if (v.differing > 0) {
        lines.push_back({Kind::first_difference, "first difference at", first_difference_text(v)});
        for (const Diagnosis& d : v.diagnoses) {
            lines.push_back({Kind::diagnosis, d.name(), diagnosis_text(d, v.total, v.view)});
        }
        if (v.breakdown) {
            add_breakdown(v, *v.breakdown, lines);
        }
    }
    // Hints and palette are outside the test for differences, so a frame whose pixels are
    // identical can still be reported with a wrong palette.
    add_hints(v, lines);
    if (v.palette) {
        add_palette(*v.palette, lines);
    }
    return lines;
}

std::string report_text(const std::string& shot_name, const Verdict& v) {
    std::string text = headline(shot_name, v) + "\n";
    for (const ReportLine& line : report_lines(v)) {
        text += line.line() + "\n";
    }
    return text;
}

} // namespace diagonal
