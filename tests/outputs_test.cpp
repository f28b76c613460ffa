// What the view programs do with the name they write to: a device or a
// descriptor name is written in place, anything else that is not a regular
// file is refused, no output is ever one of the run's inputs, and two runs at
// once into one folder leave the whole set of one of them.
#include "frame_model.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;
using frame_model::Bytes;

namespace {

const char bakeframe_usage[] =
    "Usage: bakeframe [-d DIR] [-s WxH] [-f png|linear|planar] [-o FILE] [POS]\n";
const char bakediff_usage[] =
    "Usage: bakediff [-d DIR] [-s WxH] [-f png|linear|planar] [-p DAC] [-o DIFF] [-v] SHOT [POS]\n";
const char bakeview_usage[] = "Usage: bakeview [-h] [--version] [DIR]\n";

// What stands at each name of a folder: the bytes of a regular file, the
// target of a link, or the kind and device number of anything else.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& dir) {
    Snapshot s;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        if (S_ISREG(st.st_mode)) {
            s[name] = "file " + read_bytes(entry.path());
        } else if (S_ISLNK(st.st_mode)) {
            s[name] = "link " + fs::read_symlink(entry.path()).string();
        } else {
            s[name] = "mode " + std::to_string(st.st_mode & S_IFMT) + " device " +
                      std::to_string(st.st_rdev);
        }
    }
    return s;
}

void make_node(const fs::path& at, mode_t type, unsigned major, unsigned minor) {
    ASSERT_EQ(::mknod(at.c_str(), type | 0600, makedev(major, minor)), 0) << std::strerror(errno);
}
// The character devices the tests make, by the numbers Linux gives them.
void null_node(const fs::path& at) {
    make_node(at, S_IFCHR, 1, 3);
}
void full_node(const fs::path& at) {
    make_node(at, S_IFCHR, 1, 7);
}

void make_socket(const fs::path& at) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(at.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, at.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// A pseudo-terminal in raw mode: a character device whose every byte written
// the test reads back from the other side.
class Terminal {
  public:
    Terminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        termios t{};
        ::tcgetattr(master_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
        // Held open, so that the master side never sees the terminal hung up.
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    }
    ~Terminal() {
        ::close(slave_);
        ::close(master_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    // A node made elsewhere would not reach this terminal (each devpts
    // mount has terminals of its own), so the test links to its own node.
    void link(const fs::path& at) const { fs::create_symlink(::ptsname(master_), at); }
    // What was written so far (the terminal may pass it on a moment late).
    std::string read(std::size_t expected) const {
        std::string got;
        char buf[4096];
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < expected && std::chrono::steady_clock::now() < give_up) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0) {
                    got.append(buf, static_cast<std::size_t>(n));
                }
            }
        }
        pollfd p{master_, POLLIN, 0};
        while (::poll(&p, 1, 100) > 0) { // nothing more than expected
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

  private:
    int master_ = -1, slave_ = -1;
};

std::string as_string(const Bytes& b) {
    return {b.begin(), b.end()};
}

// One run of a program in a folder that holds a data set (and, for bakediff,
// its shots): what stands at the names before, how it is started, and what
// must come of it.
struct Case {
    const char* what;
    std::function<void(const fs::path&)> setup;
    std::vector<std::string> args;
    std::string redirect; // non-empty: run by the shell with these redirections
    int status;
    std::string err;                       // exact; ignored when check_err is false
    std::vector<std::string> changed = {}; // names that may differ afterwards
    std::function<void(const fs::path&, const RunResult&)> check = {};
    bool check_err = true;
};

RunResult run_case(const std::string& program, const Case& c, const fs::path& dir) {
    if (c.redirect.empty()) {
        return run_program(program, c.args, dir);
    }
    std::string command = "exec \"$0\"";
    for (const std::string& a : c.args) {
        command += " " + a;
    }
    return run_program("/bin/sh", {"-c", command + " " + c.redirect, program}, dir);
}

// Every name not in changed is as it was: inputs untouched, nothing left
// beside them, no refused name replaced.
void expect_unchanged(Snapshot before, Snapshot after, const std::vector<std::string>& changed) {
    for (const std::string& name : changed) {
        before.erase(name);
        after.erase(name);
    }
    EXPECT_EQ(after, before);
}

void run_table(const std::string& program, const std::vector<Case>& cases,
               const std::function<void(const fs::path&)>& make) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make(dir.path());
        if (c.setup) {
            c.setup(dir.path());
        }
        const Snapshot before = snapshot(dir.path());
        const auto run = run_case(program, c, dir.path());
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.check_err) {
            EXPECT_EQ(run.err, c.err);
        }
        expect_unchanged(before, snapshot(dir.path()), c.changed);
        if (c.check) {
            c.check(dir.path(), run);
        }
    }
}

