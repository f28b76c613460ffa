// The three generators together: the default data set pinned byte for byte,
// and each program under the faults a user's shell can hand it.
#include "run_program.hpp"
#include "sha256.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// A write or the close fails: on a full device (a link to /dev/full in the
// file's place) or past a file-size limit.
struct WriteFault {
    const char* what;
    std::vector<std::string> args;
    bool full_device;
    long size_limit;
};

struct Generator {
    const char* program;
    const char* file;
    const char* progress; // the progress message, without its number
    int steps;            // progress messages in a default run
    const char* done;
    std::size_t size;   // the default file's length
    const char* sha256; // the default file's digest
    // The open fails (a directory in the file's place): a run's arguments and
    // all it prints, the message where the program opens.
    std::vector<std::string> open_args;
    const char* open_failure;
    std::vector<WriteFault> write_faults;
    // Standard output a pipe whose reader has gone: a run's arguments.
    std::vector<std::string> console_gone_args;
};

// One row a generator: its default run, then the faults a user's shell can
// hand it. Digests of the default files, taken once from files checked byte
// for byte against the layouts in README.md (tile roles, map stripes, palette
// ramps): any change to a byte of the data set shows here.
const Generator generators[] = {
    {TILEBAKE,
     "DIAGONAL.TIL",
     "Square ",
     256,
     "All done!     \n",
     65536,
     "79d051d353439204cbd09c89ffe9b3384f8cc20a473dafec9f71a691f6611db9",
     {"16"}, // the count is read after the open
     "Couldn't open DIAGONAL.TIL for write.\n",
     {{"full device, first record write", {}, true, -1},
      {"full device, only the close", {"2"}, true, -1},
      {"size limit inside a record", {}, false, 1000},
      {"size limit at a record boundary", {"16"}, false, 2048}},
     {}},
    {GRIDBAKE,
     "Diagonal.MAP",
     "Map row ",
     255,
     "All done!    \n",
     32 + 255 * 255,
     "2a839696de21258eace4613029e15c2d700f14ac064a2d28da2743d6f77fe8be",
     {"40", "25"}, // the sizes are printed before the open
     "Width = 40\nHeight = 25\nCouldn't open Diagonal.MAP for write.\n",
     {{"full device, large map", {}, true, -1},
      {"full device, only the close", {"3", "1"}, true, -1},
      {"size limit inside the header", {"10", "5"}, false, 20},
      {"size limit inside the rows", {}, false, 5000},
      {"size limit one byte short", {"10", "5"}, false, 81}},
     {"40", "25"}}, // the console fails already before the open
    {HUEBAKE,
     "Diagonal.PAL",
     "Palette ",
     256,
     "All done!    \n",
     768,
     "bbd04ec606b7d908764256f1544a1d8279cc4e412526d72ddccfb4af8f58760e",
     {},
     "Couldn't open Diagonal.PAL for write.\n",
     {{"full device", {}, true, -1},
      {"size limit of zero: not one byte fits", {}, false, 0},
      {"size limit inside an entry", {}, false, 100},
      {"size limit one byte short", {}, false, 767}},
     {}},
};

std::string default_console(const Generator& g) {
    std::string out;
    for (int i = 0; i < g.steps; ++i) {
        out += g.progress + std::to_string(i) + "\r";
    }
    return out + g.done;
}

std::string name_of(const Generator& g) {
    return fs::path(g.program).filename().string();
}

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

TEST(DefaultDataSet, EachFileIsExactlyTheKnownOne) {
    for (const auto& g : generators) {
        SCOPED_TRACE(name_of(g));
        TempDir dir;
        const auto run = run_program(g.program, {}, dir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, default_console(g));
        const std::string file = read_bytes(dir / g.file);
        EXPECT_EQ(file.size(), g.size);
        EXPECT_EQ(sha256_hex(file), g.sha256);
    }
}

// A closed descriptor is reopened on /dev/null before the file is opened, so
// the file never takes descriptor 1 and fills with progress text; the run goes
// on as with a console that has gone away.
TEST(ClosedDescriptor, FileIsStillWholeAndStatusAsUsual) {
    for (const auto& g : generators) {
        for (const int fd : {0, 1, 2}) {
            SCOPED_TRACE(name_of(g) + " with descriptor " + std::to_string(fd) + " closed");
            TempDir dir;
            RunOptions options;
            options.closed_descriptor = fd;
            const auto run = run_program(g.program, {}, dir.path(), options);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, fd == 1 ? "" : default_console(g));
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(entries(dir.path()), std::set<std::string>{g.file});
            EXPECT_EQ(sha256_hex(read_bytes(dir / g.file)), g.sha256);
        }
    }
}

