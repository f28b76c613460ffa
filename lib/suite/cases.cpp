#include "suite/cases.hpp"

#include "system/runner.hpp"

#include <cstdio>
#include <iterator>
#include <utility>

namespace diagonal {

const std::vector<SuiteSet>& suite_sets() {
    static const std::vector<SuiteSet> sets = {
        {"default", {}, {}},
        {"wide", {}, {"40", "25"}},
        // 160 x 80 map pixels: every view wraps more than once both ways.
        {"tiny", {}, {"10", "5"}},
        {"one", {}, {"1", "1"}},
        {"few", {"16"}, {"10", "5"}},
        // The only set whose wraps are smaller than its size: 576 x 352.
        {"narrow", {}, {"40", "25"}, 36, 22},
    };
    return sets;
}

namespace {

constexpr std::int64_t two_32 = std::int64_t{1} << 32;

SuiteCase pair(const char* set, int n) {
    return {set, {n, 0, 0}};
}

SuiteCase at(const char* set, std::int64_t x, std::int64_t y) {
    return {set, {0, x, y}};
}

} // namespace

// Each set is tried at both offset pairs, at every X mod 4, at Y on and off a
// tile row, with views that cross the x wrap, the y wrap and both, from a
// negative position and from one beyond 2^32 (where a renderer's own
// reduction is under test). The crossing cases take different X mod 4, so
// that a fine-scroll fault and a wrap fault fail different cases. The
// comments give the position as reduced and what a 320 x 200 view crosses.
const std::vector<SuiteCase>& suite_cases() {
    static const std::vector<SuiteCase> cases = {
        // default: 4080 x 4080
        pair("default", 1),                    // 0,0
        pair("default", 2),                    // 336,224
        at("default", 1, 16),                  //
        at("default", 102, 37),                //
        at("default", 3983, 40),               // x
        at("default", 800, 3990),              // y
        at("default", 4001, 3950),             // both
        at("default", -6, -7),                 // 4074,4073: both
        at("default", 3 * two_32 + 3, two_32), // 771,256
        // wide: 640 x 400
        pair("wide", 1),                        // 0,0
        pair("wide", 2),                        // 336,224: both
        at("wide", 1, 16),                      //
        at("wide", 102, 37),                    //
        at("wide", 403, 48),                    // x
        at("wide", 128, 300),                   // y
        at("wide", 445, 250),                   // both
        at("wide", -2, -19),                    // 638,381: both
        at("wide", two_32 + 5, 3 * two_32 + 1), // 261,289: y
        // tiny: 160 x 80, every view crosses both
        pair("tiny", 1),                        // 0,0
        pair("tiny", 2),                        // 16,64
        at("tiny", 1, 16),                      //
        at("tiny", 102, 37),                    //
        at("tiny", 155, 40),                    //
        at("tiny", 64, 75),                     //
        at("tiny", -1, -1),                     // 159,79
        at("tiny", two_32 + 2, 5 * two_32 + 9), // 98,9
        // one: 16 x 16, one cell
        pair("one", 1),                    // 0,0
        pair("one", 2),                    // 0,0
        at("one", 1, 16),                  // 1,0
        at("one", 6, 37),                  // 6,5
        at("one", -13, -2),                // 3,14
        at("one", two_32 + 8, two_32 + 3), // 8,3
        // few: 160 x 80 with 16 tiles
        pair("few", 1),                        // 0,0
        pair("few", 2),                        // 16,64
        at("few", 1, 16),                      //
        at("few", 102, 37),                    //
        at("few", 155, 40),                    //
        at("few", -2, -16),                    // 158,64
        at("few", 3 * two_32 + 3, two_32 + 5), // 131,21
        // narrow: 576 x 352 wrapped, 640 x 400 in the file
        pair("narrow", 1),                 // 0,0
        pair("narrow", 2),                 // 336,224: both
        at("narrow", 1, 16),               //
        at("narrow", 102, 37),             //
        at("narrow", 299, 48),             // x
        at("narrow", 128, 200),            // y
        at("narrow", 401, 301),            // both
        at("narrow", -3, -21),             // 573,331: both
        at("narrow", two_32 + 34, two_32), // 290,224: both
        at("narrow", 2 * two_32 + 2, 7),   // 514,7: x
    };
    return cases;
}

Position given_position(const DataSet& data, const SuiteCase& c) {
    if (c.position.pair != 0) {
        return offset_position(data, c.position.pair);
    }
    return {c.position.x, c.position.y};
}

CaseProperties case_properties(const std::string& set, const DataSet& data, const Position& given,
                               std::uint32_t width, std::uint32_t height) {
    const Position at = reduce(data, given.x, given.y);
    const std::int64_t mw = wrapped_width(data);
    const std::int64_t mh = wrapped_height(data);
    CaseProperties p;
    p.set = set;
    p.x_mod_4 = static_cast<int>(at.x % 4);
    p.y_on_tile_row = at.y % 16 == 0;
    p.crosses_x = at.x + width > mw;
    p.crosses_y = at.y + height > mh;
    p.wraps_smaller =
        data.header.x_wrap < data.header.width || data.header.y_wrap < data.header.height;
    p.map_smaller = mw < width || mh < height;
    p.fewer_tiles = data.tile_count < max_tiles;
    add_given_properties(given, p);
    return p;
}

void add_given_properties(const Position& given, CaseProperties& p) {
    const auto beyond = [&](int bits) {
        const std::int64_t limit = std::int64_t{1} << bits;
        return given.x >= limit || given.x <= -limit || given.y >= limit || given.y <= -limit;
    };
    p.negative = given.x < 0 || given.y < 0;
    p.beyond_15 = beyond(15);
    p.beyond_31 = beyond(31);
    p.beyond_32 = beyond(32);
}

namespace {

// A property of a case, or its negation, as the pattern line says it.
struct Literal {
    std::string text;
    std::vector<bool> holds; // by case
};

std::vector<Literal> literals(const std::vector<CaseProperties>& cases) {
    struct Atom {
        std::string yes, no;
        bool (*test)(const CaseProperties&, const std::string&);
        std::string arg = {};
    };
    // In the order a formula prefers them: of two that fit the same cases,
    // the one whose first property comes first is said. X mod 4 comes last,
    // as the table's far positions share X mod 4 by chance.
    std::vector<Atom> atoms = {
        {"Y mod 16 is 0", "Y mod 16 is not 0",
         [](const CaseProperties& p, const std::string&) { return p.y_on_tile_row; }},
        {"the wraps are smaller than the size", "the wraps are the size",
         [](const CaseProperties& p, const std::string&) { return p.wraps_smaller; }},
        {"the map is smaller than the view", "the map is not smaller than the view",
         [](const CaseProperties& p, const std::string&) { return p.map_smaller; }},
        {"the set has fewer than 256 tiles", "the set has 256 tiles",
         [](const CaseProperties& p, const std::string&) { return p.fewer_tiles; }},
        {"the view crosses either wrap", "the view crosses no wrap",
         [](const CaseProperties& p, const std::string&) { return p.crosses_x || p.crosses_y; }},
        {"the view crosses the x wrap", "the view does not cross the x wrap",
         [](const CaseProperties& p, const std::string&) { return p.crosses_x; }},
        {"the view crosses the y wrap", "the view does not cross the y wrap",
         [](const CaseProperties& p, const std::string&) { return p.crosses_y; }},
    };
    atoms.push_back({"the position is negative", "the position is not negative",
                     [](const CaseProperties& p, const std::string&) { return p.negative; }});
    // Sizes whose cases the table may not tell apart: the first of those
    // that hold in the same cases names the others too.
    const std::pair<int, bool CaseProperties::*> sizes[] = {{15, &CaseProperties::beyond_15},
                                                            {31, &CaseProperties::beyond_31},
                                                            {32, &CaseProperties::beyond_32}};
    std::vector<bool> taken(std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        if (taken[i]) {
            continue;
        }
        std::string yes = "the position is beyond 2^" + std::to_string(sizes[i].first);
        std::string no = "the position is within 2^" + std::to_string(sizes[i].first);
        std::string same;
        for (std::size_t j = i + 1; j < std::size(sizes); ++j) {
            bool equal = true;
            for (const CaseProperties& p : cases) {
                equal = equal && p.*(sizes[i].second) == p.*(sizes[j].second);
            }
            if (equal) {
                taken[j] = true;
                same += (same.empty() ? "" : " and ") + std::string("2^") +
                        std::to_string(sizes[j].first);
            }
        }
        if (!same.empty()) {
            yes += " (in these cases the same as beyond " + same + ")";
            no += " (in these cases the same as within " + same + ")";
        }
        atoms.push_back(
            {yes, no,
             [](const CaseProperties& p, const std::string& bits) {
                 return bits == "15" ? p.beyond_15 : bits == "31" ? p.beyond_31 : p.beyond_32;
             },
             std::to_string(sizes[i].first)});
    }
    for (const SuiteSet& s : suite_sets()) {
        atoms.push_back(
            {std::string("the set is ") + s.name, std::string("the set is not ") + s.name,
             [](const CaseProperties& p, const std::string& name) { return p.set == name; },
             s.name});
    }
    const std::vector<Atom> fine_scroll = {
        {"X mod 4 is 0", "X mod 4 is not 0",
         [](const CaseProperties& p, const std::string&) { return p.x_mod_4 == 0; }},
        {"X mod 4 is 1", "X mod 4 is not 1",
         [](const CaseProperties& p, const std::string&) { return p.x_mod_4 == 1; }},
        {"X mod 4 is 2", "X mod 4 is not 2",
         [](const CaseProperties& p, const std::string&) { return p.x_mod_4 == 2; }},
        {"X mod 4 is 3", "X mod 4 is not 3",
         [](const CaseProperties& p, const std::string&) { return p.x_mod_4 == 3; }},
    };
    atoms.insert(atoms.end(), fine_scroll.begin(), fine_scroll.end());
    std::vector<Literal> out;
    for (const Atom& a : atoms) {
        Literal yes{a.yes, {}};
        Literal no{a.no, {}};
        for (const CaseProperties& p : cases) {
            const bool h = a.test(p, a.arg);
            yes.holds.push_back(h);
            no.holds.push_back(!h);
        }
        out.push_back(yes);
        out.push_back(no);
    }
    return out;
}

} // namespace

namespace {

// A formula over the literals: one, or two joined by "and" or "or".
struct Formula {
    std::string text;
    std::vector<bool> holds;
};

std::vector<Formula> formulas(const std::vector<Literal>& ls, std::size_t count) {
    std::vector<Formula> out;
    for (const Literal& l : ls) {
        out.push_back({l.text, l.holds});
    }
    for (const char* join : {"and", "or"}) {
        const bool both = join[0] == 'a';
        for (std::size_t i = 0; i < ls.size(); ++i) {
            // A literal and its own negation (neighbours) make no formula.
            for (std::size_t j = i + 1 + (i % 2 == 0 ? 1 : 0); j < ls.size(); ++j) {
                Formula f{ls[i].text + " " + join + " " + ls[j].text, {}};
                for (std::size_t k = 0; k < count; ++k) {
                    f.holds.push_back(both ? ls[i].holds[k] && ls[j].holds[k]
                                           : ls[i].holds[k] || ls[j].holds[k]);
                }
                out.push_back(std::move(f));
            }
        }
    }
    return out;
}

// The pattern line of the cases marked in target: the first exact formula,
// else the first one wrong in fewest cases if that is at most a tenth.
std::string pattern_of(const std::vector<Formula>& fs, const std::vector<bool>& target,
                       const char* verb, const char* kind, const char* negated) {
    const std::size_t n = target.size();
    std::size_t marked = 0;
    for (const bool t : target) {
        marked += t ? 1 : 0;
    }
    const std::string cover =
        " (" + std::to_string(marked) + " of " + std::to_string(n) + " cases)";
    if (marked == n) {
        return std::string("pattern: ") + verb + " in every case";
    }
    const Formula* best = nullptr;
    std::size_t best_missed = 0;
    std::size_t best_extra = 0;
    for (const Formula& f : fs) {
        std::size_t missed = 0; // marked where it does not hold
        std::size_t extra = 0;  // not marked where it holds
        for (std::size_t k = 0; k < n; ++k) {
            missed += target[k] && !f.holds[k] ? 1 : 0;
            extra += !target[k] && f.holds[k] ? 1 : 0;
        }
        if (best == nullptr || missed + extra < best_missed + best_extra) {
            best = &f;
            best_missed = missed;
            best_extra = extra;
        }
        if (missed + extra == 0) {
            return std::string("pattern: ") + verb + " exactly when " + f.text + cover;
        }
    }
    // Near enough only when it is wrong in at most a tenth of the cases and
    // speaks of the marked ones: it holds in most of them, and in fewer
    // others.
    const std::size_t wrong = best_missed + best_extra;
    if (wrong * 10 > n || 2 * best_missed >= marked || 2 * best_extra >= marked) {
        return std::string("pattern: none for the ") + std::to_string(marked) + " " + kind +
               " cases of " + std::to_string(n) +
               ": no formula of one or two properties fits them, nor is wrong in at most a "
               "tenth of the cases";
    }
    return std::string("pattern: ") + verb + " mostly when " + best->text + cover + ", wrong in " +
           std::to_string(wrong) + " (" + std::to_string(best_missed) + " " + kind +
           " where it does not hold, " + std::to_string(best_extra) + " " + negated +
           " where it holds)";
}

} // namespace

std::vector<std::string> failure_pattern(const std::vector<CaseProperties>& cases,
                                         const std::vector<Outcome>& outcomes) {
    std::vector<bool> failed;
    std::vector<bool> trouble;
    bool any_failed = false;
    bool any_trouble = false;
    for (const Outcome o : outcomes) {
        failed.push_back(o == Outcome::fail);
        trouble.push_back(o == Outcome::trouble);
        any_failed = any_failed || failed.back();
        any_trouble = any_trouble || trouble.back();
    }
    std::vector<std::string> lines;
    if (!any_failed && !any_trouble) {
        return lines;
    }
    const std::vector<Formula> fs = formulas(literals(cases), cases.size());
    if (any_failed) {
        lines.push_back(pattern_of(fs, failed, "fails", "failing", "not failing"));
    }
    if (any_trouble) {
        lines.push_back(pattern_of(fs, trouble, "trouble", "in trouble", "not in trouble"));
    }
    return lines;
}

bool parse_case_list(const std::string& text, std::size_t count, std::vector<bool>& selected,
                     std::string& error) {
    selected.assign(count, false);
    const auto refuse = [&](const std::string& why) {
        error = "case list '" + text + "' " + why;
        return false;
    };
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = text.find(',', from);
        const std::string item =
            text.substr(from, comma == std::string::npos ? comma : comma - from);
        const std::size_t dash = item.find('-');
        long long first = 0;
        long long last = 0;
        const auto number = [&](const std::string& t, long long& v) {
            return !t.empty() && t[0] >= '0' && t[0] <= '9' &&
                   parse_integer(t, 1, static_cast<long long>(count), v);
        };
        if (dash == std::string::npos
                ? !number(item, first)
                : !number(item.substr(0, dash), first) || !number(item.substr(dash + 1), last)) {
            return refuse("is not case numbers from 1 to " + std::to_string(count) +
                          " and ranges A-B, separated by commas");
        }
        if (dash == std::string::npos) {
            last = first;
        } else if (last < first) {
            return refuse("has the range " + item + ", which ends before it starts");
        }
        for (long long k = first; k <= last; ++k) {
            selected[static_cast<std::size_t>(k - 1)] = true;
        }
        if (comma == std::string::npos) {
            return true;
        }
        from = comma + 1;
    }
}

