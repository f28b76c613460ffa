#include "run_program.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "diagonal-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("poll failed");
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[k]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open_fds;
            }
        }
    }
}

// Shrinks the pipe to one page and fills it but for room bytes, so that the
// writes after the first room bytes block until someone reads (a write joins
// the page it fits in; the pipe has no second one). Returns how many bytes
// went in.
std::size_t fill_pipe(int write_fd, std::size_t room) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (::fcntl(write_fd, F_SETPIPE_SZ, static_cast<int>(page)) < 0) {
        throw std::runtime_error("F_SETPIPE_SZ failed");
    }
    if (room > 0) {
        const std::string fill(page - room, '\0');
        if (::write(write_fd, fill.data(), fill.size()) != static_cast<ssize_t>(fill.size())) {
            throw std::runtime_error("filling the pipe failed");
        }
        return fill.size();
    }
    const int flags = ::fcntl(write_fd, F_GETFL);
    ::fcntl(write_fd, F_SETFL, flags | O_NONBLOCK);
    std::size_t filled = 0;
    const char chunk[256] = {};
    for (;;) {
        const ssize_t n = ::write(write_fd, chunk, sizeof chunk);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN) {
            break;
        } else if (errno != EINTR) {
            throw std::runtime_error("filling the pipe failed");
        }
    }
    // The program shares this open file description: it must block, not fail.
    ::fcntl(write_fd, F_SETFL, flags);
    return filled;
}

// Whether pid has ended (it is left to be reaped).
bool ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
}

// Whether pid sits in write(1, ...): the kernel shows the call a blocked task
// is in, so waiting for this is waiting for an observed state, not a guess at
// how long something takes.
bool waits_in_write_to_stdout(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fd;
    return in >> number >> fd && number == SYS_write && fd == "0x1";
}

// Whether sig is sent to pid but not yet taken.
bool pending(pid_t pid, int sig) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long bit = 1ULL << (sig - 1);
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            found = true;
            if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) {
                return true;
            }
        }
    }
    // No status: the process is on its way out.
    return !found;
}

// False when pid ended before it got there.
bool wait_for_write_to_stdout(pid_t pid) {
    while (!ended(pid)) {
        if (waits_in_write_to_stdout(pid)) {
            return true;
        }
        ::sched_yield();
    }
    return false;
}

// Until pid has ended, or has taken sig and waits in its console write again
// (it ignores or survives the signal). Only then may the pipe be drained, so
// that nothing the program does after the signal reaches its console.
void wait_for_signal_taken(pid_t pid, int sig) {
    while (!ended(pid) && (pending(pid, sig) || !waits_in_write_to_stdout(pid))) {
        ::sched_yield();
    }
}

// Whether pid sleeps where the kernel holds an open of a FIFO until the other
// end is opened too.
bool waits_for_fifo_partner(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    return in >> where && where == "wait_for_partner";
}

} // namespace

bool can_see_blocked_system_calls() {
    std::ifstream in("/proc/self/syscall");
    long number = -1;
    return static_cast<bool>(in >> number);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& dir, const RunOptions& options) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv_storage{program};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    std::size_t prefilled = 0;
    if (options.signal_at_first_write != 0) {
        prefilled = fill_pipe(out_pipe[1], options.stdout_room);
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        ::close(err_pipe[0]);
        ::close(err_pipe[1]);
        if (::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        if (!options.stdout_path.empty()) {
            const int fd = ::open(options.stdout_path.c_str(), O_WRONLY);
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
                ::_exit(126);
            }
            ::close(fd);
        }
        if (options.stdout_reader_gone) {
            int dead[2];
            if (::pipe(dead) != 0) {
                ::_exit(126);
            }
            ::close(dead[0]);
            ::dup2(dead[1], STDOUT_FILENO);
            ::close(dead[1]);
            std::signal(SIGPIPE, SIG_DFL);
        }
        // What a shell leaves: an ignored signal would stay ignored across exec
        // and hide a program that does not handle the limit itself.
        std::signal(SIGXFSZ, SIG_DFL);
        if (options.file_size_limit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(126);
            }
        }
        if (options.ignored_signal != 0) {
            std::signal(options.ignored_signal, SIG_IGN);
        }
        if (options.closed_descriptor >= 0) {
            ::close(options.closed_descriptor);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (options.signal_at_first_write != 0 && wait_for_write_to_stdout(pid)) {
        if (options.when_stopped) {
            options.when_stopped();
        }
        ::kill(pid, options.signal_at_first_write);
        wait_for_signal_taken(pid, options.signal_at_first_write);
    }
    RunResult result;
    if (options.end_if_waiting_for_fifo) {
        while (!ended(pid)) {
            if (waits_for_fifo_partner(pid)) {
                ::kill(pid, SIGKILL);
                result.waited_for_fifo = true;
                break;
            }
            ::sched_yield();
        }
    }
    drain(out_pipe[0], err_pipe[0], result.out, result.err);
    result.out.erase(0, prefilled);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.status = 128 + WTERMSIG(wstatus);
    }
    return result;
}

std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void expect_failed_write(const RunResult& run, const std::filesystem::path& dir,
                         const std::string& name, const std::string& link_stays) {
    EXPECT_EQ(run.status, 1);
    const std::string tail = "Couldn't write " + name + ".\n";
    ASSERT_GE(run.out.size(), tail.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    EXPECT_EQ(run.out.find("All done!"), std::string::npos);
    if (link_stays.empty()) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / name)));
    } else {
        ASSERT_TRUE(std::filesystem::is_symlink(dir / name));
        EXPECT_EQ(std::filesystem::read_symlink(dir / name), link_stays);
    }
}

std::string describe(const std::string& program, const std::vector<std::string>& args) {
    std::string text = program;
    for (const auto& a : args) {
        text += " \"" + a + "\"";
    }
    return text;
}

} // namespace testing_support