// Each program is held in its first progress write, after its file was opened
// and truncated (an older file stood there) and its first record written into
// the stdio buffer; the signal must remove that file, and only it, then end
// the program by the same signal.
TEST(EndingSignal, MidRunRemovesTheFileAndEndsBySameSignal) {
    if (!can_see_blocked_system_calls()) {
        GTEST_SKIP() << "/proc/PID/syscall is not available to see where the program waits";
    }
    for (const auto& g : generators) {
        for (const int sig : ending_signals) {
            SCOPED_TRACE(name_of(g) + " sent signal " + std::to_string(sig));
            TempDir dir;
            write_bytes(dir / g.file, "an older file");
            write_bytes(dir / "keep.txt", "not the program's");
            bool opened = false;
            RunOptions options;
            options.signal_at_first_write = sig;
            options.when_stopped = [&] {
                opened = read_bytes(dir / g.file).empty() && fs::exists(dir / g.file);
            };
            const auto run = run_program(g.program, {}, dir.path(), options);
            EXPECT_TRUE(opened) << "the program was not past its open when signalled";
            EXPECT_EQ(run.status, 128 + sig);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(entries(dir.path()), std::set<std::string>{"keep.txt"});
        }
    }
}

// gridbake prints the size it takes before it opens the map: a signal there
// must leave the previous map alone.
TEST(EndingSignal, BeforeTheOpenKeepsTheOlderFile) {
    if (!can_see_blocked_system_calls()) {
        GTEST_SKIP() << "/proc/PID/syscall is not available to see where the program waits";
    }
    for (const int sig : ending_signals) {
        SCOPED_TRACE("gridbake 10 sent signal " + std::to_string(sig));
        TempDir dir;
        write_bytes(dir / "Diagonal.MAP", "an older map");
        RunOptions options;
        options.signal_at_first_write = sig;
        const auto run = run_program(GRIDBAKE, {"10"}, dir.path(), options);
        EXPECT_EQ(run.status, 128 + sig);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(read_bytes(dir / "Diagonal.MAP"), "an older map");
    }
}

// A signal ignored at start (nohup, a background job of a script) stays
// ignored: the run finishes once its console drains.
TEST(EndingSignal, IgnoredAtStartIsStillIgnored) {
    if (!can_see_blocked_system_calls()) {
        GTEST_SKIP() << "/proc/PID/syscall is not available to see where the program waits";
    }
    for (const auto& g : generators) {
        for (const int sig : ending_signals) {
            SCOPED_TRACE(name_of(g) + " ignoring signal " + std::to_string(sig));
            TempDir dir;
            RunOptions options;
            options.signal_at_first_write = sig;
            options.ignored_signal = sig;
            const auto run = run_program(g.program, {}, dir.path(), options);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, default_console(g));
            EXPECT_EQ(sha256_hex(read_bytes(dir / g.file)), g.sha256);
        }
    }
}

TEST(OpenFailure, IsReportedWhereTheProgramOpensAndTheDirectoryStays) {
    for (const auto& g : generators) {
        SCOPED_TRACE(describe(name_of(g), g.open_args));
        TempDir dir;
        fs::create_directory(dir / g.file);
        const auto run = run_program(g.program, g.open_args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, g.open_failure);
        EXPECT_TRUE(fs::is_directory(dir / g.file));
        EXPECT_TRUE(fs::is_empty(dir / g.file));
    }
}

TEST(WriteFailure, RemovesTheFileAndFails) {
    for (const auto& g : generators) {
        for (const auto& c : g.write_faults) {
            SCOPED_TRACE(describe(name_of(g), c.args) + ": " + c.what);
            TempDir dir;
            if (c.full_device) {
                fs::create_symlink("/dev/full", dir / g.file);
            }
            const auto run = run_program(g.program, c.args, dir.path(), {c.size_limit});
            // A device is no file of the run's own: the link to it stays.
            expect_failed_write(run, dir.path(), g.file, c.full_device ? "/dev/full" : "");
        }
    }
}

