// bakesuite against what breaks promises: a hostile renderer (links planted
// in the work folder, a daemon, a flood of standard error), a hostile folder
// (a FIFO, a link swapped in a loop), a killed run, a closed standard
// output, too little memory, and a CASES.TXT that is almost right. Every
// hostile step points only at decoys inside the test's own folder.
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::run_program;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_bytes;

constexpr int case_count = 49;

class Environment : public ::testing::Environment {
  public:
    void SetUp() override {
        const std::string path = std::string(GENERATOR_PATH) + ":" + std::getenv("PATH");
        ::setenv("PATH", path.c_str(), 1);
    }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// A TAP that is lost is trouble, said before anything is run or made.
TEST(BakesuiteHostile, ClosedStandardOutputIsTrouble) {
    const std::vector<std::string> runs[] = {
        {"--", BAKEFRAME, "-s", "{w}x{h}", "-o", "{shot}", "{x},{y}"},
        {"--prepare", "suite"},
    };
    for (const auto& a : runs) {
        SCOPED_TRACE(a[0]);
        const TempDir dir;
        RunOptions closed;
        closed.closed_descriptor = 1;
        const RunResult run = run_program(BAKESUITE, a, dir.path(), closed);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "bakesuite: standard output: cannot write: Bad file descriptor\n");
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

// CASES.TXT is read field by field: exactly six, numbers as written and in
// range, no NUL, lines ended by LF or CR LF, blank lines only at the end.
TEST(BakesuiteHostile, CasesTxtIsReadStrictly) {
    const TempDir dir;
    ASSERT_EQ(run_program(BAKESUITE, {"--prepare", "suite"}, dir.path()).status, 0);
    const std::string prepared = read_bytes(dir / "suite" / "CASES.TXT");
    const std::string first = prepared.substr(0, prepared.find("\r\n"));
    ASSERT_EQ(first.substr(first.rfind(' ') - 8), " 320 200 png");
    const std::string rest = prepared.substr(first.size());
    const std::string head = first.substr(0, first.rfind(' ') - 8);
    const std::string at1 = "bakesuite: suite/CASES.TXT: line 1 ";
    const struct {
        const char* what;
        std::string text;
        std::string err; // empty: read, every case judged (in trouble: no shots)
    } cases[] = {
        {"as prepared", prepared, ""},
        {"LF line ends",
         [&] {
             std::string t = prepared;
             for (std::size_t at = t.find('\r'); at != std::string::npos; at = t.find('\r')) {
                 t.erase(at, 1);
             }
             return t;
         }(),
         ""},
        {"trailing blank lines", prepared + "\r\n\n", ""},
        {"no end on the last line", prepared.substr(0, prepared.size() - 2), ""},
        {"text after the form", head + " 320 200 png x" + rest, at1 + "is not NN X Y W H FORM\n"},
        {"text after a NUL", head + " 320 200 png" + std::string(1, '\0') + "x" + rest,
         at1 + "holds a NUL byte\n"},
        {"+0", "01 +0" + head.substr(head.find(' ', 3)) + " 320 200 png" + rest,
         at1 + "is not NN X Y W H FORM\n"},
        {"a width of 2^32 + 320", head + " 4294967616 200 png" + rest,
         at1 + "is not NN X Y W H FORM\n"},
        {"a width of 4097", head + " 4097 200 png" + rest, at1 + "is not NN X Y W H FORM\n"},
        {"two blanks", head + "  320 200 png" + rest, at1 + "is not NN X Y W H FORM\n"},
        {"a lone CR", head + " 320 200\rpng" + rest, at1 + "is not NN X Y W H FORM\n"},
        {"a tab", head + " 320\t200 png" + rest, at1 + "is not NN X Y W H FORM\n"},
        {"a blank line among the cases", first + "\r\n\r\n" + rest.substr(2),
         "bakesuite: suite/CASES.TXT: line 2 is not NN X Y W H FORM\n"},
        {"a case short", prepared.substr(0, prepared.rfind("49 ")),
         "bakesuite: suite/CASES.TXT: 48 cases, not the 49 of case table 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(dir / "suite" / "CASES.TXT", c.text);
        const RunResult run = run_program(BAKESUITE, {"--check", "suite"}, dir.path());
        EXPECT_EQ(run.status, 2);
        if (c.err.empty()) {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(count_of(run.out, "  trouble: \"no shot suite/"), std::size_t{case_count});
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, c.err);
        }
    }
}

// Too little memory is trouble with a message, in the main thread and in
// every case's: never an abort.
TEST(BakesuiteHostile, OutOfMemoryIsTrouble) {
    const TempDir dir;
    ASSERT_EQ(run_program("/bin/sh", {"-c", "tilebake && gridbake && huebake"}, dir.path()).status,
              0);
    // A 4096 x 4096 shot that is not the frame at @1.
    ASSERT_EQ(
        run_program(BAKEFRAME, {"-s", "4096x4096", "-o", "big.png", "3,0"}, dir.path()).status, 0);
    const RunResult diff = run_program(
        "/bin/sh", {"-c", "ulimit -v 50000 && exec \"$0\" -s 4096x4096 big.png @1", BAKEDIFF},
        dir.path());
    EXPECT_EQ(diff.status, 2);
    EXPECT_EQ(diff.err, "bakediff: out of memory\n");
    EXPECT_FALSE(fs::exists(dir / "diff.png"));
    for (int round = 0; round < 3; ++round) {
        const RunResult suite = run_program(
            "/bin/sh",
            {"-c", "ulimit -v 50000 && exec \"$0\" -j8 -- \"$1\" -s {w}x{h} -o {shot} {x},{y}",
             BAKESUITE, BAKEFRAME},
            dir.path());
        EXPECT_EQ(suite.status, 2) << suite.err;
        EXPECT_EQ(suite.err.find("terminate"), std::string::npos) << suite.err;
    }
}

} // namespace
