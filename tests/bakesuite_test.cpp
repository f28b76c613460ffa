// bakesuite run as a user runs it, over the test's own renderer
// (suite_renderer.cpp, written from the file layouts): the sound renderer
// passes every case, each mistake fails the cases it must with its pattern
// line, and a renderer in trouble gives trouble.
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::run_program;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_bytes;

// The case table's size, as bakesuite(1) documents it.
constexpr int case_count = 49;

class Environment : public ::testing::Environment {
  public:
    void SetUp() override {
        // The generators are found on PATH, as in an installed tree.
        const std::string path = std::string(GENERATOR_PATH) + ":" + std::getenv("PATH");
        ::setenv("PATH", path.c_str(), 1);
    }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

std::vector<std::string> renderer(const std::string& mistake, const std::string& form) {
    return {"--", SUITE_RENDERER, mistake, "{x}", "{y}", "{w}", "{h}", form, "{shot}"};
}

std::vector<std::string> args(std::vector<std::string> options,
                              const std::vector<std::string>& tail) {
    options.insert(options.end(), tail.begin(), tail.end());
    return options;
}

// The TAP lines "ok K - NAME" / "not ok K - NAME".
struct TapCase {
    bool ok = false;
    int number = 0;
    std::string set;
    long long x = 0, y = 0;
};

std::vector<TapCase> tap_cases(const std::string& out) {
    std::vector<TapCase> cases;
    const std::regex line(R"(^(ok|not ok) (\d+) - (\w+) (-?\d+),(-?\d+)( \(@[12]\))?$)");
    std::size_t from = 0;
    while (from < out.size()) {
        const std::size_t nl = out.find('\n', from);
        const std::string l = out.substr(from, nl - from);
        from = nl == std::string::npos ? out.size() : nl + 1;
        std::smatch m;
        if (std::regex_match(l, m, line)) {
            cases.push_back(
                {m[1] == "ok", std::stoi(m[2]), m[3], std::stoll(m[4]), std::stoll(m[5])});
        }
    }
    return cases;
}

std::vector<std::string> lines_starting(const std::string& out, const std::string& prefix) {
    std::vector<std::string> found;
    std::size_t from = 0;
    while (from < out.size()) {
        const std::size_t nl = out.find('\n', from);
        const std::string l = out.substr(from, nl - from);
        from = nl == std::string::npos ? out.size() : nl + 1;
        if (l.rfind(prefix, 0) == 0) {
            found.push_back(l);
        }
    }
    return found;
}

void expect_all_pass(const RunResult& run) {
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("TAP version 13\n# bakesuite case table 1: 49 cases at ", 0), 0u);
    EXPECT_NE(run.out.find("\n1..49\n"), std::string::npos);
    const auto cases = tap_cases(run.out);
    ASSERT_EQ(cases.size(), std::size_t{case_count}) << run.out;
    for (const TapCase& c : cases) {
        EXPECT_TRUE(c.ok) << c.number;
    }
    EXPECT_TRUE(lines_starting(run.out, "# pattern:").empty());
    EXPECT_EQ(run.out.substr(run.out.size() - 22), "# 49 passed, 0 failed\n");
    EXPECT_EQ(run.err, "");
}

TEST(Bakesuite, SoundRendererPassesEveryCaseInEveryForm) {
    const struct {
        std::vector<std::string> options;
        const char* form;
    } forms[] = {{{}, "png"},
                 {{"-f", "linear", "-j", "1"}, "linear"},
                 {{"-s", "320x240", "-f", "planar"}, "planar"},
                 {{"-s", "64x48", "-f", "png", "-j", "3"}, "png"}};
    for (const auto& f : forms) {
        SCOPED_TRACE(f.form);
        const TempDir dir;
        expect_all_pass(
            run_program(BAKESUITE, args(f.options, renderer("sound", f.form)), dir.path()));
    }
}