void bake_small(const fs::path& dir) {
    frame_model::bake(dir, {"16"}, {"10", "5"});
}

bool is_character_device(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

const char refused_fifo[] =
    ": cannot write: it is a FIFO, not a regular file or a character device\n";

} // namespace

TEST(Outputs, Bakeframe) {
    TempDir probe;
    bake_small(probe.path());
    const frame_model::Files files = frame_model::read_files(probe.path());
    const frame_model::Point at1 = frame_model::named_position(files, 1);
    const frame_model::Point at2 = frame_model::named_position(files, 2);
    const std::string frame1 = as_string(frame_model::frame(files, at1.x, at1.y, 16, 16));
    const std::string frame2 = as_string(frame_model::frame(files, at2.x, at2.y, 16, 16));
    const auto line = [&](const std::string& name, const frame_model::Point& at) {
        return name + ": 16 x 16 frame at (" + std::to_string(at.x) + ", " + std::to_string(at.y) +
               "), linear\n";
    };
    const auto args = [](std::vector<std::string> more) {
        std::vector<std::string> a = {"-f", "linear", "-s", "16x16"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const auto file_holds = [](const std::string& name, const std::string& bytes) {
        return [=](const fs::path& d, const RunResult&) {
            EXPECT_TRUE(read_bytes(d / name) == bytes) << name;
        };
    };
    const auto usage_error = [&](const std::string& text) {
        return "bakeframe: " + text + "\n" + bakeframe_usage;
    };
    Terminal terminal;
    const std::vector<Case> cases = {
        {"a character device made here is written in place",
         [](const fs::path& d) { null_node(d / "out.raw"); },
         args({"-o", "out.raw"}),
         "",
         0,
         "",
         {},
         [&](const fs::path& d, const RunResult& run) {
             EXPECT_EQ(run.out, line("out.raw", at1));
             EXPECT_TRUE(is_character_device(d / "out.raw"));
         }},
        {"a link to a terminal is written through, every byte",
         [&](const fs::path& d) { terminal.link(d / "link"); },
         args({"-o", "link"}),
         "",
         0,
         "",
         {},
         [&](const fs::path& d, const RunResult& run) {
             EXPECT_EQ(run.out, line("link", at1));
             EXPECT_TRUE(terminal.read(frame1.size()) == frame1);
             EXPECT_TRUE(fs::is_symlink(d / "link"));
         }},
        {"a full device in place fails and stays",
         [](const fs::path& d) { full_node(d / "Diagonal-frame.raw"); }, args({}), "", 1,
         "bakeframe: Diagonal-frame.raw: cannot write: No space left on device\n"},
        {"a FIFO is refused", [](const fs::path& d) { ::mkfifo((d / "out.raw").c_str(), 0600); },
         args({"-o", "out.raw"}), "", 1, std::string("bakeframe: out.raw") + refused_fifo},
        {"a link to a FIFO is refused",
         [](const fs::path& d) {
             ::mkfifo((d / "fifo").c_str(), 0600);
             fs::create_symlink("fifo", d / "link");
         },
         args({"-o", "link"}), "", 1, std::string("bakeframe: link") + refused_fifo},
        {"a socket is refused", [](const fs::path& d) { make_socket(d / "sock"); },
         args({"-o", "sock"}), "", 1,
         "bakeframe: sock: cannot write: it is a socket, not a regular file or a character "
         "device\n"},
        {"a block device is refused",
         [](const fs::path& d) { make_node(d / "Diagonal-frame.raw", S_IFBLK, 7, 0); }, args({}),
         "", 1,
         "bakeframe: Diagonal-frame.raw: cannot write: it is a block device, not a regular file "
         "or a character device\n"},
        {"a link to a directory is refused",
         [](const fs::path& d) {
             fs::create_directory(d / "sub");
             fs::create_symlink("sub", d / "Diagonal-frame.png");
         },
         {},
         "",
         1,
         "bakeframe: Diagonal-frame.png: cannot create: Is a directory\n"},
        {"the tile set",
         {},
         {"-o", "DIAGONAL.TIL"},
         "",
         2,
         usage_error("the output 'DIAGONAL.TIL' is the input 'DIAGONAL.TIL'")},
        {"the map",
         {},
         args({"-o", "Diagonal.MAP"}),
         "",
         2,
         usage_error("the output 'Diagonal.MAP' is the input 'Diagonal.MAP'")},
        {"a hard link to the palette",
         [](const fs::path& d) { fs::create_hard_link(d / "Diagonal.PAL", d / "pal"); },
         args({"-o", "pal"}), "", 2, usage_error("the output 'pal' is the input 'Diagonal.PAL'")},
        {"a link to the tile set",
         [](const fs::path& d) { fs::create_symlink("DIAGONAL.TIL", d / "Diagonal-frame.png"); },
         {},
         "",
         2,
         usage_error("the output 'Diagonal-frame.png' is the input 'DIAGONAL.TIL'")},
        {"a data set elsewhere, named through another path",
         [](const fs::path& d) {
             fs::create_directory(d / "set");
             for (const char* name : {"DIAGONAL.TIL", "Diagonal.MAP", "Diagonal.PAL"}) {
                 fs::rename(d / name, d / "set" / name);
             }
         },
         args({"-d", "set", "-o", "./set/../set/Diagonal.MAP"}), "", 2,
         usage_error("the output './set/../set/Diagonal.MAP' is the input 'set/Diagonal.MAP'")},
        {"standard output, the frame's, appended to the palette",
         {},
         args({"-o", "-"}),
         ">> Diagonal.PAL",
         2,
         usage_error("standard output is the input 'Diagonal.PAL'")},
        {"/dev/stdout appended to the palette",
         {},
         args({"-o", "/dev/stdout"}),
         ">> Diagonal.PAL",
         2,
         usage_error("the output '/dev/stdout' is the input 'Diagonal.PAL'")},
        {"standard output, the console's, appended to the map",
         {},
         args({}),
         ">> Diagonal.MAP",
         2,
         usage_error("standard output is the input 'Diagonal.MAP'")},
        {"/dev/stdout to a pipe",
         {},
         args({"-o", "/dev/stdout"}),
         "",
         0,
         line("/dev/stdout", at1),
         {},
         [&](const fs::path&, const RunResult& run) { EXPECT_TRUE(run.out == frame1); }},
        {"/dev/stdout to a file",
         {},
         args({"-o", "/dev/stdout"}),
         "> f",
         0,
         line("/dev/stdout", at1),
         {"f"},
         file_holds("f", frame1)},
        {"/dev/stdout appended to a file",
         [](const fs::path& d) { write_bytes(d / "f", "kept"); },
         args({"-o", "/dev/stdout"}),
         ">> f",
         0,
         line("/dev/stdout", at1),
         {"f"},
         file_holds("f", "kept" + frame1)},
        {"a link to /proc/self/fd/1",
         [](const fs::path& d) { fs::create_symlink("/proc/self/fd/1", d / "L"); },
         args({"-o", "L", "@2"}),
         "> f",
         0,
         line("L", at2),
         {"f"},
         file_holds("f", frame2)},
        {"/dev/fd/3",
         {},
         args({"-o", "/dev/fd/3"}),
         "3> f",
         0,
         "",
         {"f"},
         [&](const fs::path& d, const RunResult& run) {
             EXPECT_EQ(run.out, line("/dev/fd/3", at1));
             EXPECT_TRUE(read_bytes(d / "f") == frame1);
         }},
        {"/dev/stderr",
         {},
         args({"-o", "/dev/stderr"}),
         "",
         0,
         frame1,
         {},
         [&](const fs::path&, const RunResult& run) {
             EXPECT_EQ(run.out, line("/dev/stderr", at1));
         }},
        {"/dev/stdout closed",
         {},
         args({"-o", "/dev/stdout"}),
         ">&-",
         1,
         "bakeframe: /dev/stdout: cannot write: Bad file descriptor\n"},
        {"/dev/fd/7 not open",
         {},
         args({"-o", "/dev/fd/7"}),
         "",
         1,
         "bakeframe: /dev/fd/7: cannot write: Bad file descriptor\n"},
    };
    run_table(BAKEFRAME, cases, bake_small);
}

TEST(Outputs, Bakediff) {
    // shot.png differs from the frame at @1; same.png is it.
    const auto make = [](const fs::path& d) {
        bake_small(d);
        ASSERT_EQ(run_program(BAKEFRAME, {"-s", "16x16", "-o", "shot.png", "3,3"}, d).status, 0);
        ASSERT_EQ(run_program(BAKEFRAME, {"-s", "16x16", "-o", "same.png"}, d).status, 0);
    };
    const auto usage_error = [](const std::string& text) {
        return "bakediff: " + text + "\n" + bakediff_usage;
    };
    const auto reports_picture = [](const std::string& name, const std::string& device) {
        return [=](const fs::path& d, const RunResult& run) {
            const std::string tail = "diff picture: " + name + "\n";
            ASSERT_GE(run.out.size(), tail.size()) << run.out;
            EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
            EXPECT_TRUE(is_character_device(d / device));
        };
    };
    const auto no_report = [](const fs::path& d, const RunResult& run) {
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(fs::symlink_status(d / "Diagonal-diff.png")));
    };
    const std::string lost_report = "bakediff: standard output: cannot write: ";
    const std::vector<Case> cases = {
        {"a character device made here is written in place",
         [](const fs::path& d) { null_node(d / "Diagonal-diff.png"); },
         {"shot.png"},
         "",
         1,
         "",
         {},
         reports_picture("Diagonal-diff.png", "Diagonal-diff.png")},
        {"a link to a character device is written through",
         [](const fs::path& d) {
             null_node(d / "null");
             fs::create_symlink("null", d / "diff.png");
         },
         {"-o", "diff.png", "shot.png"},
         "",
         1,
         "",
         {},
         reports_picture("diff.png", "null")},
        {"a full device in place fails and stays",
         [](const fs::path& d) { full_node(d / "Diagonal-diff.png"); },
         {"shot.png"},
         "",
         2,
         "bakediff: Diagonal-diff.png: cannot write: No space left on device\n",
         {}},
        {"a FIFO is refused",
         [](const fs::path& d) { ::mkfifo((d / "Diagonal-diff.png").c_str(), 0600); },
         {"shot.png"},
         "",
         2,
         std::string("bakediff: Diagonal-diff.png") + refused_fifo},
        {"a link to a directory is refused",
         [](const fs::path& d) {
             fs::create_directory(d / "sub");
             fs::create_symlink("sub", d / "Diagonal-diff.png");
         },
         {"shot.png"},
         "",
         2,
         "bakediff: Diagonal-diff.png: cannot create: Is a directory\n"},
        {"the tile set",
         {},
         {"-o", "DIAGONAL.TIL", "shot.png"},
         "",
         2,
         usage_error("the output 'DIAGONAL.TIL' is the input 'DIAGONAL.TIL'"),
         {},
         no_report},
        {"the shot",
         {},
         {"-o", "shot.png", "shot.png"},
         "",
         2,
         usage_error("the output 'shot.png' is the input 'shot.png'"),
         {},
         no_report},
        {"the shot under the default name",
         [](const fs::path& d) { fs::rename(d / "shot.png", d / "Diagonal-diff.png"); },
         {"Diagonal-diff.png"},
         "",
         2,
         usage_error("the output 'Diagonal-diff.png' is the input 'Diagonal-diff.png'")},
        {"a hard link to the shot",
         [](const fs::path& d) { fs::create_hard_link(d / "shot.png", d / "copy.png"); },
         {"-o", "copy.png", "shot.png"},
         "",
         2,
         usage_error("the output 'copy.png' is the input 'shot.png'"),
         {},
         no_report},
        {"a link to the shot",
         [](const fs::path& d) { fs::create_symlink("shot.png", d / "Diagonal-diff.png"); },
         {"shot.png"},
         "",
         2,
         usage_error("the output 'Diagonal-diff.png' is the input 'shot.png'")},
        {"the shot on standard input",
         {},
         {"-o", "shot.png", "-"},
         "< shot.png",
         2,
         usage_error("the output 'shot.png' is the input '-'"),
         {},
         no_report},
        {"standard output, the report's, appended to the shot",
         {},
         {"shot.png"},
         ">> shot.png",
         2,
         usage_error("standard output is the input 'shot.png'"),
         {}},
        {"/dev/stdout, which holds the report",
         {},
         {"-o", "/dev/stdout", "shot.png"},
         "",
         2,
         usage_error("the diff picture cannot go to standard output, which holds the report"),
         {},
         no_report},
        {"a link to /proc/self/fd/1",
         [](const fs::path& d) { fs::create_symlink("/proc/self/fd/1", d / "L"); },
         {"-o", "L", "shot.png"},
         "> f",
         2,
         usage_error("the diff picture cannot go to standard output, which holds the report"),
         {"f"}},
        {"standard output closed, shots differing",
         {},
         {"shot.png"},
         ">&-",
         2,
         lost_report + "Bad file descriptor\n",
         {},
         no_report},
        {"standard output closed, shots the same",
         {},
         {"same.png"},
         ">&-",
         2,
         lost_report + "Bad file descriptor\n",
         {},
         no_report},
        {"standard output full, shots differing",
         {},
         {"shot.png"},
         ">/dev/full",
         2,
         lost_report + "No space left on device\n",
         {},
         no_report},
        {"standard output full, shots the same",
         {},
         {"same.png"},
         ">/dev/full",
         2,
         lost_report + "No space left on device\n",
         {},
         no_report},
    };
    run_table(BAKEDIFF, cases, make);
}

TEST(Outputs, Bakeview) {
    const auto usage_error = [](const std::string& text) {
        return "bakeview: " + text + "\n" + bakeview_usage;
    };
    const std::vector<std::string> written = {"Diagonal-map.png", "Diagonal-tiles.png",
                                              "Diagonal-palette.png", "Diagonal.tmx",
                                              "Diagonal.tsx"};
    const auto nothing_written = [&](const fs::path& d, const RunResult&) {
        for (const std::string& name : written) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(d / name)) &&
                         fs::is_regular_file(fs::symlink_status(d / name)))
                << name;
        }
    };
    std::vector<std::string> others = {"Diagonal-tiles.png", "Diagonal-palette.png", "Diagonal.tmx",
                                       "Diagonal.tsx"};
    const std::vector<Case> cases = {
        {"a character device made here is written in place, the rest replaced",
         [](const fs::path& d) { null_node(d / "Diagonal-map.png"); },
         {},
         "",
         0,
         "",
         others,
         [&](const fs::path& d, const RunResult& run) {
             EXPECT_NE(run.out.find("\nDiagonal-map.png: 160 x 80 pixels\n"), std::string::npos)
                 << run.out;
             EXPECT_TRUE(is_character_device(d / "Diagonal-map.png"));
             for (const std::string& name : others) {
                 EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / name))) << name;
             }
         }},
        {"a link to a full device fails, and nothing is replaced",
         [](const fs::path& d) {
             full_node(d / "full");
             fs::create_symlink("full", d / "Diagonal-palette.png");
         },
         {},
         "",
         1,
         "bakeview: Diagonal-palette.png: cannot write: No space left on device\n",
         {},
         nothing_written},
        {"a FIFO is refused before anything is written",
         [](const fs::path& d) { ::mkfifo((d / "Diagonal.tsx").c_str(), 0600); },
         {},
         "",
         1,
         std::string("bakeview: Diagonal.tsx") + refused_fifo,
         {},
         nothing_written},
        {"a link to a directory is refused",
         [](const fs::path& d) {
             fs::create_directory(d / "sub");
             fs::create_symlink("sub", d / "Diagonal-tiles.png");
         },
         {},
         "",
         1,
         "bakeview: Diagonal-tiles.png: cannot create: Is a directory\n",
         {},
         nothing_written},
        {"standard output appended to the tile set",
         {},
         {},
         ">> DIAGONAL.TIL",
         2,
         usage_error("standard output is the input 'DIAGONAL.TIL'")},
        {"a hard link to the tile set",
         [](const fs::path& d) {
             fs::create_hard_link(d / "DIAGONAL.TIL", d / "Diagonal-map.png");
         },
         {},
         "",
         2,
         usage_error("the output 'Diagonal-map.png' is the input 'DIAGONAL.TIL'")},
        {"a link to the palette from the data set's folder",
         [](const fs::path& d) {
             fs::create_directory(d / "set");
             for (const char* name : {"DIAGONAL.TIL", "Diagonal.MAP", "Diagonal.PAL"}) {
                 fs::rename(d / name, d / "set" / name);
             }
             fs::create_symlink("set/Diagonal.PAL", d / "Diagonal.tsx");
         },
         {"set"},
         "",
         2,
         usage_error("the output 'Diagonal.tsx' is the input 'set/Diagonal.PAL'")},
    };
    run_table(BAKEVIEW, cases, bake_small);
}