// The file is the one the same run writes with a console.
TEST(ConsoleGone, StillLeavesAWholeFile) {
    for (const auto& g : generators) {
        SCOPED_TRACE(describe(name_of(g), g.console_gone_args));
        TempDir with_console;
        ASSERT_EQ(run_program(g.program, g.console_gone_args, with_console.path()).status, 0);
        TempDir dir;
        RunOptions options;
        options.stdout_reader_gone = true;
        const auto run = run_program(g.program, g.console_gone_args, dir.path(), options);
        EXPECT_EQ(run.status, 0);
        const std::string file = read_bytes(dir / g.file);
        EXPECT_FALSE(file.empty());
        EXPECT_EQ(file, read_bytes(with_console / g.file));
        if (g.console_gone_args.empty()) {
            EXPECT_EQ(sha256_hex(file), g.sha256);
        }
    }
}

namespace {

// A character device node made in dir: the null (minor 3) or the full device
// (minor 7). Empty when made; otherwise why this system does not let the
// test make one that it can open.
std::string make_device(const fs::path& node, unsigned minor) {
    if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, minor)) != 0) {
        return std::string("mknod is not permitted here: ") + std::strerror(errno);
    }
    const int fd = ::open(node.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        return std::string("a device node made here cannot be opened: ") + std::strerror(errno);
    }
    ::close(fd);
    return "";
}