// bakeframe, given the reduced position and the folder, is a sound renderer;
// a shot of another size than the view (or a whole multiple of it) is trouble.
TEST(Bakesuite, PlaceholdersAndShotSizes) {
    {
        const TempDir dir;
        expect_all_pass(run_program(BAKESUITE,
                                    {"-s", "100x60", "--", BAKEFRAME, "-d", "{dir}", "-s",
                                     "{w}x{h}", "-o", "{shot}", "{rx},{ry}"},
                                    dir.path()));
    }
    const TempDir dir;
    const RunResult run = run_program(
        BAKESUITE,
        {"-s", "64x48", "--", SUITE_RENDERER, "sound", "{x}", "{y}", "320", "200", "png", "{shot}"},
        dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(lines_starting(run.out,
                             "  trouble: \"SHOT.PNG: 320 x 200 pixels is no view of 64 x 48 "
                             "scaled by whole numbers from 1 to 8\"")
                  .size(),
              std::size_t{case_count});
}

// X mod 4 of a position as the renderer is given it, which the reduction
// keeps (every wrapped width is a multiple of 16).
int x_mod_4(long long x) {
    return static_cast<int>((x % 4 + 4) % 4);
}

// bakesuite(1) lists every case as the program runs it: number, set and
// position (with "\-" for the minus signs), tab-separated.
TEST(Bakesuite, ManualPageListsTheCaseTable) {
    const TempDir dir;
    const RunResult run = run_program(BAKESUITE, renderer("sound", "png"), dir.path());
    const std::string page = read_bytes(BAKESUITE_MAN);
    ASSERT_NE(page.find("case table 1"), std::string::npos);
    const std::regex line(R"(^ok (\d+) - (\w+) (\S+)( \(@[12]\))?$)");
    int listed = 0;
    std::size_t from = 0;
    while (from < run.out.size()) {
        const std::size_t nl = run.out.find('\n', from);
        const std::string l = run.out.substr(from, nl - from);
        from = nl + 1;
        std::smatch m;
        if (!std::regex_match(l, m, line)) {
            continue;
        }
        char number[16];
        std::snprintf(number, sizeof number, "%02d", std::stoi(m[1]));
        std::string position = m[3].str() + m[4].str();
        for (std::size_t at = 0; (at = position.find('-', at)) != std::string::npos; at += 2) {
            position.insert(at, "\\");
        }
        EXPECT_NE(
            page.find("\n" + std::string(number) + "\t" + m[2].str() + "\t" + position + "\t"),
            std::string::npos)
            << l;
        ++listed;
    }
    EXPECT_EQ(listed, case_count);
}

TEST(Bakesuite, EachMistakeFailsItsCasesWithItsPattern) {
    const struct {
        const char* mistake;
        const char* pattern;
        bool (*fails)(const TapCase&);
        const char* diagnosis; // a name every failing case has, or ""
    } mistakes[] = {
        {"plane-unrotated", "# pattern: fails exactly when X mod 4 is not 0",
         [](const TapCase& c) { return x_mod_4(c.x) != 0; }, "plane-unrotated"},
        {"wrap-at-size",
         "# pattern: fails exactly when the wraps are smaller than the size and the view crosses "
         "either wrap",
         [](const TapCase& c) {
             // narrow wraps at 576 x 352 of its 640 x 400; the cases crossing either.
             const long long x = (c.x % 576 + 576) % 576;
             const long long y = (c.y % 352 + 352) % 352;
             return c.set == "narrow" && (x + 320 > 576 || y + 200 > 352);
         },
         "wrap-at-size"},
        {"no-wrap", "# pattern: fails exactly when the view crosses either wrap", nullptr,
         "no-wrap"},
        {"tile-off-by-one", "# pattern: fails in every case", [](const TapCase&) { return true; },
         "tile-off-by-one"},
        // Positions in 32 bits: wrong where the low 32 bits are another
        // position, except on the 16 x 16 map, whose wraps divide 2^32.
        {"int32",
         "# pattern: fails exactly when the position is beyond 2^15 (in these cases the same as "
         "beyond 2^31 and 2^32) and the set is not one",
         [](const TapCase& c) {
             const long long limit = 1LL << 32;
             return (c.x >= limit || c.y >= limit) && c.set != "one";
         },
         ""},
    };
    for (const auto& m : mistakes) {
        SCOPED_TRACE(m.mistake);
        const TempDir dir;
        const RunResult run = run_program(BAKESUITE, renderer(m.mistake, "png"), dir.path());
        EXPECT_EQ(run.status, 1) << run.err;
        const auto cases = tap_cases(run.out);
        ASSERT_EQ(cases.size(), std::size_t{case_count});
        int failed = 0;
        for (const TapCase& c : cases) {
            failed += c.ok ? 0 : 1;
            if (m.fails != nullptr) {
                EXPECT_EQ(!c.ok, m.fails(c))
                    << c.number << " " << c.set << " " << c.x << "," << c.y;
            }
        }
        // A pattern says how many cases it covers, unless it is every case.
        const std::string cover = failed == case_count ? ""
                                                       : " (" + std::to_string(failed) + " of " +
                                                             std::to_string(case_count) + " cases)";
        EXPECT_EQ(lines_starting(run.out, "# pattern:"),
                  std::vector<std::string>{m.pattern + cover})
            << run.out;
        EXPECT_EQ(lines_starting(run.out, "# " + std::to_string(case_count - failed) + " passed, " +
                                              std::to_string(failed) + " failed")
                      .size(),
                  1u);
        if (m.diagnosis[0] != '\0') {
            EXPECT_EQ(lines_starting(run.out, std::string("    ") + m.diagnosis + ": \"").size(),
                      std::size_t(failed));
        }
        // Every failing case's YAML block: its counts and first difference.
        EXPECT_EQ(lines_starting(run.out, "  differing: ").size(), std::size_t(failed));
        EXPECT_EQ(lines_starting(run.out, "  first_difference: \"view pixel (").size(),
                  std::size_t(failed));
        EXPECT_EQ(lines_starting(run.out, "  ---").size(), std::size_t(failed));
        EXPECT_EQ(lines_starting(run.out, "  ...").size(), std::size_t(failed));
    }
}

// A renderer that reads on into the next map row at the x wrap is a mistake
// no row of the fault table makes: no fault is named near unless its frame
// explains most of the differing pixels, and the report says where they lie.
TEST(Bakesuite, FarFaultsAreNeverNamedNearest) {
    const TempDir dir;
    const RunResult run = run_program(BAKESUITE, renderer("reads-on", "png"), dir.path());
    EXPECT_EQ(run.status, 1) << run.err;
    const std::regex nearest(
        R"(nearest is [a-z-]+, whose frame differs from this one in (\d+) of)");
    long long differing = 0;
    int unknown = 0;
    std::size_t from = 0;
    while (from < run.out.size()) {
        const std::size_t nl = run.out.find('\n', from);
        const std::string l = run.out.substr(from, nl - from);
        from = nl + 1;
        if (l.rfind("  differing: ", 0) == 0) {
            differing = std::stoll(l.substr(13));
        }
        std::smatch m;
        if (l.rfind("    unknown: ", 0) == 0) {
            ++unknown;
            if (std::regex_search(l, m, nearest)) {
                EXPECT_LT(2 * std::stoll(m[1]), differing) << l;
            }
        }
    }
    EXPECT_GT(unknown, 0) << run.out;
    // Case 05, default 3983,40: the view crosses the x wrap at column 4080 - 3983.
    const std::size_t at = run.out.find("not ok 5 - default 3983,40\n");
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("none is near: the differences are all at or right of view column 97, "
                           "the x wrap\"",
                           at),
              std::string::npos)
        << run.out.substr(at, 1200);
}

