// bakesuite's case table against bakediff's fault table: every renderer
// mistake that shows in an index frame fails at least one case, at the
// README's view sizes, and the failures of each follow a pattern line.
#include "frame/faults.hpp"
#include "frame/render.hpp"
#include "suite/cases.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <unistd.h>

namespace {

using namespace diagonal;
namespace fs = std::filesystem;

// Bakes and loads the data sets once for both tests, which only read them. The members are static
// because SetUpTestSuite runs before a fixture object exists.
class SuiteTable : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/suite_test.XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
        const Generators generators{TILEBAKE, GRIDBAKE, HUEBAKE};
        for (const SuiteSet& s : suite_sets()) {
            const std::string at = dir_ + "/" + s.name;
            fs::create_directory(at);
            std::string error;
            ASSERT_TRUE(make_set(s, generators, at, error)) << error;
            std::vector<std::string> faults;
            // The subscript creates the entry that load_dataset fills; the tests look it up with
            // at(), which throws for a case whose set was not loaded.
            ASSERT_TRUE(load_dataset(at, sets_[s.name], faults)) << s.name;
        }
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static std::string dir_;
    static std::map<std::string, DataSet> sets_;
};
std::string SuiteTable::dir_;
std::map<std::string, DataSet> SuiteTable::sets_;

// Draws each case twice, with a variant's renderer and with the default one, and counts the case
// as failed when the two frames differ. The outcomes then go to failure_pattern together with the
// case properties.
TEST_F(SuiteTable, EveryFrameFaultFailsACaseWithAPattern) {
    // Properties and views are rebuilt for each size, since whether a view crosses a wrap depends
    // on its width and height.
    for (const auto& [w, h] : {std::pair{320u, 200u}, std::pair{320u, 240u}}) {
        std::vector<CaseProperties> properties;
        std::vector<View> views;
        for (const SuiteCase& c : suite_cases()) {
            const DataSet& data = sets_.at(c.set);
            const Position given = given_position(data, c);
            properties.push_back(case_properties(c.set, data, given, w, h));
            // The view takes the reduced position, while the properties above take the given one,
            // from which a negative or very distant position can still be told.
            views.push_back(View{w, h, reduce(data, given.x, given.y)});
        }
        for (const Fault& fault : fault_table()) {
            if (fault.scrolled || fault.in_colour()) {
                continue; // not a frame of its own, or not one of indices
            }
            for (const Variant& variant : fault.variants) {
                SCOPED_TRACE(std::string(fault.name) + ": " + variant.wrong + " at " +
                             std::to_string(w) + "x" + std::to_string(h));
                std::vector<Outcome> failed;
                int failing = 0;
                for (std::size_t k = 0; k < views.size(); ++k) {
                    // Index k means the same case in suite_cases(), properties, views and failed,
                    // so all four must keep the table's order.
                    const DataSet& data = sets_.at(suite_cases()[k].set);
                    const bool wrong = render_frame(data, views[k], variant.renderer) !=
                                       render_frame(data, views[k]);
                    failed.push_back(wrong ? Outcome::fail : Outcome::pass);
                    failing += wrong ? 1 : 0;
                }
                EXPECT_GT(failing, 0);
                const auto lines = failure_pattern(properties, failed);
                // Only pass and fail occur here, so one line is due; trouble would add its own.
                // The assertion is fatal because lines[0] is read below.
                ASSERT_EQ(lines.size(), 1u);
                // The mistakes the suite was laid out to tell apart.
                const std::map<std::string, std::string> expected = {
                    {"plane-unrotated", "pattern: fails exactly when X mod 4 is not 0"},
                    {"wrap-at-size", "pattern: fails exactly when the wraps are smaller than the "
                                     "size and the view crosses either wrap"},
                    {"no-wrap", "pattern: fails exactly when the view crosses either wrap"},
                };
                // Faults outside this map only need to yield some line. For those in it, each
                // variant must give the same formula, followed by its own count: 12 failures among
                // 49 views would end in "(12 of 49 cases)".
                if (const auto it = expected.find(fault.name); it != expected.end()) {
                    EXPECT_EQ(lines[0], it->second + " (" + std::to_string(failing) + " of " +
                                            std::to_string(views.size()) + " cases)");
                }
                // Prints one summary per fault and size. Comparing addresses works because variant
                // is a reference into the vector; a copy would never match.
                if (&variant == &fault.variants[0]) {
                    std::printf("%s at %ux%u: %d cases; %s\n", fault.name, w, h, failing,
                                lines[0].c_str());
                }
            }
        }
    }
}

