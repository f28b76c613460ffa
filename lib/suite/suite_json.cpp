/*
 * Reads a suite's JSON document back into a SuiteRun, and joins several such runs into one that
 * covers the whole case table. The reading goes from the document's head to each case, then to the
 * case's verdict and its diagnoses, through small readers that throw on a missing or mistyped
 * member. Those exceptions end in read_suite_json, which turns them into one message with the
 * document's name. The merge then takes the runs with the table numbers read beside them, checks
 * that they fit together, and moves their cases into the result.
 */
#include "suite/suite_json.hpp"

#include "frame/faults.hpp"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace diagonal {

namespace {

using nlohmann::json;

// What is wrong with the document, for the message.
struct Bad : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns a reference into o, so the parsed document must outlive what is returned. The check
// comes before at(), so that an absent key is reported as Bad with its name and not as json's own
// exception.
const json& member(const json& o, const char* key) {
    if (!o.is_object() || !o.contains(key)) {
        throw Bad(std::string("no \"") + key + "\"");
    }
    return o.at(key);
}

// T is the caller's choice of field type. A number written as 3.0 is refused: the parser holds it
// as floating point, not as an integer.
template <typename T>
T number(const json& o, const char* key) {
    const json& v = member(o, key);
    if (!v.is_number_integer()) {
        throw Bad(std::string("\"") + key + "\" is not a whole number");
    }
    return v.get<T>();
}

std::string text(const json& o, const char* key) {
    const json& v = member(o, key);
    if (!v.is_string()) {
        throw Bad(std::string("\"") + key + "\" is not a string");
    }
    return v.get<std::string>();
}

bool flag(const json& o, const char* key) {
    const json& v = member(o, key);
    if (!v.is_boolean()) {
        throw Bad(std::string("\"") + key + "\" is not true or false");
    }
    return v.get<bool>();
}

// Serves for coordinates and also for sizes and blocks, where x is the width and y the height. The
// length is tested before the elements are looked at.
Position position(const json& o, const char* key) {
    const json& v = member(o, key);
    if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_number_integer()) {
        throw Bad(std::string("\"") + key + "\" is not a pair of whole numbers");
    }
    return {v[0].get<std::int64_t>(), v[1].get<std::int64_t>()};
}

// Packs the three parts with the first in the highest byte: [1, 2, 3] grows from 1 to 0x0102 to
// 0x010203. A string among the parts throws json's exception, not Bad.
std::uint32_t rgb(const json& o, const char* key) {
    const json& v = member(o, key);
    if (!v.is_array() || v.size() != 3) {
        throw Bad(std::string("\"") + key + "\" is not a colour");
    }
    std::uint32_t c = 0;
    for (const json& part : v) {
        c = c << 8 | (part.get<std::uint32_t>() & 255);
    }
    return c;
}

// N comes from the array passed in, so the list in the document must be as long as the field it
// fills; changing the size of such a field changes which documents are accepted.
template <std::size_t N>
void counts(const json& o, const char* key, std::uint64_t (&into)[N]) {
    const json& v = member(o, key);
    if (!v.is_array() || v.size() != N) {
        throw Bad(std::string("\"") + key + "\" has not " + std::to_string(N) + " counts");
    }
    for (std::size_t k = 0; k < N; ++k) {
        into[k] = v[k].get<std::uint64_t>();
    }
}

// Callers keep the address of the result in a Diagnosis, so the fault table must outlive every
// diagnosis read.
const Fault& fault_named(const std::string& name) {
    for (const Fault& f : fault_table()) {
        if (name == f.name) {
            return f;
        }
    }
    throw Bad("no fault is called \"" + name + "\"");
}

// A negative index is caught here too: -1 read as std::size_t becomes the largest value, which is
// beyond any list of variants.
const Variant& variant_of(const Fault& f, std::size_t k) {
    if (k >= f.variants.size()) {
        throw Bad(std::string("fault ") + f.name + " has no variant " + std::to_string(k));
    }
    return f.variants[k];
}

Status status_named(const std::string& s) {
    if (s == "identical") {
        return Status::identical;
    }
    if (s == "different") {
        return Status::different;
    }
    if (s == "trouble") {
        return Status::trouble;
    }
    throw Bad("status \"" + s + "\" is none of identical, different and trouble");
}