// A baseline written from a run makes the next identical run pass, every
// failure XFAIL (TAP's TODO, JUnit's skipped); --write-baseline may name the
// baseline it reads, which is replaced at the end. A fixed renderer is XPASS
// and a new mistake FAIL, both status 1; trouble the baseline expects is
// XFAIL, status 0.
TEST(Bakesuite, BaselineMakesKnownFailuresXfail) {
    const TempDir dir;
    const RunResult first = run_program(
        BAKESUITE, args({"--write-baseline", "known.txt"}, renderer("plane-unrotated", "png")),
        dir.path());
    EXPECT_EQ(first.status, 1) << first.err;
    const std::string known = read_bytes(dir / "known.txt");
    EXPECT_EQ(known.substr(0, known.find('\n') + 1),
              "# bakesuite baseline: case table 1 at 320 x 200, png\n");
    // Every case with X mod 4 not 0, by number, with its diagnosis.
    std::string lines;
    for (const TapCase& c : tap_cases(first.out)) {
        if (!c.ok) {
            char number[16];
            std::snprintf(number, sizeof number, "%02d", c.number);
            lines += std::string(number) + " plane-unrotated\n";
        }
    }
    EXPECT_EQ(known.substr(known.find('\n') + 1), lines);

    const RunResult again = run_program(BAKESUITE,
                                        args({"--baseline", "known.txt", "--write-baseline",
                                              "known.txt", "--junit", "j.xml", "--csv", "r.csv"},
                                             renderer("plane-unrotated", "png")),
                                        dir.path());
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(read_bytes(dir / "known.txt"), known);
    EXPECT_EQ(lines_starting(again.out, "not ok ").size(), 32u);
    for (const std::string& l : lines_starting(again.out, "not ok ")) {
        EXPECT_NE(l.find(" # TODO expected failure: plane-unrotated"), std::string::npos) << l;
    }
    EXPECT_EQ(again.out.substr(again.out.rfind("\n# ") + 1),
              "# 17 passed, 0 failed, 0 in trouble, 32 expected failures, 0 unexpected passes, "
              "0 flaky\n");
    const std::string junit = read_bytes(dir / "j.xml");
    EXPECT_NE(junit.find("failures=\"0\" errors=\"0\" skipped=\"32\""), std::string::npos);
    EXPECT_NE(junit.find("<skipped message=\"expected failure: plane-unrotated\"/>"),
              std::string::npos);
    // The CSV: a header and a line a case.
    const std::string csv = read_bytes(dir / "r.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "case,set,position,status,diagnosis,differing,seconds");
    EXPECT_NE(csv.find("\n1,default,\"0,0\",PASS,,0,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n3,default,\"1,16\",XFAIL,\"plane-unrotated\",23160,"), std::string::npos)
        << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), case_count + 1);

    // The page shows the known failures apart.
    const RunResult paged = run_program(
        BAKESUITE,
        args({"--baseline", "known.txt", "-o", "report"}, renderer("plane-unrotated", "png")),
        dir.path());
    EXPECT_EQ(paged.status, 0) << paged.err;
    const std::string page = read_bytes(dir / "report" / "index.html");
    std::size_t xfail_rows = 0;
    for (std::size_t at = 0; (at = page.find("<tr class=\"xfail\">", at)) != std::string::npos;
         ++at) {
        ++xfail_rows;
    }
    EXPECT_EQ(xfail_rows, 32u);
    EXPECT_NE(page.find("<td class=\"verdict\">XFAIL</td>"), std::string::npos);

    const RunResult fixed = run_program(
        BAKESUITE, args({"--baseline", "known.txt"}, renderer("sound", "png")), dir.path());
    EXPECT_EQ(fixed.status, 1);
    EXPECT_EQ(lines_starting(fixed.out, "ok 3 - default 1,16 # TODO expected to fail "
                                        "(plane-unrotated), passes")
                  .size(),
              1u)
        << fixed.out;
    const RunResult other = run_program(
        BAKESUITE, args({"--baseline", "known.txt"}, renderer("tile-off-by-one", "png")),
        dir.path());
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.out.substr(other.out.rfind("\n# ") + 1),
              "# 0 passed, 49 failed, 0 in trouble, 0 expected failures, 0 unexpected passes, "
              "0 flaky\n");

    // Trouble the baseline expects.
    ASSERT_EQ(run_program(BAKESUITE,
                          args({"--write-baseline", "crash.txt"}, renderer("c-modulo", "png")),
                          dir.path())
                  .status,
              2);
    EXPECT_NE(read_bytes(dir / "crash.txt").find("\n08 trouble\n"), std::string::npos);
    EXPECT_EQ(run_program(BAKESUITE, args({"--baseline", "crash.txt"}, renderer("c-modulo", "png")),
                          dir.path())
                  .status,
              0);
    // A baseline that cannot be read is trouble before anything runs.
    write_bytes(dir / "bad.txt", "03 plane-unrotated\n3 fail\n");
    const RunResult bad = run_program(
        BAKESUITE, args({"--baseline", "bad.txt"}, renderer("sound", "png")), dir.path());
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "bakesuite: bad.txt: line 2: case 3 is given twice\n");
}