bool is_device(const fs::path& node, unsigned minor) {
    struct stat st {};
    return ::lstat(node.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == makedev(1, minor);
}

bool is_fifo_node(const fs::path& node) {
    struct stat st {};
    return ::lstat(node.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

} // namespace

// A device at the name is written in place: the null device takes the whole
// run, the full device fails it; either way the node is not the run's own
// file and stays.
TEST(OutputNotAFile, DeviceIsWrittenInPlaceAndStays) {
    for (const auto& g : generators) {
        for (const unsigned minor : {3U, 7U}) {
            SCOPED_TRACE(name_of(g) + (minor == 3 ? " into a null device" : " into a full device"));
            TempDir dir;
            const std::string why = make_device(dir / g.file, minor);
            if (!why.empty()) {
                GTEST_SKIP() << why;
            }
            const auto run = run_program(g.program, {}, dir.path());
            if (minor == 3) {
                EXPECT_EQ(run.status, 0);
                EXPECT_EQ(run.out, default_console(g));
            } else {
                EXPECT_EQ(run.status, 1);
                EXPECT_NE(run.out.find("Couldn't write " + std::string(g.file) + ".\n"),
                          std::string::npos)
                    << run.out;
            }
            EXPECT_TRUE(is_device(dir / g.file, minor)) << "the device node was removed";
            EXPECT_EQ(entries(dir.path()), std::set<std::string>{g.file});
        }
    }
}

// A FIFO would hold the open until a reader comes, with the ending signals
// held off: it is refused at once, reader or not, as an open that fails.
TEST(OutputNotAFile, FifoIsRefusedWithoutWaiting) {
    enum class Fifo { at_name, with_reader, behind_link };
    for (const auto& g : generators) {
        for (const Fifo kind : {Fifo::at_name, Fifo::with_reader, Fifo::behind_link}) {
            SCOPED_TRACE(describe(name_of(g), g.open_args) + " case " +
                         std::to_string(static_cast<int>(kind)));
            TempDir dir;
            const fs::path fifo = kind == Fifo::behind_link ? dir / "pipe" : dir / g.file;
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
            if (kind == Fifo::behind_link) {
                fs::create_symlink("pipe", dir / g.file);
            }
            const int reader =
                kind == Fifo::with_reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
            RunOptions options;
            options.end_if_waiting_for_fifo = true;
            const auto run = run_program(g.program, g.open_args, dir.path(), options);
            EXPECT_FALSE(run.waited_for_fifo) << "the program waited for a reader of the FIFO";
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, g.open_failure);
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(is_fifo_node(fifo));
            if (reader >= 0) {
                char byte = 0;
                EXPECT_EQ(::read(reader, &byte, 1), 0) << "the program wrote into the FIFO";
                ::close(reader);
            }
        }
    }
}

// A link at the fixed name is written through, as a shell's redirection
// would, also when it dangles; the file it leads to is the run's own, so a
// failed write removes that file and leaves the link.
TEST(OutputNotAFile, LinkAtTheNameIsWrittenThrough) {
    struct Case {
        const char* what;
        bool decoy_there;
        bool fails;
    };
    const Case cases[] = {{"link to an older file", true, false},
                          {"dangling link", false, false},
                          {"link, then a failed write", true, true}};
    for (const auto& g : generators) {
        for (const Case& c : cases) {
            SCOPED_TRACE(name_of(g) + ": " + c.what);
            TempDir dir;
            fs::create_directory(dir / "elsewhere");
            const fs::path decoy = dir / "elsewhere" / "decoy";
            if (c.decoy_there) {
                write_bytes(decoy, "an older file");
            }
            fs::create_symlink("elsewhere/decoy", dir / g.file);
            write_bytes(dir / "keep.txt", "not the program's");
            RunOptions options;
            const WriteFault& fault = g.write_faults.back();
            ASSERT_GE(fault.size_limit, 0);
            if (c.fails) {
                options.file_size_limit = fault.size_limit;
            }
            const auto& args = c.fails ? fault.args : std::vector<std::string>{};
            const auto run = run_program(g.program, args, dir.path(), options);
            if (c.fails) {
                expect_failed_write(run, dir.path(), g.file, "elsewhere/decoy");
                EXPECT_FALSE(fs::exists(fs::symlink_status(decoy)));
            } else {
                EXPECT_EQ(run.status, 0);
                EXPECT_EQ(run.out, default_console(g));
                ASSERT_TRUE(fs::is_symlink(dir / g.file));
                EXPECT_EQ(fs::read_symlink(dir / g.file), "elsewhere/decoy");
                EXPECT_EQ(sha256_hex(read_bytes(decoy)), g.sha256);
            }
            EXPECT_EQ(read_bytes(dir / "keep.txt"), "not the program's");
            EXPECT_EQ(entries(dir.path()),
                      (std::set<std::string>{g.file, "elsewhere", "keep.txt"}));
        }
    }
}

// A signal while the program waits in its first progress write, its output
// opened: the file behind a link is removed and the link stays; a device
// node stays. Either way the run ends by that signal.
TEST(OutputNotAFile, EndingSignalRemovesOnlyTheRunsOwnFile) {
    if (!can_see_blocked_system_calls()) {
        GTEST_SKIP() << "/proc/PID/syscall is not available to see where the program waits";
    }
    for (const auto& g : generators) {
        for (const bool device : {false, true}) {
            for (const int sig : ending_signals) {
                SCOPED_TRACE(name_of(g) + (device ? " into a device" : " through a link") +
                             ", signal " + std::to_string(sig));
                TempDir dir;
                const fs::path decoy = dir / "decoy";
                if (device) {
                    const std::string why = make_device(dir / g.file, 3);
                    if (!why.empty()) {
                        GTEST_SKIP() << why;
                    }
                } else {
                    write_bytes(decoy, "an older file");
                    fs::create_symlink("decoy", dir / g.file);
                }
                bool opened = false;
                RunOptions options;
                options.signal_at_first_write = sig;
                options.when_stopped = [&] {
                    opened = device || (fs::exists(decoy) && read_bytes(decoy).empty());
                };
                const auto run = run_program(g.program, {}, dir.path(), options);
                EXPECT_TRUE(opened) << "the program was not past its open when signalled";
                EXPECT_EQ(run.status, 128 + sig);
                EXPECT_EQ(run.out, "");
                EXPECT_EQ(entries(dir.path()), std::set<std::string>{g.file});
                if (device) {
                    EXPECT_TRUE(is_device(dir / g.file, 3));
                } else {
                    EXPECT_TRUE(fs::is_symlink(dir / g.file));
                }
            }
        }
    }
}

namespace {

const std::string tilebake_help =
    "Usage: tilebake [COUNT]\n"
    "Writes the tile set DIAGONAL.TIL into the current directory, replacing the\n"
    "one there: COUNT tiles of 16 x 16 pixels in four-plane order (default 256,\n"
    "at most 256). See tilebake(1).\n"
    "  -h, --help  show this help and exit (only as the first argument)\n"
    "  --version   show the version and exit (only as the first argument)\n";
const std::string gridbake_help =
    "Usage: gridbake [WIDTH [HEIGHT]]\n"
    "Writes the map Diagonal.MAP into the current directory, replacing the one\n"
    "there: WIDTH x HEIGHT tile numbers in diagonal stripes after a 32-byte\n"
    "header (default 255 x 255, each side 1 to 255; one side makes it square).\n"
    "See gridbake(1).\n"
    "  -h, --help  show this help and exit (only as the first argument)\n"
    "  --version   show the version and exit (only as the first argument)\n";
const std::string huebake_help =
    "Usage: huebake\n"
    "Writes the palette Diagonal.PAL into the current directory, replacing the\n"
    "one there: 256 colours of three 6-bit components. See huebake(1).\n"
    "  -h, --help  show this help and exit (only as the first argument)\n"
    "  --version   show the version and exit (only as the first argument)\n";

std::string version_of(const std::string& program) {
    return program + " (Diagonal) " + DIAGONAL_VERSION + "\n";
}

struct Snapshot {
    std::string bytes;
    fs::file_time_type mtime;
    bool operator==(const Snapshot&) const = default;
};

// A folder holding a whole data set, each file dated a day back, so a run
// that rewrote one even with the same bytes shows.
std::map<std::string, Snapshot> make_dataset(const fs::path& dir) {
    std::map<std::string, Snapshot> files;
    for (const auto& g : generators) {
        run_program(g.program, {}, dir);
        const fs::path file = dir / g.file;
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(24));
        files[g.file] = {read_bytes(file), fs::last_write_time(file)};
    }
    return files;
}

std::map<std::string, Snapshot> snapshot(const fs::path& dir) {
    std::map<std::string, Snapshot> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        files[e.path().filename().string()] = {read_bytes(e.path()), fs::last_write_time(e.path())};
    }
    return files;
}

} // namespace