// The name "unknown" leaves d.fault and d.variant unset and may bring the nearest fault and the
// spread instead; another name must be in the fault table and needs a variant with it.
Diagnosis diagnosis(const json& o) {
    Diagnosis d;
    const std::string name = text(o, "fault");
    if (name == "unknown") {
        if (o.contains("nearest_fault")) {
            d.nearest = &fault_named(text(o, "nearest_fault"));
            d.nearest_variant = &variant_of(*d.nearest, number<std::size_t>(o, "nearest_variant"));
            d.nearest_differing = number<std::uint64_t>(o, "nearest_differing");
        }
        if (o.contains("spread")) {
            const json& s = o.at("spread");
            d.spread = Spread{number<std::uint32_t>(s, "left"),
                              number<std::uint32_t>(s, "right"),
                              number<std::uint32_t>(s, "top"),
                              number<std::uint32_t>(s, "bottom"),
                              number<std::uint32_t>(s, "x_wrap"),
                              number<std::uint32_t>(s, "y_wrap"),
                              flag(s, "past_wraps")};
        }
        // A document without the member counts as searched; only an explicit false says that the
        // search was left out.
        d.searched = !o.contains("searched") || flag(o, "searched");
    } else {
        d.fault = &fault_named(name);
        d.variant = &variant_of(*d.fault, number<std::size_t>(o, "variant"));
    }
    // The presence of dx decides for the whole scroll: once it is there, dy, to and positions must
    // be there as well.
    if (o.contains("dx")) {
        d.scroll = Scroll{number<std::int64_t>(o, "dx"), number<std::int64_t>(o, "dy"),
                          position(o, "to"), number<std::uint64_t>(o, "positions")};
    }
    return d;
}

// The shot's name stands inside the verdict in the document but belongs to the case here, hence
// the second way out through shot_name.
Verdict verdict(const json& o, std::string& shot_name) {
    Verdict v;
    v.status = status_named(text(o, "status"));
    shot_name = o.contains("shot") ? text(o, "shot") : "";
    // A case in trouble has nothing compared, so only its error is read and the fields below keep
    // their defaults. The shot's name is taken before this, so it is kept even then.
    if (v.status == Status::trouble) {
        v.error = text(o, "error");
        return v;
    }
    v.differing = number<std::uint64_t>(o, "differing");
    v.total = number<std::uint64_t>(o, "pixels");
    v.view.at = position(o, "position");
    const Position size = position(o, "size");
    const Position block = position(o, "block");
    v.view.width = static_cast<std::uint32_t>(size.x);
    v.view.height = static_cast<std::uint32_t>(size.y);
    v.kx = static_cast<std::uint32_t>(block.x);
    v.ky = static_cast<std::uint32_t>(block.y);
    v.colour = text(o, "compared_by") == "colour";
    if (v.colour) {
        const std::string name = text(o, "scaling");
        bool found = false;
        // Only the scalings listed here can be read back; a new one must be added to the list, or
        // documents that name it are refused.
        for (const Scaling s : {Scaling::rounding, Scaling::shifting, Scaling::times_4,
                                Scaling::truncating, Scaling::rgb565, Scaling::unscaled}) {
            if (name == scaling_name(s)) {
                v.scaling = s;
                found = true;
            }
        }
        if (!found) {
            throw Bad("no scaling is called \"" + name + "\"");
        }
    }
    // With no differing pixel the member is not asked for, and v.first stays as it was made.
    if (v.differing > 0) {
        const json& f = member(o, "first_difference");
        const Position pixel = position(f, "view_pixel");
        FirstDifference& d = v.first;
        d.u = static_cast<std::uint32_t>(pixel.x);
        d.v = static_cast<std::uint32_t>(pixel.y);
        d.map_pixel = position(f, "map_pixel");
        d.cell = position(f, "cell");
        d.tile = number<int>(f, "tile");
        d.tile_pixel = position(f, "tile_pixel");
        d.expected_index = number<int>(f, "expected_index");
        d.expected_colour = rgb(f, "expected_colour");
        const std::string shown = text(f, "shown");
        // A word other than "colour" and "mixed_block" is taken as an index; shown_index is -1
        // when the document gives none.
        d.shown = shown == "colour"        ? Shown::colour
                  : shown == "mixed_block" ? Shown::mixed_block
                                           : Shown::index;
        d.shown_index = f.contains("shown_index") ? number<int>(f, "shown_index") : -1;
        if (d.shown == Shown::colour) {
            d.shown_colour = rgb(f, "shown_colour");
        }
    }
    for (const json& d : member(o, "diagnoses")) {
        v.diagnoses.push_back(diagnosis(d));
    }
    if (o.contains("breakdown")) {
        const json& b = o.at("breakdown");
        Breakdown& into = v.breakdown.emplace();
        counts(b, "by_screen_plane", into.planes);
        counts(b, "by_tile_column", into.columns);
        counts(b, "by_tile_row", into.rows);
        // The flag is set by the member being there, so an empty colour map remains distinct from
        // none. The second number of a move is a packed colour or an index depending on v.colour,
        // which must therefore be read earlier.
        if (b.contains("colour_map")) {
            into.mapped = true;
            for (const json& m : b.at("colour_map")) {
                into.moves.push_back(
                    {number<int>(m, "index"),
                     v.colour ? rgb(m, "shown_colour") : number<std::uint32_t>(m, "shown_index")});
            }
        }
        for (const json& band : member(b, "row_bands")) {
            into.bands.push_back({number<std::uint32_t>(band, "first"),
                                  number<std::uint32_t>(band, "last"), position(band, "at")});
        }
    }
    const json& h = member(o, "hints");
    v.hints.mixed_blocks =
        h.contains("mixed_blocks") ? number<std::uint64_t>(h, "mixed_blocks") : 0;
    // This has to follow the diagnoses: scale_first is not a member of the document but is worked
    // out from them, and one diagnosis with searched false is enough to set it.
    if (h.contains("scale")) {
        const json& s = h.at("scale");
        const Position k = position(s, "block");
        const Position wh = position(s, "size");
        v.hints.scale =
            Hints::Scale{static_cast<std::uint32_t>(k.x),       static_cast<std::uint32_t>(k.y),
                         static_cast<std::uint32_t>(wh.x),      static_cast<std::uint32_t>(wh.y),
                         number<std::uint64_t>(s, "differing"), number<std::uint64_t>(s, "pixels")};
        // Said first exactly when it made the search needless.
        v.hints.scale_first = std::any_of(v.diagnoses.begin(), v.diagnoses.end(),
                                          [](const Diagnosis& d) { return !d.searched; });
    }
    v.hints.too_many_colours =
        h.contains("too_many_colours") ? number<std::uint64_t>(h, "too_many_colours") : 0;
    return v;
}