// A renderer that fails at random is FLAKE with --retry, each try reported,
// and fails no run.
TEST(Bakesuite, FlakyRendererIsFlakeNotFail) {
    const TempDir dir;
    const RunResult run =
        run_program(BAKESUITE, args({"--retry", "30"}, renderer("flaky", "png")), dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    const std::regex counts(
        R"(# (\d+) passed, 0 failed, 0 in trouble, 0 expected failures, 0 unexpected passes, (\d+) flaky)");
    std::smatch m;
    const std::string last = run.out.substr(run.out.rfind("\n# ") + 1);
    ASSERT_TRUE(std::regex_search(last, m, counts)) << last;
    EXPECT_EQ(std::stoi(m[1]) + std::stoi(m[2]), case_count);
    // One run in two fails: 49 first tries all passing is 2^-49.
    EXPECT_GT(std::stoi(m[2]), 0);
    EXPECT_EQ(lines_starting(run.out, "    try_1: \"fail: 1 pixels, unknown\"").size(),
              std::size_t(std::stoi(m[2])));
}

// --shard K/N takes every N-th case from K: the shards together are the
// table, each case in one, with the verdict the whole run gives it.
TEST(Bakesuite, ShardsSplitTheTable) {
    const TempDir dir;
    const RunResult whole = run_program(BAKESUITE, renderer("plane-unrotated", "png"), dir.path());
    std::vector<int> seen(case_count + 1);
    for (const char* shard : {"1/3", "2/3", "3/3"}) {
        const RunResult part = run_program(
            BAKESUITE, args({"--shard", shard}, renderer("plane-unrotated", "png")), dir.path());
        EXPECT_EQ(part.status, 1);
        for (const TapCase& c : tap_cases(part.out)) {
            ++seen[static_cast<std::size_t>(c.number)];
            EXPECT_EQ((c.number - 1) % 3 + 1, shard[0] - '0') << c.number;
            const std::string line = (c.ok ? "ok " : "not ok ") + std::to_string(c.number) + " - ";
            EXPECT_NE(whole.out.find("\n" + line), std::string::npos) << line;
        }
        EXPECT_EQ(lines_starting(part.out, "ok ").size() +
                      lines_starting(part.out, "not ok ").size(),
                  std::size_t{case_count});
        EXPECT_NE(part.out.find(std::string(" # SKIP not in shard ") + shard + "\n"),
                  std::string::npos);
    }
    for (int k = 1; k <= case_count; ++k) {
        EXPECT_EQ(seen[static_cast<std::size_t>(k)], 1) << k;
    }
}

// The whole output, byte for byte, as the fixture beside this test holds it.
// --list gives the table a CI system registers a test a case from; each line's
// position and reduced position are those a run reports for the case.
TEST(Bakesuite, ListAndOnlyRunTheCasesNamed) {
    const TempDir dir;
    const RunResult listed = run_program(BAKESUITE, {"--list"}, dir.path());
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    const RunResult all = run_program(BAKESUITE, renderer("tile-off-by-one", "png"), dir.path());
    const auto cases = tap_cases(all.out);
    const auto reduced = lines_starting(all.out, "  reduced: ");
    ASSERT_EQ(cases.size(), std::size_t{case_count});
    ASSERT_EQ(reduced.size(), std::size_t{case_count});
    std::string expected;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        char number[16];
        std::snprintf(number, sizeof number, "%02d", cases[k].number);
        const std::string r = reduced[k].substr(12, reduced[k].size() - 13); // "  reduced: \"R\""
        expected += std::string(number) + " " + cases[k].set + " " + std::to_string(cases[k].x) +
                    "," + std::to_string(cases[k].y) + " " + r + "\n";
    }
    EXPECT_EQ(listed.out, expected);

    // Cases 3, 7, 10, 11 and 12: the others are TAP's skipped tests, so the
    // plan and the numbers stay the table's.
    const RunResult some = run_program(
        BAKESUITE, args({"--only", "3,7,10-12"}, renderer("plane-unrotated", "png")), dir.path());
    EXPECT_EQ(some.status, 1) << some.err;
    EXPECT_NE(some.out.find("\n1..49\n"), std::string::npos);
    const auto run = tap_cases(some.out);
    std::vector<int> numbers;
    for (const TapCase& c : run) {
        numbers.push_back(c.number);
        EXPECT_EQ(c.ok, x_mod_4(c.x) == 0) << c.number;
    }
    EXPECT_EQ(numbers, (std::vector<int>{3, 7, 10, 11, 12}));
    EXPECT_EQ(lines_starting(some.out, "ok ").size() + lines_starting(some.out, "not ok ").size(),
              std::size_t{case_count});
    const auto skipped = lines_starting(some.out, "ok 1 - ");
    EXPECT_EQ(skipped, std::vector<std::string>{"ok 1 - default 0,0 (@1) # SKIP not in --only"});
    EXPECT_EQ(
        lines_starting(some.out, "# pattern:"),
        std::vector<std::string>{"# pattern: fails exactly when X mod 4 is not 0 (3 of 5 cases)"});
    EXPECT_EQ(some.out.substr(some.out.rfind("\n# ") + 1), "# 2 passed, 3 failed, 44 not run\n");
    // One case alone: a test of its own, its status its verdict.
    EXPECT_EQ(run_program(BAKESUITE, args({"--only", "1"}, renderer("plane-unrotated", "png")),
                          dir.path())
                  .status,
              0);
}

TEST(Bakesuite, OutputIsTheGoldenOne) {
    const TempDir dir;
    const RunResult run = run_program(
        BAKESUITE, args({"-s", "32x16", "-j", "4"}, renderer("no-wrap", "png")), dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, read_bytes(fs::path(FIXTURES) / "no-wrap-32x16.tap"));
}

