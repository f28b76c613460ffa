// bakesuite against what breaks promises: a hostile renderer (links planted
// in the work folder, a daemon, a flood of standard error), a hostile folder
// (a FIFO, a link swapped in a loop), a killed run, a closed standard
// output, too little memory, and a CASES.TXT that is almost right. Every
// hostile step points only at decoys inside the test's own folder.
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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

void write_script(const fs::path& path, const std::string& text) {
    write_bytes(path, "#!/bin/sh\n" + text);
    ::chmod(path.c_str(), 0755);
}

// Whether pid is a running process (not a zombie waiting for its reaper).
bool alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// The pids a renderer wrote to file, a line each.
std::vector<pid_t> pids_in(const fs::path& file) {
    std::vector<pid_t> pids;
    std::istringstream in(read_bytes(file));
    for (long pid = 0; in >> pid;) {
        pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

// Waits a bounded time for every pid to end; the ones still running.
std::vector<pid_t> still_running(const std::vector<pid_t>& pids) {
    std::vector<pid_t> running = pids;
    for (int k = 0; k < 100 && !running.empty(); ++k) {
        std::erase_if(running, [](pid_t p) { return !alive(p); });
        if (!running.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return running;
}

// Ends what a failed test would leave running.
struct KillAtEnd {
    fs::path file;
    ~KillAtEnd() {
        for (const pid_t pid : pids_in(file)) {
            if (pid > 1 && alive(pid)) {
                ::kill(pid, SIGKILL);
            }
        }
    }
};

// bakesuite started in the background, TMPDIR its work folder's parent, no
// core file; killed and reaped at the end if still there.
class Background {
  public:
    Background(const std::vector<std::string>& args, const fs::path& tmp, const fs::path& dir) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("TMPDIR", tmp.c_str(), 1);
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            ::chdir(dir.c_str());
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // As from an interactive shell: a background job's ignored
            // SIGINT and SIGQUIT would stay ignored in bakesuite.
            for (int sig = 1; sig < NSIG; ++sig) {
                ::signal(sig, SIG_DFL);
            }
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            std::vector<std::string> words = args;
            std::vector<char*> argv{const_cast<char*>(BAKESUITE)};
            for (std::string& w : words) {
                argv.push_back(w.data());
            }
            argv.push_back(nullptr);
            ::execv(BAKESUITE, argv.data());
            ::_exit(127);
        }
    }
    ~Background() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    pid_t pid() const { return pid_; }
    // Its status; a run that does not end within 20 s is killed (and fails).
    int wait() {
        int status = 0;
        for (int k = 0; k < 2000 && ::waitpid(pid_, &status, WNOHANG) == 0; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ADD_FAILURE() << "bakesuite did not end";
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        reaped_ = true;
        return status;
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Until file has at least n lines (the renderers that started), a bounded time.
bool wait_for_lines(const fs::path& file, std::size_t n) {
    for (int k = 0; k < 500; ++k) {
        if (pids_in(file).size() >= n) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Until path is there, a bounded time.
bool wait_for_path(const fs::path& path) {
    for (int k = 0; k < 1000; ++k) {
        if (fs::exists(fs::symlink_status(path))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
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

// CASES.TXT is read field by field: exactly six in the older form (checked
// here, made from what --prepare writes by leaving out RX, RY and NAME),
// numbers as written and in range, no NUL, lines ended by LF or CR LF, blank
// lines only at the end.
// The form --prepare writes, "NN X Y RX RY W H FORM NAME": the reduced
// position must be the case's, the name an 8.3 one, the same on every line,
// and every line in the first line's form.
TEST(BakesuiteHostile, CasesTxtWithTheReducedPositionAndName) {
    const TempDir dir;
    ASSERT_EQ(run_program(BAKESUITE, {"--prepare", "suite"}, dir.path()).status, 0);
    const std::string prepared = read_bytes(dir / "suite" / "CASES.TXT");
    // Case 08 of the table is default -6,-7, reduced 4074,4073.
    const std::size_t at8 = prepared.find("\r\n08 ") + 2;
    const std::string line8 = prepared.substr(at8, prepared.find("\r\n", at8) - at8);
    ASSERT_EQ(line8, "08 -6 -7 4074 4073 320 200 png SHOT.PNG");
    const auto with8 = [&](const std::string& line) {
        return prepared.substr(0, at8) + line + prepared.substr(at8 + line8.size());
    };
    const std::string at8_err = "bakesuite: suite/CASES.TXT: line 8 ";
    const struct {
        const char* what;
        std::string text;
        std::string err;
    } cases[] = {
        {"another reduced position", with8("08 -6 -7 4074 4074 320 200 png SHOT.PNG"),
         at8_err + "is not case 08 of case table 1 (prepared by another version?)\n"},
        {"a negative reduced position", with8("08 -6 -7 -6 -7 320 200 png SHOT.PNG"),
         at8_err + "is not NN X Y RX RY W H FORM NAME\n"},
        {"another name", with8("08 -6 -7 4074 4073 320 200 png FRAME.PNG"),
         "bakesuite: suite/CASES.TXT: line 8: every case must have the same shot name\n"},
        {"a name that is no 8.3 name", with8("08 -6 -7 4074 4073 320 200 png SHOT.PNGX"),
         at8_err + "is not NN X Y RX RY W H FORM NAME\n"},
        {"a line of the older form", with8("08 -6 -7 320 200 png"),
         at8_err + "is not NN X Y RX RY W H FORM NAME\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(dir / "suite" / "CASES.TXT", c.text);
        const RunResult run = run_program(BAKESUITE, {"--check", "suite"}, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    // The name it gives is the shot --check looks for without -n.
    std::string renamed = prepared;
    for (std::size_t at = 0; (at = renamed.find("SHOT.PNG", at)) != std::string::npos;) {
        renamed.replace(at, 8, "FRAME.PNG");
    }
    write_bytes(dir / "suite" / "CASES.TXT", renamed);
    const RunResult run = run_program(BAKESUITE, {"--check", "suite"}, dir.path());
    EXPECT_EQ(count_of(run.out, "  trouble: \"no shot suite/"), std::size_t{case_count});
    EXPECT_NE(run.out.find("no shot suite/08/FRAME.PNG"), std::string::npos) << run.out;
}

TEST(BakesuiteHostile, CasesTxtIsReadStrictly) {
    const TempDir dir;
    ASSERT_EQ(run_program(BAKESUITE, {"--prepare", "suite"}, dir.path()).status, 0);
    const std::string written = read_bytes(dir / "suite" / "CASES.TXT");
    std::string prepared;
    for (std::size_t from = 0; from < written.size();) {
        const std::size_t end = written.find("\r\n", from);
        std::vector<std::string> f;
        std::size_t at = from;
        for (std::size_t blank; (blank = written.find(' ', at)) < end; at = blank + 1) {
            f.push_back(written.substr(at, blank - at));
        }
        f.push_back(written.substr(at, end - at));
        EXPECT_EQ(f.size(), 9u);
        prepared += f[0] + " " + f[1] + " " + f[2] + " " + f[5] + " " + f[6] + " " + f[7] + "\r\n";
        from = end + 2;
    }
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
        if (std::string(c.what) == "as prepared") {
            // The form --prepare writes is read as well.
            write_bytes(dir / "suite" / "CASES.TXT", written);
            const RunResult run = run_program(BAKESUITE, {"--check", "suite"}, dir.path());
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(count_of(run.out, "  trouble: \"no shot suite/"), std::size_t{case_count});
            write_bytes(dir / "suite" / "CASES.TXT", c.text);
        }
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
#if defined(__SANITIZE_ADDRESS__)
#define DIAGONAL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DIAGONAL_ASAN 1
#endif
#endif

TEST(BakesuiteHostile, OutOfMemoryIsTrouble) {
#ifdef DIAGONAL_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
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

// Links planted by a renderer in the next case's folder point at decoys:
// bakesuite makes every case's folder itself, new, and writes nothing
// through a link.
TEST(BakesuiteHostile, LinksPlantedInTheWorkFolderAreNotFollowed) {
    const TempDir dir;
    fs::create_directory(dir / "decoys");
    write_bytes(dir / "decoys" / "tiles", "the user's tiles\n");
    write_bytes(dir / "decoys" / "err", "the user's file\n");
    write_script(dir / "planter", R"(w=$(dirname "$1")
mkdir "$w/49" 2>/dev/null && ln -s "$2/tiles" "$w/49/DIAGONAL.TIL"
ln -s "$2/err" "$w/49.err" 2>/dev/null
ln -s "$2/err" "$w/49/49.err" 2>/dev/null
shift 2
exec "$@"
)");
    const RunResult run = run_program(BAKESUITE,
                                      {"-j", "1", "--", (dir / "planter").string(), "{dir}",
                                       (dir / "decoys").string(), BAKEFRAME, "-d", "{dir}", "-s",
                                       "{w}x{h}", "-o", "{shot}", "{x},{y}"},
                                      dir.path());
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(read_bytes(dir / "decoys" / "tiles"), "the user's tiles\n");
    EXPECT_EQ(read_bytes(dir / "decoys" / "err"), "the user's file\n");
    EXPECT_EQ(count_of(run.out, "\nok "), std::size_t{case_count - 1}) << run.out;
    EXPECT_EQ(count_of(run.out, "/49: cannot create: it is there already (made by another "
                                "renderer?)\"\n"),
              1u)
        << run.out;
}

// A renderer that leaves its process group (setsid) or double-forks is
// ended with the case: nothing it started outlives bakesuite.
TEST(BakesuiteHostile, DaemonsOfTheRendererAreEnded) {
    const TempDir dir;
    const KillAtEnd cleanup{dir / "pids"};
    write_script(dir / "daemoniser", R"(out=$1
shift
setsid sh -c 'echo $$ >>"$0"; while :; do echo x >>"$0.late"; sleep 0.05; done' "$out" \
    </dev/null >/dev/null 2>&1 &
( ( sh -c 'echo $$ >>"$0"; exec sleep 100' "$out" </dev/null >/dev/null 2>&1 & ) & )
exec "$@"
)");
    const RunResult run =
        run_program(BAKESUITE,
                    {"-j", "4", "--", (dir / "daemoniser").string(), (dir / "pids").string(),
                     BAKEFRAME, "-d", "{dir}", "-s", "{w}x{h}", "-o", "{shot}", "{x},{y}"},
                    dir.path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(still_running(pids_in(dir / "pids")).empty());
    const std::string late = read_bytes(dir / "pids.late");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(read_bytes(dir / "pids.late"), late);
}

// Only the tail of a renderer's standard error is kept: a flood goes to no
// file (a file-size limit would end the renderer), and the last line is read.
TEST(BakesuiteHostile, FloodedStandardErrorKeepsItsLastLine) {
    const TempDir dir;
    write_script(dir / "flooder",
                 "head -c 3000000 /dev/zero | tr '\\0' x >&2\necho >&2\necho last words >&2\n"
                 "exit 3\n");
    RunOptions limited;
    limited.file_size_limit = 1 << 20;
    const RunResult run =
        run_program(BAKESUITE, {"-t", "60", "--", (dir / "flooder").string()}, dir.path(), limited);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(count_of(run.out, "  trouble: \"the renderer exited with status 3\"\n  stderr: "
                                "\"last words\"\n"),
              std::size_t{case_count})
        << run.out.substr(0, 2000);
}

// Every signal whose default ends a process ends bakesuite by that signal,
// in the middle of the run, with every renderer, what they started, and the
// work folder.
TEST(BakesuiteHostile, EveryEndingSignalEndsTheRunAndLeavesNothing) {
    for (const int sig : {SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                          SIGPOLL, SIGPWR, SIGRTMIN, SIGRTMAX}) {
        SCOPED_TRACE(sig);
        const TempDir dir;
        const KillAtEnd cleanup{dir / "pids"};
        fs::create_directory(dir / "tmp");
        write_script(dir / "hanger", R"(setsid sh -c 'echo $$ >>"$0"; exec sleep 100' "$1" \
    </dev/null >/dev/null 2>&1 &
echo $$ >>"$1"
exec sleep 100
)");
        Background suite(
            {"-j", "3", "-t", "100", "--", (dir / "hanger").string(), (dir / "pids").string()},
            dir / "tmp", dir.path());
        ASSERT_TRUE(wait_for_lines(dir / "pids", 6));
        ::kill(suite.pid(), sig);
        const int status = suite.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(still_running(pids_in(dir / "pids")).empty());
        EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    }
}

// SIGINT while the data sets are being made ends the run by SIGINT (a shell
// says 130), blames no generator, and leaves no work folder.
TEST(BakesuiteHostile, InterruptAtTheStartEndsTheRunBySigint) {
    const TempDir dir;
    fs::create_directory(dir / "tmp");
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(trial);
        Background suite({"--prepare", "suite" + std::to_string(trial)}, dir / "tmp", dir.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(trial * 5));
        ::kill(suite.pid(), SIGINT);
        const int status = suite.wait();
        // A run that was done before the signal came ends as usual.
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        }
        EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    }
}

// bakesuite killed with SIGKILL: its helpers end every renderer at once,
// and the next run removes the work folder the killed one left.
TEST(BakesuiteHostile, KilledRunLeavesNoRendererAndItsFolderIsRemovedNextTime) {
    const TempDir dir;
    const KillAtEnd cleanup{dir / "pids"};
    fs::create_directory(dir / "tmp");
    write_script(dir / "hanger", R"(setsid sh -c 'echo $$ >>"$0"; exec sleep 100' "$1" \
    </dev/null >/dev/null 2>&1 &
echo $$ >>"$1"
exec sleep 100
)");
    // A look-alike without the run's marker is no work folder of a killed run: kept.
    fs::create_directory(dir / "tmp" / "bakesuite-999999999.kept");
    Background suite(
        {"-j", "3", "-t", "100", "--", (dir / "hanger").string(), (dir / "pids").string()},
        dir / "tmp", dir.path());
    ASSERT_TRUE(wait_for_lines(dir / "pids", 6));
    ::kill(suite.pid(), SIGKILL);
    suite.wait();
    EXPECT_TRUE(still_running(pids_in(dir / "pids")).empty());
    std::size_t left = 0;
    for (const auto& e : fs::directory_iterator(dir / "tmp")) {
        left += e.path().filename().string().rfind("bakesuite-", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(left, 2u);
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    const RunResult next = run_program(BAKESUITE, {"--prepare", "suite"}, dir.path());
    ::unsetenv("TMPDIR");
    EXPECT_EQ(next.status, 0) << next.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "tmp")) {
        names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"bakesuite-999999999.kept"});
}

// The JUnit and JSON files are checked before anything runs: the renderer program and
// every file its arguments name are inputs, a FIFO, a folder, a folder not
// there yet and standard output are refused at once.
TEST(BakesuiteHostile, JUnitAndJsonOutputsAreCheckedBeforeTheRun) {
    const TempDir dir;
    const std::string renderer = (dir / "myrender").string();
    const std::string usage = "Usage: bakesuite [-s WxH] [-f png|linear|planar] [-o DIR] [-j N] "
                              "[-t SECONDS] [--junit FILE] [--only LIST] [--shard K/N] "
                              "[--baseline FILE] [--write-baseline FILE] [--retry N] [--csv FILE] "
                              "-- COMMAND [ARG...]\n";
    const std::vector<std::string> command = {"--",     renderer,  "{dir}",  "{w}x{h}",
                                              "{shot}", "{x},{y}", "cfg.txt"};
    const struct {
        std::vector<std::string> options;
        std::string err;
    } cases[] = {
        {{"--junit", renderer},
         "bakesuite: the output '" + renderer + "' is the input '" + renderer + "'\n"},
        {{"--junit", "cfg.txt"}, "bakesuite: the output 'cfg.txt' is the input 'cfg.txt'\n"},
        {{"--junit", "fifo"},
         "bakesuite: fifo: cannot write: it is a FIFO, not a regular file or "
         "a character device\n"},
        {{"--junit", "folder"}, "bakesuite: folder: cannot create: Is a directory\n"},
        {{"--junit", "rep/results.xml", "-o", "rep"},
         "bakesuite: rep/results.xml: cannot create: No such file or directory\n"},
        {{"--junit", "-"},
         "bakesuite: the JUnit XML cannot go to standard output, which holds the TAP\n" + usage},
        {{"--junit", "/dev/stdout"},
         "bakesuite: the JUnit XML cannot go to standard output, which holds the TAP\n" + usage},
        {{"--json", renderer},
         "bakesuite: the output '" + renderer + "' is the input '" + renderer + "'\n"},
        {{"--json", "fifo"},
         "bakesuite: fifo: cannot write: it is a FIFO, not a regular file or "
         "a character device\n"},
        {{"--json", "rep/results.json", "-o", "rep"},
         "bakesuite: rep/results.json: cannot create: No such file or directory\n"},
        {{"--json", "-"},
         "bakesuite: the JSON cannot go to standard output, which holds the TAP\n" + usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing_support::describe("bakesuite", c.options));
        write_script(dir / "myrender", "touch \"$0.ran\"\nexec \"" BAKEFRAME
                                       "\" -d \"$1\" -s \"$2\" -o \"$3\" \"$4\"\n");
        const std::string script = read_bytes(dir / "myrender");
        write_bytes(dir / "cfg.txt", "the renderer's settings\n");
        ::mkfifo((dir / "fifo").c_str(), 0600);
        fs::create_directory(dir / "folder");
        std::vector<std::string> a = c.options;
        a.insert(a.end(), command.begin(), command.end());
        const RunResult run = run_program(BAKESUITE, a, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(fs::exists(dir / "myrender.ran"));
        EXPECT_EQ(read_bytes(dir / "myrender"), script);
        EXPECT_EQ(read_bytes(dir / "cfg.txt"), "the renderer's settings\n");
        EXPECT_FALSE(fs::exists(dir / "rep"));
    }
}

// The report folder is the run's from the start: a second run given the same
// new folder is refused, and a renderer that moves it away and puts a link
// to a decoy in its place does not redirect the page.
TEST(BakesuiteHostile, ReportFolderIsLockedAndWrittenWhereItWasOpened) {
    const TempDir dir;
    fs::create_directory(dir / "decoy");
    // The first renderer to run moves the folder and links the decoy in; then
    // each waits for the second run to have been refused.
    write_script(dir / "mover", R"(top=$1
shift
if mkdir "$top/moved.lock" 2>/dev/null; then
    mv "$top/rep" "$top/rep.moved" && ln -s decoy "$top/rep"
fi
while [ ! -e "$top/second.done" ]; do sleep 0.01; done
exec "$@"
)");
    fs::create_directory(dir / "tmp");
    Background first({"-o", "rep", "--", (dir / "mover").string(), dir.path().string(), BAKEFRAME,
                      "-d", "{dir}", "-s", "{w}x{h}", "-o", "{shot}", "{x},{y}"},
                     dir / "tmp", dir.path());
    ASSERT_TRUE(wait_for_path(dir / "rep.moved"));
    const RunResult second = run_program(BAKESUITE, {"-o", "rep.moved", "--", "true"}, dir.path());
    write_bytes(dir / "second.done", "");
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.err, "bakesuite: rep.moved: in use by another run of bakesuite\n");
    EXPECT_EQ(first.wait(), 0);
    EXPECT_TRUE(fs::is_empty(dir / "decoy"));
    EXPECT_TRUE(fs::exists(dir / "rep.moved" / "index.html"));
}

// The report page of any view size opens: a case whose pixels pass 1 MiB
// (the expected frame's bytes and the shot's) has none in the page, which
// says so where the pointer would show a pixel; below it they are there.
TEST(BakesuiteHostile, ReportPageHoldsNoPixelsBeyondItsLimit) {
    const struct {
        const char* size;
        bool embedded;
    } sizes[] = {{"320x200", true}, {"724x724", true}, {"725x724", false}, {"1024x768", false}};
    for (const auto& z : sizes) {
        SCOPED_TRACE(z.size);
        const TempDir dir;
        // The frame at Y,X where the case is at X,Y: case 3 (1,16) fails.
        const RunResult run =
            run_program(BAKESUITE,
                        {"-s", z.size, "--only", "3", "-o", "rep", "--", BAKEFRAME, "-d", "{dir}",
                         "-s", "{w}x{h}", "-o", "{shot}", "{y},{x}"},
                        dir.path());
        ASSERT_EQ(run.status, 1) << run.out << run.err;
        const std::string page = read_bytes(dir / "rep" / "index.html");
        EXPECT_EQ(count_of(page, "CASES.push({number: 3, "), 1u);
        EXPECT_EQ(count_of(page, "expected: \""), z.embedded ? 1u : 0u);
        EXPECT_EQ(count_of(page, "This view is too large for the page to hold its pixels (more "
                                 "than 1 MiB a case)"),
                  z.embedded ? 0u : 1u);
        if (!z.embedded) {
            EXPECT_LT(page.size(), std::size_t{200000}); // the sets alone
        }
        for (const char* what : {"shot", "expected", "diff"}) {
            EXPECT_TRUE(fs::exists(dir / "rep" / ("03-" + std::string(what) + ".png")));
        }
    }
}

// On a read-only file system (a tmpfs mounted read-only in a mount namespace
// of the test's own) the JUnit file and the report folder fail at once.
TEST(BakesuiteHostile, ReadOnlyFileSystemFailsAtOnce) {
    const TempDir dir;
    fs::create_directory(dir / "ro");
    if (run_program("/usr/bin/unshare", {"-rm", "true"}, dir.path()).status != 0) {
        GTEST_SKIP() << "unshare -rm (a user and mount namespace) is not allowed here";
    }
    write_script(dir / "myrender", "touch \"$0.ran\"\n");
    const struct {
        std::vector<std::string> options;
        std::string err;
    } cases[] = {
        {{"--junit", "ro/results.xml"},
         "bakesuite: ro/results.xml: cannot create: Read-only file system\n"},
        {{"--json", "ro/results.json"},
         "bakesuite: ro/results.json: cannot create: Read-only file system\n"},
        {{"-o", "ro/rep"}, "bakesuite: ro/rep: cannot create: Read-only file system\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0]);
        std::vector<std::string> a = {
            "-rm", "/bin/sh", "-c", "mount -t tmpfs -o ro none ro && exec \"$@\"", "sh", BAKESUITE};
        a.insert(a.end(), c.options.begin(), c.options.end());
        a.insert(a.end(), {"--", (dir / "myrender").string()});
        const RunResult run = run_program("/usr/bin/unshare", a, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(fs::exists(dir / "myrender.ran"));
    }
}

} // namespace
