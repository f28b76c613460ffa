// bakesuite's fixed table of cases: data sets made by the generators, the
// positions a renderer is tried at on each, the properties of every case and
// the search for the simplest formula over them that the failures follow.
#pragma once

#include "dataset/dataset.hpp"
#include "frame/notation.hpp"
#include "frame/render.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace diagonal {

// Raised (in the top-level CMakeLists.txt, which gives it to the manual page
// too) whenever a case is added, removed or moved: "passes the suite" names
// a table version.
inline constexpr int suite_version = BAKESUITE_TABLE_VERSION;

// How a data set is made: the generators' arguments, then the wraps written
// into the header (0: as gridbake writes them).
struct SuiteSet {
    const char* name;
    std::vector<std::string> tiles_args;
    std::vector<std::string> map_args;
    std::uint16_t x_wrap = 0;
    std::uint16_t y_wrap = 0;
};
const std::vector<SuiteSet>& suite_sets();

struct SuiteCase {
    const char* set;
    PositionArg position; // as the renderer is given it (pair 1 or 2, or pixels)
};
const std::vector<SuiteCase>& suite_cases();

// What the pattern analysis knows of a case at a view size.
struct CaseProperties {
    std::string set;
    int x_mod_4 = 0;
    bool y_on_tile_row = false; // Y mod 16 = 0
    bool crosses_x = false;     // the view passes the x wrap
    bool crosses_y = false;     // the view passes the y wrap
    bool wraps_smaller = false; // a wrap is smaller than the map's size
    bool map_smaller = false;   // the wrapped map is smaller than the view
    bool fewer_tiles = false;   // fewer than 256 tiles
    // Of the position as given, where a renderer's own arithmetic breaks:
    // a coordinate below 0, or of 2^15, 2^31 or 2^32 or more in size.
    bool negative = false;
    bool beyond_15 = false, beyond_31 = false, beyond_32 = false;
};

// The position a case gives the renderer ({x}, {y}): an offset pair's pixels,
// or its own numbers as they stand.
Position given_position(const DataSet& data, const SuiteCase& c);
// The properties of the case at the position given (reduced here).
CaseProperties case_properties(const std::string& set, const DataSet& data, const Position& given,
                               std::uint32_t width, std::uint32_t height);
// Sets the properties of the position as given alone (negative, beyond).
void add_given_properties(const Position& given, CaseProperties& p);

// What became of a case, for the pattern.
enum class Outcome { pass, fail, trouble };

// "# pattern: ..." lines (without the "# " and the newline): one for the
// failing cases and one for the cases in trouble, each when there are any.
// A formula of one or two properties is said when it is exact, or else when
// it is wrong in at most a tenth of the cases; each line says how many
// cases its kind has.
std::vector<std::string> failure_pattern(const std::vector<CaseProperties>& cases,
                                         const std::vector<Outcome>& outcomes);

// The cases an --only LIST names, by place in the table: numbers from 1 to
// count separated by commas, each alone or as a range A-B (A at most B), e.g.
// "3,7,10-12". False with error set for anything else.
bool parse_case_list(const std::string& text, std::size_t count, std::vector<bool>& selected,
                     std::string& error);

// Writes the three files of set into dir (which exists) with the generators
// tilebake, gridbake and huebake at the paths given. False with error set.
struct Generators {
    std::string tilebake, gridbake, huebake;
};
bool make_set(const SuiteSet& set, const Generators& generators, const std::string& dir,
              std::string& error);

} // namespace diagonal