TEST(Bakesuite, RendererInTroubleGivesTroubleAndStatus2) {
    const struct {
        const char* mistake;
        std::vector<std::string> options;
        std::string trouble; // the YAML line of each case in trouble
        std::string stderr_line;
        bool (*in_trouble)(const TapCase&);
        std::string pattern; // without the count of cases
    } renderers[] = {
        {"crash",
         {},
         "  trouble: \"the renderer was killed by signal 6 (Aborted)\"",
         "  stderr: \"suite_renderer: wraps smaller than the map\"",
         [](const TapCase& c) { return c.set == "narrow"; },
         "# pattern: trouble exactly when the wraps are smaller than the size"},
        {"hang",
         {"-t", "3"},
         "  trouble: \"the renderer timed out after 3 s\"",
         "  stderr: \"\"",
         [](const TapCase& c) { return x_mod_4(c.x) == 1; },
         "# pattern: trouble exactly when X mod 4 is 1"},
        {"nothing",
         {},
         "  trouble: \"the renderer wrote no shot SHOT.PNG\"",
         "  stderr: \"suite_renderer: nothing to draw today\"",
         nullptr,
         "# pattern: trouble exactly when Y mod 16 is 0"},
        // C's % leaves a negative position negative: a crash in every case
        // given one.
        {"c-modulo",
         {},
         "  trouble: \"the renderer was killed by signal 11 (Segmentation fault)\"",
         "  stderr: \"suite_renderer: cell index below 0\"",
         [](const TapCase& c) { return c.x < 0 || c.y < 0; },
         "# pattern: trouble exactly when the position is negative"},
    };
    for (const auto& r : renderers) {
        SCOPED_TRACE(r.mistake);
        const TempDir dir;
        const RunResult run =
            run_program(BAKESUITE, args(r.options, renderer(r.mistake, "png")), dir.path());
        EXPECT_EQ(run.status, 2) << run.err;
        const auto cases = tap_cases(run.out);
        ASSERT_EQ(cases.size(), std::size_t{case_count});
        const auto troubles = lines_starting(run.out, "  trouble: ");
        int failing = 0;
        for (const TapCase& c : cases) {
            failing += c.ok ? 0 : 1;
            if (r.in_trouble != nullptr) {
                EXPECT_EQ(!c.ok, r.in_trouble(c)) << c.number;
            }
        }
        ASSERT_GT(failing, 0);
        EXPECT_EQ(troubles, std::vector<std::string>(std::size_t(failing), r.trouble));
        EXPECT_EQ(lines_starting(run.out, "  stderr: "),
                  std::vector<std::string>(std::size_t(failing), r.stderr_line));
        EXPECT_EQ(
            lines_starting(run.out, "# trouble in " + std::to_string(failing) + " cases: ").size(),
            1u);
        // The other cases passed: the pattern is the trouble's.
        EXPECT_EQ(lines_starting(run.out, "# pattern:"),
                  std::vector<std::string>{r.pattern + " (" + std::to_string(failing) + " of " +
                                           std::to_string(case_count) + " cases)"});
    }
}

// A signal ends bakesuite by that signal, with every renderer it started and
// its work folder.
TEST(Bakesuite, SignalEndsTheRenderersAndLeavesNothing) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const TempDir dir;
        fs::create_directory(dir / "tmp");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
            ::signal(SIGINT, SIG_DFL);
            auto a = args({"-t", "100"}, renderer("hang", "png"));
            std::vector<char*> argv{const_cast<char*>(BAKESUITE)};
            for (std::string& s : a) {
                argv.push_back(s.data());
            }
            argv.push_back(nullptr);
            ::execv(BAKESUITE, argv.data());
            ::_exit(127);
        }
        // On a failed assertion the run is not left behind.
        struct Reaper {
            pid_t pid;
            bool reaped = false;
            ~Reaper() {
                if (!reaped) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
            }
        } reaper{pid};
        // A process's command line, or nothing once it has ended: the
        // renderers that do not hang end while they are looked at.
        const auto cmdline_of = [](const fs::path& proc) {
            std::string text;
            const int fd = ::open((proc / "cmdline").c_str(), O_RDONLY);
            if (fd < 0) {
                return text;
            }
            char buffer[4096];
            ssize_t got = 0;
            while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
                text.append(buffer, static_cast<std::size_t>(got));
            }
            ::close(fd);
            return text;
        };
        // The renderers running in their folders. A process counts once its
        // command line is the renderer's: the spawning bakesuite's copy has
        // the folder and the word too, for a moment.
        const auto renderers = [&] {
            std::set<std::string> pids;
            for (const auto& p : fs::directory_iterator("/proc")) {
                std::error_code ec;
                const fs::path cwd = fs::read_symlink(p.path() / "cwd", ec);
                if (!ec && cwd.string().rfind((dir / "tmp").string(), 0) == 0 &&
                    cmdline_of(p.path()).find("hang") != std::string::npos) {
                    pids.insert(p.path().filename().string());
                }
            }
            return pids;
        };
        // Until a renderer that hangs is there: one seen twice, 200 ms apart
        // (only the cases with X mod 4 = 1 hang; the others end at once, and
        // on a loaded machine the first of them may take a while).
        bool hanging = false;
        for (int k = 0; k < 50 && !hanging; ++k) {
            const std::set<std::string> before = renderers();
            ::usleep(200000);
            for (const std::string& p : renderers()) {
                hanging = hanging || before.count(p) != 0;
            }
        }
        ASSERT_TRUE(hanging);
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        reaper.reaped = true;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(renderers().empty());
        EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    }
}

