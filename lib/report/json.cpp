/*
 * Turns a verdict or a whole suite run into a JSON document. Small helpers each return a finished
 * piece of JSON text, and an Object joins such pieces in the order they are added, so a nested
 * value must be complete before it is handed over. Both entry points share add_verdict, which
 * writes into an Object its caller has already begun and leaves open. A member that does not apply
 * is mostly left out rather than written as null, so a reader must test for its presence.
 */
#include "report/json.hpp"

#include "report/json_text.hpp"
#include "report/tap.hpp"
#include "report/text.hpp"

#include <cstdio>
#include <initializer_list>

namespace diagonal {

namespace {

using json::array;
using json::boolean;
using json::num;
using json::Object;
using json::pair;
using json::str;

// Overloads the two-number pair brought in above, so that a position and a plain size take the
// same [x, y] form.
std::string pair(const Position& p) {
    return pair(p.x, p.y);
}

// Takes a colour packed as 0xRRGGBB and gives its three channels in decimal: 0xFF8000 becomes
// [255, 128, 0].
std::string rgb(std::uint32_t key) {
    return "[" + num(key >> 16 & 255) + ", " + num(key >> 8 & 255) + ", " + num(key & 255) + "]";
}

// A bare pointer lets one helper serve the arrays of 4 and of 16 counts; n must not exceed the
// length of the array.
std::string counts(const std::uint64_t* values, std::size_t n) {
    std::vector<std::string> items;
    for (std::size_t k = 0; k < n; ++k) {
        items.push_back(num(values[k]));
    }
    return array(items);
}

const char* status_name(Status s) {
    switch (s) {
    case Status::identical:
        return "identical";
    case Status::different:
        return "different";
    case Status::trouble:
        return "trouble";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so that a
    // compiler can warn when an enumerator is added and not named here.
    return "";
}

const char* shown_name(Shown s) {
    switch (s) {
    case Shown::index:
        return "index";
    case Shown::colour:
        return "colour";
    case Shown::mixed_block:
        return "mixed_block";
    }
    return "";
}

std::size_t variant_number(const Fault& fault, const Variant* variant) {
    return static_cast<std::size_t>(variant - fault.variants.data());
}

// A named fault's row and variant, with its parameter.
void add_fault(Object& o, const Fault& fault, const Variant& variant) {
    o.add("fault", str(fault.name));
    o.add("variant", num(variant_number(fault, &variant)));
    // The parameter's name is itself the JSON key, so the member's name differs from fault to
    // fault, and a fault without a parameter has no such member.
    if (fault.parameter != nullptr) {
        o.add(fault.parameter, num(variant.value));
    }
}

// One cause as an object. An unknown cause may carry the nearest fault or the spread of the
// differing pixels, a named one its row and variant. The pointers come in pairs: a fault that is
// set needs its variant set too, as both are dereferenced here.
std::string diagnosis(const Diagnosis& d, const Verdict& v) {
    Object o;
    if (d.unknown()) {
        o.add("fault", str("unknown"));
        // Written only when it is false, so a missing member means that a search was made.
        if (!d.searched) {
            o.add("searched", boolean(false));
        }
        if (d.nearest != nullptr) {
            o.add("nearest_fault", str(d.nearest->name));
            o.add("nearest_variant", num(variant_number(*d.nearest, d.nearest_variant)));
            o.add("nearest_differing", num(d.nearest_differing));
        }
        if (d.spread) {
            const Spread& s = *d.spread;
            o.add("spread", Object()
                                .add("left", num(s.left))
                                .add("right", num(s.right))
                                .add("top", num(s.top))
                                .add("bottom", num(s.bottom))
                                .add("x_wrap", num(s.x_wrap))
                                .add("y_wrap", num(s.y_wrap))
                                .add("past_wraps", boolean(s.past_wraps))
                                .close());
        }
    } else {
        add_fault(o, *d.fault, *d.variant);
    }
    if (d.scroll) {
        const Scroll& s = *d.scroll;
        o.add("dx", num(s.dx)).add("dy", num(s.dy)).add("to", pair(s.at));
        o.add("positions", num(s.count)).add("nearest", boolean(s.nearest()));
    }
    // The sentence for people comes last and is made by the text report's own function, so that
    // both reports word a cause alike.
    return o.add("text", str(diagnosis_text(d, v.total, v.view))).close();
}

std::string first_difference(const Verdict& v) {
    const FirstDifference& f = v.first;
    Object o;
    o.add("view_pixel", pair(f.u, f.v)).add("map_pixel", pair(f.map_pixel));
    o.add("cell", pair(f.cell)).add("tile", num(f.tile)).add("tile_pixel", pair(f.tile_pixel));
    o.add("expected_index", num(f.expected_index));
    o.add("expected_colour", rgb(f.expected_colour));
    o.add("shown", str(shown_name(f.shown)));
    // An index is given for an indexed shot, or for a colour that has a palette entry. A mixed
    // block has no single index, and -1 marks a colour outside the palette, so both leave the
    // member out.
    if (f.shown == Shown::index || (f.shown == Shown::colour && f.shown_index >= 0)) {
        o.add("shown_index", num(f.shown_index));
    }
    if (f.shown == Shown::colour) {
        o.add("shown_colour", rgb(f.shown_colour));
    }
    return o.close();
}

std::string breakdown(const Verdict& v, const Breakdown& b) {
    Object o;
    o.add("by_screen_plane", counts(b.planes, 4));
    o.add("by_tile_column", counts(b.columns, 16));
    o.add("by_tile_row", counts(b.rows, 16));
    // An absent colour_map means that the indices do not map one to one value each; an empty array
    // means that they do but none has moved.
    if (b.mapped) {
        std::vector<std::string> moves;
        for (const ColourMove& m : b.moves) {
            Object move;
            move.add("index", num(m.index));
            // The same field holds a packed colour or an index, and only the verdict's kind of
            // comparison tells which.
            if (v.colour) {
                move.add("shown_colour", rgb(m.shown));
            } else {
                move.add("shown_index", num(m.shown));
            }
            moves.push_back(move.close());
        }
        o.add("colour_map", array(moves));
    }
    std::vector<std::string> bands;
    for (const RowBand& band : b.bands) {
        bands.push_back(Object()
                            .add("first", num(band.first))
                            .add("last", num(band.last))
                            .add("at", pair(band.at))
                            .close());
    }
    return o.add("row_bands", array(bands)).close();
}

// With nothing to report no member is added, and close gives an empty object, so the hints member
// can be written without a test.
std::string hints(const Hints& h) {
    Object o;
    if (h.mixed_blocks > 0) {
        o.add("mixed_blocks", num(h.mixed_blocks));
    }
    if (h.scale) {
        const Hints::Scale& s = *h.scale;
        o.add("scale", Object()
                           .add("block", pair(s.kx, s.ky))
                           .add("size", pair(s.width, s.height))
                           .add("differing", num(s.differing))
                           .add("pixels", num(s.total))
                           .close());
    }
    if (h.too_many_colours > 0) {
        o.add("too_many_colours", num(h.too_many_colours));
    }
    return o.close();
}

// Reads exactly three bytes from c. Each byte is promoted to int on its way to text, so 63 is
// written as the number 63 and not as a character.
std::string triple(const std::uint8_t* c) {
    return "[" + num(c[0]) + ", " + num(c[1]) + ", " + num(c[2]) + "]";
}

std::string palette(const PaletteResult& p) {
    const PaletteCheck& c = p.check;
    Object o;
    o.add("differing", num(c.differing));
    // The first entry and its two colours mean something only when an entry differs.
    if (c.differing > 0) {
        o.add("first_entry", num(c.first))
            .add("got", triple(c.got))
            .add("expected", triple(c.want));
        o.add("too_wide", boolean(c.too_wide));
    }
    std::vector<std::string> diagnoses;
    for (const FaultVariant& d : p.diagnoses) {
        Object one;
        add_fault(one, *d.fault, *d.variant);
        diagnoses.push_back(one.add("text", str(d.variant->wrong)).close());
    }
    return o.add("diagnoses", array(diagnoses)).close();
}

// The verdict's members, for bakediff's document and each case of a suite's.
void add_verdict(Object& o, const std::string& shot_name, const Verdict& v) {
    o.add("status", str(status_name(v.status)));
    if (!shot_name.empty()) {
        o.add("shot", str(shot_name));
    }
    // A verdict in trouble has no comparison to describe, so it ends after the error; the caller
    // can still add members of its own.
    if (v.status == Status::trouble) {
        o.add("error", str(v.error));
        return;
    }
    o.add("differing", num(v.differing)).add("pixels", num(v.total));
    o.add("position", pair(v.view.at)).add("size", pair(v.view.width, v.view.height));
    o.add("shot_size", pair(v.shot_width(), v.shot_height())).add("block", pair(v.kx, v.ky));
    o.add("compared_by", str(v.colour ? "colour" : "index"));
    if (v.colour) {
        o.add("scaling", str(scaling_name(v.scaling)));
    }
    // Declared outside the test so that diagnoses is written even for an identical shot, then as
    // an empty array.
    std::vector<std::string> diagnoses;
    if (v.differing > 0) {
        o.add("first_difference", first_difference(v));
        for (const Diagnosis& d : v.diagnoses) {
            diagnoses.push_back(diagnosis(d, v));
        }
    }
    o.add("diagnoses", array(diagnoses));
    if (v.breakdown) {
        o.add("breakdown", breakdown(v, *v.breakdown));
    }
    o.add("hints", hints(v.hints));
    if (v.palette) {
        o.add("palette", palette(*v.palette));
    }
}

const char* case_status_name(CaseStatus s) {
    switch (s) {
    case CaseStatus::pass:
        return "pass";
    case CaseStatus::fail:
        return "fail";
    case CaseStatus::trouble:
        return "trouble";
    }
    return "";
}

std::string properties(const CaseProperties& p) {
    return Object()
        .add("x_mod_4", num(p.x_mod_4))
        .add("y_on_tile_row", boolean(p.y_on_tile_row))
        .add("crosses_x_wrap", boolean(p.crosses_x))
        .add("crosses_y_wrap", boolean(p.crosses_y))
        .add("wraps_smaller", boolean(p.wraps_smaller))
        .add("map_smaller", boolean(p.map_smaller))
        .add("fewer_tiles", boolean(p.fewer_tiles))
        .close();
}

// Gives a number's text, which goes into the document unquoted. Three decimals are fixed here
// because std::to_string would write six: 0.1234 becomes 0.123.
std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

} // namespace

std::string verdict_json(const std::string& shot_name, const Verdict& v,
                         const std::string& diff_picture) {
    Object o;
    o.add("version", num(verdict_json_version));
    add_verdict(o, shot_name, v);
    if (!diff_picture.empty()) {
        o.add("diff_picture", str(diff_picture));
    }
    return o.close() + "\n";
}

std::string suite_json(const SuiteRun& run, const std::vector<std::string>& patterns) {
    Object o;
    o.add("version", num(suite_json_version)).add("table", num(suite_version));
    o.add("size", pair(run.width, run.height)).add("form", str(form_name(run.form)));
    std::vector<std::string> cases;
    for (const CaseResult& r : run.results) {
        Object c;
        c.add("number", num(r.number)).add("name", str(case_name(r))).add("set", str(r.set));
        c.add("position", pair(r.given)).add("reduced", pair(r.at));
        // Zero stands for a case that belongs to no pair.
        if (r.pair != 0) {
            c.add("pair", num(r.pair));
        }
        c.add("properties", properties(r.properties));
        c.add("result", str(case_status_name(r.status())));
        c.add("seconds", seconds(r.seconds));
        if (r.status() == CaseStatus::trouble) {
            c.add("stderr", str(r.stderr_line));
        }
        // The nested verdict has neither a version nor a diff picture: those belong to the
        // document that verdict_json makes.
        Object verdict;
        add_verdict(verdict, r.shot_name, r.verdict);
        c.add("verdict", verdict.close());
        cases.push_back(c.close());
    }
    // Joined by hand instead of with array, to put each case on a line of its own; a run without
    // cases still gives a valid empty array.
    std::string list = "[";
    for (std::size_t k = 0; k < cases.size(); ++k) {
        list += (k == 0 ? "\n  " : ",\n  ") + cases[k];
    }
    o.add("cases", list + "\n]");
    std::vector<std::string> lines;
    for (const std::string& p : patterns) {
        lines.push_back(str(p));
    }
    o.add("pattern", array(lines));
    // These counts go by the plain status and not by the baseline mark, so an expected failure is
    // still counted as failed.
    o.add("counts", Object()
                        .add("cases", num(run.results.size()))
                        .add("passed", num(count_cases(run, CaseStatus::pass)))
                        .add("failed", num(count_cases(run, CaseStatus::fail)))
                        .add("trouble", num(count_cases(run, CaseStatus::trouble)))
                        .close());
    return o.close() + "\n";
}

} // namespace diagonal