CaseResult case_result(const json& o) {
    CaseResult r;
    r.number = number<int>(o, "number");
    r.set = text(o, "set");
    r.given = position(o, "position");
    r.at = position(o, "reduced");
    r.pair = o.contains("pair") ? number<int>(o, "pair") : 0;
    const json& p = member(o, "properties");
    r.properties.set = r.set;
    r.properties.x_mod_4 = number<int>(p, "x_mod_4");
    r.properties.y_on_tile_row = flag(p, "y_on_tile_row");
    r.properties.crosses_x = flag(p, "crosses_x_wrap");
    r.properties.crosses_y = flag(p, "crosses_y_wrap");
    r.properties.wraps_smaller = flag(p, "wraps_smaller");
    r.properties.map_smaller = flag(p, "map_smaller");
    r.properties.fewer_tiles = flag(p, "fewer_tiles");
    // Fills in the properties that follow from the given position, so r.given must be read by now.
    add_given_properties(r.given, r.properties);
    // Not read through number(), which would refuse a fraction such as 0.25.
    const json& seconds = member(o, "seconds");
    if (!seconds.is_number()) {
        throw Bad("\"seconds\" is not a number");
    }
    r.seconds = seconds.get<double>();
    r.verdict = verdict(member(o, "verdict"), r.shot_name);
    // The document keeps the renderer's line for every case in trouble.
    if (o.contains("stderr")) {
        r.stderr_line = text(o, "stderr");
        r.renderer_ran = true;
    }
    // The result is in the document twice, as this word and through the verdict, and the two must
    // agree. The names stand in the order of the values r.status() returns, which index them.
    const char* names[] = {"pass", "fail", "trouble"};
    if (text(o, "result") != names[static_cast<int>(r.status())]) {
        throw Bad("\"result\" is not the verdict's");
    }
    return r;
}

} // namespace