TEST(Bakesuite, CommandIsRunWithoutAShell) {
    const TempDir dir;
    // A shell would run the touch; bakesuite hands the text over as it is.
    auto a = renderer("sound", "png");
    a.back() = "{shot};touch INJECTED";
    const RunResult run = run_program(BAKESUITE, a, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(fs::exists(dir / "INJECTED"));
    EXPECT_EQ(lines_starting(run.out, "  trouble: \"the renderer wrote no shot SHOT.PNG\"").size(),
              std::size_t{case_count});
}

TEST(Bakesuite, PreparedSuiteIsCheckedAsTheRunsAre) {
    const struct {
        const char* mistake;
        const char* form;
        std::vector<std::string> prepare_options;
        std::vector<std::string> check_options;
        const char* shot;
        int status;
        const char* pattern;
    } runs[] = {
        {"sound", "png", {}, {}, "SHOT.PNG", 0, nullptr},
        {"sound", "planar", {"-s", "320x240", "-f", "planar"}, {}, "SHOT.RAW", 0, nullptr},
        {"plane-unrotated",
         "planar",
         {"-s", "320x240", "-f", "planar"},
         {"-n", "FRAME.PLN"},
         "FRAME.PLN",
         1,
         "# pattern: fails exactly when X mod 4 is not 0 (32 of 49 cases)"},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(std::string(r.mistake) + " " + r.form);
        const TempDir dir;
        const RunResult prepared =
            run_program(BAKESUITE, args({"--prepare", "suite"}, r.prepare_options), dir.path());
        ASSERT_EQ(prepared.status, 0) << prepared.err;
        const std::string size = std::string(r.form) == "png" ? "320 x 200" : "320 x 240";
        EXPECT_EQ(prepared.out,
                  "suite: 49 cases of case table 1 at " + size + ", " + r.form + "\n");
        const std::string cases = read_bytes(dir / "suite" / "CASES.TXT");
        std::size_t from = 0;
        int n = 0;
        const std::regex line(
            R"((\d\d) (-?\d+) (-?\d+) (\d+) (\d+) (\d+) (\d+) (\w+) (SHOT\.PNG|SHOT\.RAW)\r)");
        // The reduced positions are --list's.
        const RunResult listed = run_program(BAKESUITE, {"--list"}, dir.path());
        while (from < cases.size()) {
            const std::size_t nl = cases.find('\n', from);
            const std::string l = cases.substr(from, nl - from);
            from = nl + 1;
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, line)) << l;
            ++n;
            char nn[16];
            std::snprintf(nn, sizeof nn, "%02d", n);
            ASSERT_EQ(m[1], nn);
            EXPECT_EQ(m[8], r.form);
            EXPECT_EQ(m[9], std::string(r.form) == "png" ? "SHOT.PNG" : "SHOT.RAW");
            const std::size_t at = ("\n" + listed.out).find("\n" + std::string(nn) + " ");
            ASSERT_NE(at, std::string::npos);
            const std::string entry = listed.out.substr(at, listed.out.find('\n', at) - at);
            const std::string tail =
                " " + m[2].str() + "," + m[3].str() + " " + m[4].str() + "," + m[5].str();
            EXPECT_EQ(entry.substr(entry.size() - std::min(entry.size(), tail.size())), tail) << l;
            const fs::path folder = dir / "suite" / nn;
            for (const char* file : {"DIAGONAL.TIL", "Diagonal.MAP", "Diagonal.PAL"}) {
                EXPECT_TRUE(fs::is_regular_file(folder / file)) << nn << file;
            }
            const RunResult drawn = run_program(
                SUITE_RENDERER, {r.mistake, m[2], m[3], m[6], m[7], m[8], r.shot}, folder);
            ASSERT_EQ(drawn.status, 0) << drawn.err;
        }
        EXPECT_EQ(n, case_count);
        const RunResult checked =
            run_program(BAKESUITE, args({"--check", "suite"}, r.check_options), dir.path());
        EXPECT_EQ(checked.status, r.status) << checked.out << checked.err;
        EXPECT_EQ(tap_cases(checked.out).size(), std::size_t{case_count});
        if (r.pattern != nullptr) {
            EXPECT_EQ(lines_starting(checked.out, "# pattern:"),
                      std::vector<std::string>{r.pattern});
        }
    }
}

TEST(Bakesuite, CheckOfFoldersWithoutShotsIsTrouble) {
    const TempDir dir;
    ASSERT_EQ(run_program(BAKESUITE, {"--prepare", "suite"}, dir.path()).status, 0);
    const RunResult checked = run_program(BAKESUITE, {"--check", "suite"}, dir.path());
    EXPECT_EQ(checked.status, 2);
    EXPECT_EQ(lines_starting(checked.out, "  trouble: \"no shot suite/").size(),
              std::size_t{case_count});
    // No renderer ran, so there is no standard error to show.
    EXPECT_TRUE(lines_starting(checked.out, "  stderr:").empty()) << checked.out;
    // A CASES.TXT of another table is refused whole.
    std::string cases = read_bytes(dir / "suite" / "CASES.TXT");
    cases.replace(cases.find(" 0 0 "), 5, " 4 0 ");
    write_bytes(dir / "suite" / "CASES.TXT", cases);
    // Nor is a shot of it ever an output.
    write_bytes(dir / "suite" / "07" / "SHOT.PNG", "a shot\n");
    const RunResult over =
        run_program(BAKESUITE, {"--check", "suite", "--junit", "suite/07/SHOT.PNG"}, dir.path());
    EXPECT_EQ(over.status, 2);
    EXPECT_EQ(over.err.substr(0, over.err.find('\n')),
              "bakesuite: the output 'suite/07/SHOT.PNG' is the input 'suite/07/SHOT.PNG'");
    EXPECT_EQ(read_bytes(dir / "suite" / "07" / "SHOT.PNG"), "a shot\n");
    const RunResult other = run_program(BAKESUITE, {"--check", "suite"}, dir.path());
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.out, "");
    EXPECT_EQ(other.err, "bakesuite: suite/CASES.TXT: line 1 is not case 01 of case table 1 "
                         "(prepared by another version?)\n");
}

