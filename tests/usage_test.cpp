// The view programs' command lines: --help as committed beside the test, the
// version, and the usage line every usage error ends with.
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

struct Program {
    // Used three ways: to find the help text, to match the start of error lines and to label a
    // failing case.
    const char* name;
    const char* path;
    // The exit status expected then: 1 or 2 depending on the program, unlike usage errors, which
    // give 2 in all four.
    int failure; // when standard output fails
};
const Program programs[] = {{"bakeview", BAKEVIEW, 1},
                            {"bakeframe", BAKEFRAME, 1},
                            {"bakediff", BAKEDIFF, 2},
                            {"bakescroll", BAKESCROLL, 2}};

std::string help_of(const Program& p) {
    return read_bytes(fs::path(HELP_DIR) / (std::string(p.name) + ".txt"));
}

} // namespace

TEST(Usage, HelpIsAsCommittedAndComesFirst) {
    for (const Program& p : programs) {
        const std::string help = help_of(p);
        // An empty help text would let a program that prints nothing pass the comparisons below.
        ASSERT_FALSE(help.empty()) << p.name;
        // The leftmost option decides: -h before an unknown -x still prints the help, and --help
        // before --version wins. The run after this loop has --version first and expects the
        // version instead.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"--help"}, {"-h"}, {"-h", "-x"}, {"--help", "--version"}}) {
            SCOPED_TRACE(describe(p.name, args));
            TempDir dir;
            const auto run = run_program(p.path, args, dir.path());
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, help);
            EXPECT_EQ(run.err, "");
            // Asking for help must not leave any file in the working directory.
            EXPECT_TRUE(fs::is_empty(dir.path()));
        }
        TempDir dir;
        const auto run = run_program(p.path, {"--version", "-h"}, dir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, std::string(p.name) + " (Diagonal) " + DIAGONAL_VERSION + "\n");
        EXPECT_EQ(run.err, "");
    }
}

// Each error is the program's name, the fault and the help's first line.
TEST(Usage, ErrorsEndWithTheHelpsUsageLine) {
    // Options are matched whole: -hx is not split into -h and -x, --hel is not completed to
    // --help, and --help=1 takes no value. In the pair, -x comes first, so the -h after it does
    // not rescue the command line.
    const std::vector<std::vector<std::string>> unknown = {
        {"-x"}, {"-hx"}, {"--hel"}, {"--help=1"}, {"---"}, {"-x", "-h"}, {"--frame"}};
    for (const Program& p : programs) {
        const std::string help = help_of(p);
        // The + 1 keeps the newline, so usage can be appended to the error line as a complete last
        // line.
        const std::string usage = help.substr(0, help.find('\n') + 1);
        for (const auto& args : unknown) {
            SCOPED_TRACE(describe(p.name, args));
            TempDir dir;
            const auto run = run_program(p.path, args, dir.path());
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.out, "");
            // The message quotes just the first argument, so for -x -h it names -x.
            EXPECT_EQ(run.err,
                      std::string(p.name) + ": unknown option '" + args[0] + "'\n" + usage);
            EXPECT_TRUE(fs::is_empty(dir.path()));
        }
    }
}

// What was asked for is lost: as a failed write, with the reason.
TEST(Usage, HelpOrVersionThatCannotBeWritten) {
    for (const Program& p : programs) {
        for (const std::string arg : {"--help", "--version"}) {
            RunOptions full;
            // On Linux this device accepts being opened but fails writes with ENOSPC, so the error
            // appears when the output is written or flushed.
            full.stdout_path = "/dev/full";
            RunOptions closed;
            // Descriptor 1 is standard output; writing to it once closed fails with EBADF.
            closed.closed_descriptor = 1;
            const struct {
                // A reference, so full and closed must outlive the array; both are declared before
                // it in the same loop body.
                const RunOptions& options;
                std::string reason;
            } cases[] = {{full, "No space left on device"}, {closed, "Bad file descriptor"}};
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(p.name) + " " + arg + ": " + c.reason);
                TempDir dir;
                const auto run = run_program(p.path, {arg}, dir.path(), c.options);
                EXPECT_EQ(run.status, p.failure);
                // The whole of standard error is compared, so no usage line may follow: this is a
                // failed write, not a wrong command line.
                EXPECT_EQ(run.err, std::string(p.name) +
                                       ": standard output: cannot write: " + c.reason + "\n");
            }
        }
    }
}