// On failure it returns false with error set, while run and table may already be partly filled and
// should not be used.
bool read_suite_json(const std::string& name, const std::string& text_of, SuiteRun& run, int& table,
                     std::string& error) {
    // The case being read, counted from 1 by its place in the list and not by its "number"; 0
    // while the head is read, which leaves the case out of the message.
    int at = 0;
    try {
        const json doc = json::parse(text_of);
        if (number<int>(doc, "version") != 1) {
            throw Bad("version " + member(doc, "version").dump() + ", not 1");
        }
        table = number<int>(doc, "table");
        const Position size = position(doc, "size");
        // Checked before the casts to 32 bits below, so 0, -1 and 65536 are all refused as
        // written.
        if (size.x < 1 || size.y < 1 || size.x > 65535 || size.y > 65535) {
            throw Bad("the size is no view size");
        }
        run.width = static_cast<std::uint32_t>(size.x);
        run.height = static_cast<std::uint32_t>(size.y);
        if (!parse_form(text(doc, "form"), run.form)) {
            throw Bad("form \"" + text(doc, "form") + "\" is none of png, linear and planar");
        }
        run.results.clear();
        for (const json& c : member(doc, "cases")) {
            ++at;
            run.results.push_back(case_result(c));
        }
        return true;
    } catch (const json::exception& e) {
        error = name + ": not JSON: " + e.what();
    } catch (const Bad& e) {
        error = name + ": not a bakesuite JSON document: " +
                (at > 0 ? "case " + std::to_string(at) + ": " : std::string()) + e.what();
    }
    return false;
}

// names, shards and tables run in parallel: entry s of each belongs to the same document. The
// cases are moved out of shards, also when a later check fails, so the shards are spent after the
// call.
bool merge_suite_runs(const std::vector<std::string>& names, std::vector<SuiteRun>& shards,
                      const std::vector<int>& tables, SuiteRun& merged, std::string& error) {
    const std::size_t count = suite_cases().size();
    // For each case number, the shard it came from; names.size() is no shard's index and so means
    // not seen yet. Numbers start at 1, and slot 0 is unused.
    std::vector<std::size_t> from(count + 1, names.size());
    merged = SuiteRun{};
    for (std::size_t s = 0; s < shards.size(); ++s) {
        SuiteRun& shard = shards[s];
        if (tables[s] != suite_version) {
            error = names[s] + " is of case table " + std::to_string(tables[s]) + ", not " +
                    std::to_string(suite_version);
            return false;
        }
        // merged holds the values of the shards accepted so far, all equal to the first's, so
        // comparing with it compares with names[0]. The first shard has nothing to be compared
        // with.
        if (s > 0 && (shard.width != merged.width || shard.height != merged.height ||
                      shard.form != merged.form)) {
            error = names[s] + " is at " + std::to_string(shard.width) + " x " +
                    std::to_string(shard.height) + ", " + form_name(shard.form) + ", " + names[0] +
                    " at " + std::to_string(merged.width) + " x " + std::to_string(merged.height) +
                    ", " + form_name(merged.form);
            return false;
        }
        merged.width = shard.width;
        merged.height = shard.height;
        merged.form = shard.form;
        for (CaseResult& r : shard.results) {
            // Must come before k is used as an index into from and into the case table.
            if (r.number < 1 || static_cast<std::size_t>(r.number) > count) {
                error = names[s] + " has case " + std::to_string(r.number) + ", not of the " +
                        std::to_string(count) + " cases";
                return false;
            }
            const auto k = static_cast<std::size_t>(r.number);
            if (r.set != suite_cases()[k - 1].set) {
                error = names[s] + ": case " + std::to_string(r.number) + " is of set " + r.set +
                        ", not " + suite_cases()[k - 1].set;
                return false;
            }
            // A case may come only once. If case 5 was taken from shard 0 and turns up in shard 2,
            // both names are given; if it turns up again in shard 0, the message says twice.
            if (from[k] != names.size()) {
                error = "case " + std::to_string(r.number) + " is in " + names[from[k]] +
                        (from[k] == s ? " twice" : " and in " + names[s]);
                return false;
            }
            from[k] = s;
            merged.results.push_back(std::move(r));
        }
    }
    // Collects the gaps as a list: with 3 and 7 absent from 12 cases the message reads "cases 3,7
    // of 12 are in no shard". An empty list of shards ends here too, with each case of the table
    // listed.
    std::string missing;
    std::size_t missed = 0;
    for (std::size_t k = 1; k <= count; ++k) {
        if (from[k] == names.size()) {
            missing += (missed++ == 0 ? "" : ",") + std::to_string(k);
        }
    }
    if (missed > 0) {
        error = std::string(missed == 1 ? "case " : "cases ") + missing + " of " +
                std::to_string(count) + (missed == 1 ? " is" : " are") + " in no shard";
        return false;
    }
    // The numbers are distinct by now, so the order is the table's whatever order the shards were
    // given in.
    std::sort(merged.results.begin(), merged.results.end(),
              [](const CaseResult& a, const CaseResult& b) { return a.number < b.number; });
    return true;
}

} // namespace diagonal