TEST(Bakesuite, UsageAndOwnTroubleGiveStatus2AndRunNothing) {
    const std::string usage = "Usage: bakesuite [-s WxH] [-f png|linear|planar] [-o DIR] [-j N] "
                              "[-t SECONDS] [--junit FILE] [--only LIST] [--shard K/N] "
                              "[--baseline FILE] [--write-baseline FILE] [--retry N] [--csv FILE] "
                              "-- COMMAND [ARG...]\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "bakesuite: no COMMAND given\n" + usage},
        {{"-j", "0", "--", "true"}, "bakesuite: jobs '0' is not a number from 1 to 256\n" + usage},
        {{"-t", "-1", "--", "true"},
         "bakesuite: time limit '-1' is not a number of seconds above 0, at most 86400\n" + usage},
        {{"-s", "321x200", "-f", "planar", "--", "true"},
         "bakesuite: a planar frame's width must be a multiple of 4, not 321\n" + usage},
        {{"--check", "x", "-s", "320x240"},
         "bakesuite: --check takes the size and form from CASES.TXT\n" + usage},
        {{"--prepare", "x", "--", "true"},
         "bakesuite: no COMMAND is run with --prepare or --check\n" + usage},
        {{"-q"}, "bakesuite: unknown option '-q'\n" + usage},
        {{"--junit"}, "bakesuite: option --junit needs a value\n" + usage},
        {{"--prepare", "a", "--check", "b"},
         "bakesuite: only one of --prepare and --check is taken\n" + usage},
        {{"--check", "x", "-n", "a/b"},
         "bakesuite: the shot's name 'a/b' must be a name, not a path\n" + usage},
        {{"-o", "full", "--", "true"}, "bakesuite: full: not empty; give a new or an empty one\n"},
        {{"-o", "file", "--", "true"},
         "bakesuite: file: not a folder; give a new or an empty one\n"},
        {{"--prepare", "full"}, "bakesuite: full: not empty; give a new or an empty one\n"},
        {{"--", "no-such-renderer"},
         "bakesuite: no-such-renderer: no such program (nor on PATH)\n"},
        {{"--only", "5-3", "--", "true"},
         "bakesuite: case list '5-3' has the range 5-3, which ends before it starts\n" + usage},
        {{"--only", "0", "--", "true"},
         "bakesuite: case list '0' is not case numbers from 1 to 49 and ranges A-B, separated "
         "by commas\n" +
             usage},
        {{"--only", "3,,4", "--", "true"},
         "bakesuite: case list '3,,4' is not case numbers from 1 to 49 and ranges A-B, "
         "separated by commas\n" +
             usage},
        {{"--only", "1-50", "--", "true"},
         "bakesuite: case list '1-50' is not case numbers from 1 to 49 and ranges A-B, "
         "separated by commas\n" +
             usage},
        {{"--prepare", "x", "--only", "3"}, "bakesuite: --prepare takes only -s and -f\n" + usage},
        {{"--list", "--", "true"}, "bakesuite: --list takes nothing else\n" + usage},
        {{"--shard", "4/3", "--", "true"},
         "bakesuite: shard '4/3' is not K/N with N from 1 to 49 and K from 1 to N\n" + usage},
        {{"--shard", "1/0", "--", "true"},
         "bakesuite: shard '1/0' is not K/N with N from 1 to 49 and K from 1 to N\n" + usage},
        {{"--shard", "1/2", "--only", "3", "--", "true"},
         "bakesuite: only one of --only and --shard is taken\n" + usage},
        {{"--retry", "-1", "--", "true"},
         "bakesuite: retries '-1' is not a number from 0 to 100\n" + usage},
        {{"--check", "x", "--retry", "2"}, "bakesuite: --retry is for running COMMAND\n" + usage},
        {{"--baseline", "", "--", "true"},
         "bakesuite: the baseline file's name must not be empty\n" + usage},
        {{"--list", "-s", "320x240"}, "bakesuite: --list takes nothing else\n" + usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing_support::describe("bakesuite", c.args));
        const TempDir dir;
        fs::create_directory(dir / "full");
        write_bytes(dir / "full" / "kept", "kept\n");
        write_bytes(dir / "file", "kept\n");
        const RunResult run = run_program(BAKESUITE, c.args, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(read_bytes(dir / "full" / "kept"), "kept\n");
        EXPECT_EQ(read_bytes(dir / "file"), "kept\n");
    }
}

