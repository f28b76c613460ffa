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

class SuiteTable : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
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
            ASSERT_TRUE(load_dataset(at, sets_[s.name], faults)) << s.name;
        }
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static std::string dir_;
    static std::map<std::string, DataSet> sets_;
};
std::string SuiteTable::dir_;
std::map<std::string, DataSet> SuiteTable::sets_;

TEST_F(SuiteTable, EveryFrameFaultFailsACaseWithAPattern) {
    for (const auto& [w, h] : {std::pair{320u, 200u}, std::pair{320u, 240u}}) {
        std::vector<CaseProperties> properties;
        std::vector<View> views;
        for (const SuiteCase& c : suite_cases()) {
            const DataSet& data = sets_.at(c.set);
            const Position given = given_position(data, c);
            const Position at = reduce(data, given.x, given.y);
            properties.push_back(case_properties(c.set, data, at, w, h));
            views.push_back(View{w, h, at});
        }
        for (const Fault& fault : fault_table()) {
            if (fault.scrolled || fault.in_colour()) {
                continue; // not a frame of its own, or not one of indices
            }
            for (const Variant& variant : fault.variants) {
                SCOPED_TRACE(std::string(fault.name) + ": " + variant.wrong + " at " +
                             std::to_string(w) + "x" + std::to_string(h));
                std::vector<bool> failed;
                int failing = 0;
                for (std::size_t k = 0; k < views.size(); ++k) {
                    const DataSet& data = sets_.at(suite_cases()[k].set);
                    failed.push_back(render_frame(data, views[k], variant.renderer) !=
                                     render_frame(data, views[k]));
                    failing += failed.back() ? 1 : 0;
                }
                EXPECT_GT(failing, 0);
                const auto lines = failure_pattern(properties, failed);
                ASSERT_EQ(lines.size(), 1u);
                // The mistakes the suite was laid out to tell apart.
                const std::map<std::string, std::string> expected = {
                    {"plane-unrotated", "pattern: fails exactly when X mod 4 is not 0"},
                    {"wrap-at-size", "pattern: fails exactly when the wraps are smaller than the "
                                     "size and the view crosses either wrap"},
                    {"no-wrap", "pattern: fails exactly when the view crosses either wrap"},
                };
                if (const auto it = expected.find(fault.name); it != expected.end()) {
                    EXPECT_EQ(lines[0], it->second);
                }
                if (&variant == &fault.variants[0]) {
                    std::printf("%s at %ux%u: %d cases; %s\n", fault.name, w, h, failing,
                                lines[0].c_str());
                }
            }
        }
    }
}

} // namespace