// Asked for help or the version, a generator opens no file: the data set in
// its folder stays as it was, byte for byte and date for date.
TEST(InfoArguments, PrintTheTextAndLeaveTheDataSetAlone) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {TILEBAKE, {"-h"}, tilebake_help},
        {TILEBAKE, {"--help"}, tilebake_help},
        {TILEBAKE, {"--version"}, version_of("tilebake")},
        {GRIDBAKE, {"-h"}, gridbake_help},
        {GRIDBAKE, {"--help"}, gridbake_help},
        {GRIDBAKE, {"--version"}, version_of("gridbake")},
        {HUEBAKE, {"-h"}, huebake_help},
        {HUEBAKE, {"--help"}, huebake_help},
        {HUEBAKE, {"--version"}, version_of("huebake")},
        // Only the first argument is looked at; the rest are ignored as ever.
        {TILEBAKE, {"--help", "16"}, tilebake_help},
        {GRIDBAKE, {"--version", "10", "5"}, version_of("gridbake")},
        {HUEBAKE, {"-h", "--version"}, huebake_help},
    };
    TempDir dir;
    const auto before = make_dataset(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(fs::path(c.program).filename().string(), c.args));
        const auto run = run_program(c.program, c.args, dir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(snapshot(dir.path()) == before) << "the data set's files changed";
    }
}

// The text is the whole result of such a run: one that cannot be written is
// a failure, and still nothing is opened.
TEST(InfoArguments, UnwritableStandardOutputFails) {
    for (const auto& g : generators) {
        for (const std::string arg : {"--help", "--version"}) {
            SCOPED_TRACE(describe(name_of(g), {arg}) + " >/dev/full");
            TempDir dir;
            RunOptions options;
            options.stdout_path = "/dev/full";
            const auto run = run_program(g.program, {arg}, dir.path(), options);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(entries(dir.path()), std::set<std::string>{});
        }
    }
}

// Anything else is read as a number, as before: only the three exact words
// are taken as questions.
TEST(InfoArguments, NearMissesAreStillNumbers) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::size_t size; // of the file left; 0: none
    };
    const Case cases[] = {
        {TILEBAKE, {"--HELP"}, 0, "Width = 0\nAll done!     \n", 0},
        {TILEBAKE, {"2", "--help"}, 0, "Width = 2\nSquare 0\rSquare 1\rAll done!     \n", 512},
        {GRIDBAKE, {"-help"}, 1, "Width = 0\nWidth must be at least 1.\n", 0},
        {GRIDBAKE, {"1", "--version"}, 1, "Width = 1\nHeight = 0\nHeight must be at least 1.\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(fs::path(c.program).filename().string(), c.args));
        TempDir dir;
        const auto run = run_program(c.program, c.args, dir.path());
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        const auto files = entries(dir.path());
        if (c.size == 0 && c.status != 0) {
            EXPECT_EQ(files, std::set<std::string>{});
        } else {
            ASSERT_EQ(files.size(), 1U);
            EXPECT_EQ(read_bytes(dir / *files.begin()).size(), c.size);
        }
    }
}