TEST(Bakesuite, HelpAndVersion) {
    const TempDir dir;
    const RunResult help = run_program(BAKESUITE, {"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, read_bytes(fs::path(FIXTURES) / "help.txt"));
    const RunResult version = run_program(BAKESUITE, {"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "bakesuite (Diagonal) " DIAGONAL_VERSION "\n");
}

TEST(Bakesuite, WithoutGeneratorsItSaysSo) {
    const TempDir dir;
    // bakesuite alone in a folder, and a PATH without the generators.
    fs::copy_file(BAKESUITE, dir / "bakesuite");
    const std::string saved = std::getenv("PATH");
    ::setenv("PATH", "/usr/bin:/bin", 1);
    const RunResult run =
        run_program((dir / "bakesuite").string(), {"--prepare", "suite"}, dir.path());
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "bakesuite: tilebake was found neither beside bakesuite nor on PATH; the "
                       "data sets cannot be made\n");
    EXPECT_FALSE(fs::exists(dir / "suite"));
}

// prove reads the TAP output, and xmllint finds the JUnit XML well-formed;
// a failing run is the one with YAML blocks in it.
TEST(Bakesuite, ProveReadsTheTapAndTheJUnitIsWellFormed) {
    for (const char* tool : {"/usr/bin/prove", "/usr/bin/xmllint"}) {
        if (!fs::exists(tool)) {
            GTEST_SKIP() << tool << " is not installed (.ci/install-deps installs it)";
        }
    }
    const TempDir dir;
    const RunResult run =
        run_program(BAKESUITE, args({"--junit", "results.xml"}, renderer("plane-unrotated", "png")),
                    dir.path());
    ASSERT_EQ(run.status, 1);
    std::size_t failed = 0;
    for (const TapCase& c : tap_cases(run.out)) {
        failed += x_mod_4(c.x) != 0 ? 1 : 0;
    }
    write_bytes(dir / "suite.tap", run.out);
    const RunResult proved =
        run_program("/usr/bin/prove", {"-v", "-e", "cat", "suite.tap"}, dir.path());
    EXPECT_EQ(proved.status, 1) << proved.out << proved.err; // prove: some tests failed
    EXPECT_NE(proved.out.find("Failed " + std::to_string(failed) + "/49 subtests"),
              std::string::npos)
        << proved.out;
    EXPECT_EQ(proved.out.find("Parse errors"), std::string::npos) << proved.out;
    const RunResult linted =
        run_program("/usr/bin/xmllint", {"--noout", "results.xml"}, dir.path());
    EXPECT_EQ(linted.status, 0) << linted.err;
    // A renderer's message of markup and bytes that are no UTF-8 keeps both
    // well-formed: the last line, the control byte a blank, the bad byte '?'
    // in the XML and U+FFFD escaped in the YAML.
    const RunResult noisy = run_program(
        BAKESUITE, args({"--junit", "noisy.xml"}, renderer("noisy", "png")), dir.path());
    ASSERT_EQ(noisy.status, 2);
    EXPECT_EQ(lines_starting(noisy.out, "  stderr: "),
              std::vector<std::string>(
                  case_count, "  stderr: \"suite_renderer: <&\\\"]]>  \\uFFFD\xc3\xa9 fails\""));
    write_bytes(dir / "noisy.tap", noisy.out);
    const RunResult noisy_proved =
        run_program("/usr/bin/prove", {"-e", "cat", "noisy.tap"}, dir.path());
    EXPECT_EQ(noisy_proved.out.find("Parse errors"), std::string::npos) << noisy_proved.out;
    const RunResult noisy_linted =
        run_program("/usr/bin/xmllint", {"--noout", "noisy.xml"}, dir.path());
    EXPECT_EQ(noisy_linted.status, 0) << noisy_linted.err;
    EXPECT_NE(read_bytes(dir / "noisy.xml")
                  .find("<error message=\"the renderer exited with status 3\">"
                        "stderr: suite_renderer: &lt;&amp;&quot;]]&gt;  ?\xc3\xa9 fails"
                        "</error>"),
              std::string::npos);
    const std::string xml = read_bytes(dir / "results.xml");
    EXPECT_NE(xml.find("<testsuites name=\"bakesuite\" tests=\"49\" failures=\"" +
                       std::to_string(failed) + "\" errors=\"0\""),
              std::string::npos)
        << xml.substr(0, 300);
}

} // namespace

namespace {

// A renderer that fails every case with a last line of standard error that
// holds U+FFFE and U+FFFF, characters XML 1.0 forbids.
const char forbidden_renderer[] = "#!/bin/sh\n"
                                  "printf 'first line\\n' >&2\n"
                                  "printf 'bad \\357\\277\\276 and \\357\\277\\277 <end>\\n' >&2\n"
                                  "exit 3\n";

} // namespace

TEST(Bakesuite, JUnitStaysWellFormedForCharactersXmlForbids) {
    const TempDir dir;
    write_bytes(dir / "forbidden.sh", forbidden_renderer);
    fs::permissions(dir / "forbidden.sh", fs::perms::owner_all);
    const RunResult run = run_program(
        BAKESUITE, {"--junit", "results.xml", "--", "./forbidden.sh", "{shot}"}, dir.path());
    ASSERT_EQ(run.status, 2) << run.out << run.err;
    const std::string xml = read_bytes(dir / "results.xml");
    const std::string error = "<error message=\"the renderer exited with status 3\">"
                              "stderr: bad ? and ? &lt;end&gt;</error>";
    std::size_t count = 0;
    for (std::size_t at = xml.find(error); at != std::string::npos; at = xml.find(error, at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, std::size_t{case_count}) << xml.substr(0, 600);
    EXPECT_EQ(xml.find("\xef\xbf"), std::string::npos);
    if (!fs::exists("/usr/bin/xmllint")) {
        GTEST_SKIP() << "/usr/bin/xmllint is not installed (.ci/install-deps installs it)";
    }
    const RunResult linted =
        run_program("/usr/bin/xmllint", {"--noout", "results.xml"}, dir.path());
    EXPECT_EQ(linted.status, 0) << linted.err;
}

namespace {

// A renderer that fails every case with a last line of standard error of
// characters no YAML document may hold (or that a YAML 1.1 reader takes for
// line breaks), among quotes and a backslash. (Its control bytes would be
// blanks before any report is written.)
const char yaml_forbidden_renderer[] =
    "#!/bin/sh\n"
    "printf 'first line\\n' >&2\n"
    "printf 'bad \"q\" \\\\ \\302\\205 \\302\\237 \\342\\200\\250 "
    "\\357\\277\\276 \\357\\277\\277 end\\n' >&2\n"
    "exit 3\n";

// Reads each YAML block of the TAP file argv[1] and prints how many there are
// if each one's stderr is the text of the file argv[2].
const char yaml_reader[] = R"(import sys, yaml
tap = open(sys.argv[1], 'rb').read().decode('utf-8')
want = open(sys.argv[2], 'rb').read().decode('utf-8')
blocks, block = [], None
for line in tap.split('\n'):
    if line == '  ---':
        block = []
    elif line == '  ...':
        blocks.append(yaml.safe_load('\n'.join(block)))
        block = None
    elif block is not None:
        block.append(line[2:])
wrong = [b['stderr'] for b in blocks if b['stderr'] != want]
if wrong:
    sys.exit('stderr read back as ' + ascii(wrong[0]) + ', not ' + ascii(want))
print(len(blocks), 'blocks')
)";

} // namespace

TEST(Bakesuite, TapYamlReadsBackTheRendererLineForCharactersYamlForbids) {
    const TempDir dir;
    write_bytes(dir / "forbidden.sh", yaml_forbidden_renderer);
    fs::permissions(dir / "forbidden.sh", fs::perms::owner_all);
    const RunResult run = run_program(BAKESUITE, {"--", "./forbidden.sh", "{shot}"}, dir.path());
    ASSERT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(lines_starting(run.out, "  stderr: "),
              std::vector<std::string>(case_count, R"(  stderr: "bad \"q\" \\ \x85 \x9F )"
                                                   R"(\u2028 \uFFFE \uFFFF end")"));
    const RunResult has_yaml = run_program("/usr/bin/python3", {"-c", "import yaml"}, dir.path());
    if (has_yaml.status != 0) {
        GTEST_SKIP() << "python3's yaml module is not installed (python3-yaml; .ci/install-deps "
                        "installs it)";
    }
    write_bytes(dir / "suite.tap", run.out);
    write_bytes(dir / "stderr.txt", "bad \"q\" \\ \xc2\x85 \xc2\x9f \xe2\x80\xa8 "
                                    "\xef\xbf\xbe \xef\xbf\xbf end");
    write_bytes(dir / "read.py", yaml_reader);
    const RunResult read =
        run_program("/usr/bin/python3", {"read.py", "suite.tap", "stderr.txt"}, dir.path());
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, std::to_string(case_count) + " blocks\n") << read.err;
}