bool make_set(const SuiteSet& set, const Generators& generators, const std::string& dir,
              std::string& error) {
    const struct {
        const std::string& program;
        const std::vector<std::string>& args;
    } steps[] = {{generators.tilebake, set.tiles_args},
                 {generators.gridbake, set.map_args},
                 {generators.huebake, {}}};
    for (const auto& step : steps) {
        RunSpec job{step.program, step.args, dir, false, 60};
        const RunOutcome outcome = run_process(job);
        if (!outcome.ok()) {
            error = step.program + " " + describe_outcome(outcome, job.timeout_seconds) +
                    " making the data set " + set.name;
            return false;
        }
    }
    if (set.x_wrap == 0 && set.y_wrap == 0) {
        return true;
    }
    // x_wrap and y_wrap are the header's words at bytes 26 and 28.
    const std::string path = in_dir(dir, map_file);
    std::FILE* fp = std::fopen(path.c_str(), "r+b");
    const unsigned char words[4] = {
        static_cast<unsigned char>(set.x_wrap & 0xFF), static_cast<unsigned char>(set.x_wrap >> 8),
        static_cast<unsigned char>(set.y_wrap & 0xFF), static_cast<unsigned char>(set.y_wrap >> 8)};
    const bool ok =
        fp != nullptr && std::fseek(fp, 26, SEEK_SET) == 0 && std::fwrite(words, 1, 4, fp) == 4;
    if (fp == nullptr || std::fclose(fp) != 0 || !ok) {
        error = path + ": cannot set the wraps of the data set " + std::string(set.name);
        return false;
    }
    return true;
}

} // namespace diagonal