namespace {

// A program started in dir and left running, its console on /dev/null.
pid_t start(const std::string& program, const std::vector<std::string>& args, const fs::path& dir) {
    std::vector<std::string> storage{program};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : storage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Until pid waits in flock (true) or has ended (false): the kernel shows the
// call a blocked task is in, so this waits for an observed state.
bool waits_in_flock(pid_t pid) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid != 0) {
            return false;
        }
        std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
        long number = -1;
        if (in >> number && number == SYS_flock) {
            return true;
        }
        ::sched_yield();
    }
}

} // namespace

// The test holds the folder's lock, as a first run renaming its set would:
// two runs of other data sets then write their files whole and wait, leaving
// the previous set alone (a third, ended as it waits, takes its files with
// it); let go, they rename one after the other, and the folder holds the set
// of one run, never a mix.
TEST(Outputs, BakeviewRunsAtOnceLeaveTheSetOfOne) {
    if (!can_see_blocked_system_calls()) {
        GTEST_SKIP() << "/proc/PID/syscall is not available to see where bakeview waits";
    }
    const std::vector<std::string> names = {"Diagonal-map.png", "Diagonal-tiles.png",
                                            "Diagonal-palette.png", "Diagonal.tmx", "Diagonal.tsx"};
    TempDir a, b, previous, out;
    frame_model::bake(a.path(), {"16"}, {"10", "5"});
    frame_model::bake(b.path(), {"20"}, {"7", "3"});
    frame_model::bake(previous.path(), {"2"}, {"2"});
    // Each set as a run of its own makes it.
    std::map<std::string, Snapshot> sets;
    for (const TempDir* set : {&a, &b, &previous}) {
        TempDir alone;
        ASSERT_EQ(run_program(BAKEVIEW, {set->path().string()}, alone.path()).status, 0);
        sets[set->path().string()] = snapshot(alone.path());
    }
    ASSERT_EQ(run_program(BAKEVIEW, {previous.path().string()}, out.path()).status, 0);

    // Not inherited: a run holding a copy would hold the test's lock.
    const int folder = ::open(out.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    const pid_t first = start(BAKEVIEW, {a.path().string()}, out.path());
    const bool first_waits = waits_in_flock(first);
    const pid_t second = start(BAKEVIEW, {b.path().string()}, out.path());
    const bool second_waits = waits_in_flock(second);
    // A run that waits can still be ended: its temporary files go with it.
    const pid_t third = start(BAKEVIEW, {a.path().string()}, out.path());
    const bool third_waits = waits_in_flock(third);
    ::kill(third, SIGTERM);
    EXPECT_EQ(wait_for(third), 128 + SIGTERM);
    EXPECT_TRUE(third_waits);
    const Snapshot held = snapshot(out.path());
    ::close(folder);
    EXPECT_EQ(wait_for(first), 0);
    EXPECT_EQ(wait_for(second), 0);
    EXPECT_TRUE(first_waits);
    EXPECT_TRUE(second_waits);

    // While they waited: the previous set, and nothing beside it (each
    // run's five whole files are still without a name, O_TMPFILE).
    Snapshot previous_set;
    std::size_t temporaries = 0;
    for (const auto& [name, what] : held) {
        if (name[0] == '.') {
            ++temporaries;
        } else {
            previous_set[name] = what;
        }
    }
    EXPECT_EQ(previous_set, sets[previous.path().string()]);
    EXPECT_EQ(temporaries, 0u);

    const Snapshot after = snapshot(out.path());
    EXPECT_TRUE(after == sets[a.path().string()] || after == sets[b.path().string()])
        << "a mixed set or strays: " << after.size() << " names";
}

// A link on the output's path swapped in a loop between a decoy folder and
// the data set's: the check that the output is no input and the rename act
// on one opened folder, so the data set is never replaced, and the diff
// picture lands whole in the decoy folder or the run is refused.
TEST(Outputs, BakediffOutputThroughASwappedFolderLinkNeverReplacesAnInput) {
    const TempDir dir;
    fs::create_directory(dir / "data");
    fs::create_directory(dir / "decoy");
    bake_small(dir / "data");
    ASSERT_EQ(
        run_program(BAKEFRAME, {"-d", "data", "-s", "16x16", "-o", "shot.png", "3,3"}, dir.path())
            .status,
        0);
    const std::string tiles = read_bytes(dir / "data" / "DIAGONAL.TIL");
    fs::create_directory_symlink("decoy", dir / "dirlink");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // Each swap is a rename over the link: the name is always there.
        for (bool to_data = true; !stop; to_data = !to_data) {
            fs::create_directory_symlink(to_data ? "data" : "decoy", dir / "next");
            ::rename((dir / "next").c_str(), (dir / "dirlink").c_str());
        }
    });
    int written = 0;
    int refused = 0;
    for (int run = 0; run < 150; ++run) {
        const RunResult r = run_program(
            BAKEDIFF, {"-d", "data", "-s", "16x16", "-o", "dirlink/DIAGONAL.TIL", "shot.png"},
            dir.path());
        (r.status == 1 ? written : refused) += 1;
        if (r.status != 1) {
            EXPECT_EQ(r.status, 2) << r.err;
        }
        if (read_bytes(dir / "data" / "DIAGONAL.TIL") != tiles) {
            ADD_FAILURE() << "the data set's tiles were replaced in run " << run;
            break;
        }
    }
    stop = true;
    swapper.join();
    EXPECT_GT(written, 0);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(read_bytes(dir / "decoy" / "DIAGONAL.TIL").substr(1, 3), "PNG");
}