// The pattern line over the table's own properties for outcomes made by hand:
// every case takes part, trouble has its line, and a formula is said only
// when it is exact or wrong in at most a tenth of the cases.
TEST_F(SuiteTable, PatternLinesSayOnlyWhatIsNearlyTrue) {
    // One view size is enough here, as no frame is drawn. The counts in the expected lines below
    // belong to this case table, so adding or removing a case changes them.
    std::vector<CaseProperties> properties;
    std::vector<Position> given;
    for (const SuiteCase& c : suite_cases()) {
        const DataSet& data = sets_.at(c.set);
        given.push_back(given_position(data, c));
        properties.push_back(case_properties(c.set, data, given.back(), 320, 200));
    }
    const std::size_t n = given.size();
    // Trouble is tested first and so wins when both predicates hold for a case. The parameters are
    // auto because every lambda has its own type.
    const auto outcomes = [&](auto fails, auto troubled) {
        std::vector<Outcome> out;
        for (std::size_t k = 0; k < n; ++k) {
            out.push_back(troubled(k) ? Outcome::trouble
                          : fails(k)  ? Outcome::fail
                                      : Outcome::pass);
        }
        return out;
    };
    const auto never = [](std::size_t) { return false; };
    const auto negative = [&](std::size_t k) { return given[k].x < 0 || given[k].y < 0; };
    const auto far = [&](std::size_t k) {
        // The shift needs a 64-bit operand, as 1 << 32 does not fit an int. The expected lines
        // name 2^15 as well, because in this table the positions beyond 2^15 are the same ones
        // that lie beyond 2^32.
        const std::int64_t limit = std::int64_t{1} << 32;
        return given[k].x >= limit || given[k].y >= limit;
    };
    // Each row pairs made-up outcomes with the full text expected. For example, k % 7 == 3 picks
    // cases 3, 10 and so on up to 45, which are the 7 of 49 in its line.
    const struct {
        const char* what;
        std::vector<Outcome> outcomes;
        // Empty when every case passes; otherwise the line on failures comes before the one on
        // trouble.
        std::vector<std::string> lines;
    } cases[] = {
        {"nothing fails", outcomes(never, never), {}},
        {"crashes at negative positions",
         outcomes(never, negative),
         {"pattern: trouble exactly when the position is negative (6 of 49 cases)"}},
        {"fails far away, crashes at negative positions",
         outcomes(far, negative),
         {"pattern: fails exactly when the position is beyond 2^15 (in these cases the same as "
          "beyond 2^31 and 2^32) (7 of 49 cases)",
          "pattern: trouble exactly when the position is negative (6 of 49 cases)"}},
        // Case 1 passing too: one wrong of 49 is within a tenth.
        {"fails far away and in case 2",
         outcomes([&](std::size_t k) { return far(k) || k == 1; }, never),
         {"pattern: fails mostly when the position is beyond 2^15 (in these cases the same as "
          "beyond 2^31 and 2^32) (8 of 49 cases), wrong in 1 (1 failing where it does not "
          "hold, 0 not failing where it holds)"}},
        // Every seventh case: no property of the table follows it.
        {"fails in every seventh case",
         outcomes([](std::size_t k) { return k % 7 == 3; }, never),
         {"pattern: none for the 7 failing cases of 49: no formula of one or two properties "
          "fits them, nor is wrong in at most a tenth of the cases"}},
        {"crashes everywhere",
         outcomes(never, [](std::size_t) { return true; }),
         {"pattern: trouble in every case"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares the whole list, so an extra line, another order or a changed word fails the
        // row.
        EXPECT_EQ(failure_pattern(properties, c.outcomes), c.lines);
    }
}

} // namespace
