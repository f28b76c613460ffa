#include "system/runner.hpp"

#include "system/process.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace diagonal {

namespace {

// The helpers running now, and what a signal that ends bakesuite ends with
// it; all under the mutex.
std::mutex running_mutex;
std::condition_variable running_changed;
std::vector<pid_t> running;
bool stopping = false;
bool leaving = false;
std::string cleanup_dir;

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string current_directory() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// What the helper says of the program's end, through a pipe.
struct HelperReport {
    enum Kind : int { exited, signalled, timed_out, not_started, ended } kind = ended;
    int value = 0; // the status, the signal or the errno
};

// Everything the helper needs, made before the fork: after it, the copy of
// a process with threads may only make system calls.
struct HelperJob {
    const char* program = nullptr;
    char* const* argv = nullptr;
    const char* dir = nullptr;
    int dir_fd = -1;
    int stderr_fd = -1; // the write end of the tail's pipe, or -1
    int report_fd = -1;
    pid_t parent = 0;
    bool limited = false;
    timespec deadline{};
    sigset_t defaults{};
    // Made before the fork: the helper is a copy of a process with threads,
    // in which only async-signal-safe calls are sound, and building these
    // allocates.
    const posix_spawn_file_actions_t* actions = nullptr;
    const posix_spawnattr_t* attr = nullptr;
};

void write_report(int fd, HelperReport report) {
    while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

// Closes every descriptor from 3 up but the ones kept, so that no other
// case's pipe stays open in this helper.
void close_all_but(std::initializer_list<int> keep) {
    int low = 3;
    int kept[4] = {-1, -1, -1, -1};
    int n = 0;
    for (const int fd : keep) {
        if (fd >= 3 && n < 4) {
            kept[n++] = fd;
        }
    }
    for (int a = 1; a < n; ++a) { // a few: sorted by insertion
        for (int b = a; b > 0 && kept[b - 1] > kept[b]; --b) {
            std::swap(kept[b - 1], kept[b]);
        }
    }
    for (int k = 0; k < n; ++k) {
        if (kept[k] > low) {
            ::close_range(static_cast<unsigned>(low), static_cast<unsigned>(kept[k] - 1), 0);
        }
        low = kept[k] + 1;
    }
    ::close_range(static_cast<unsigned>(low), ~0U, 0);
}

// Kills every child of this (single-threaded) helper: the program's
// descendants come to it as their parents end, being its subreaper.
void kill_children() {
    const int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[4096];
        pid_t pid = 0;
        bool digits = false;
        for (ssize_t got = 0; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t k = 0; k < got; ++k) {
                if (buffer[k] >= '0' && buffer[k] <= '9') {
                    pid = pid * 10 + (buffer[k] - '0');
                    digits = true;
                } else {
                    if (digits) {
                        ::kill(pid, SIGKILL);
                    }
                    pid = 0;
                    digits = false;
                }
            }
        }
        if (digits) {
            ::kill(pid, SIGKILL);
        }
        ::close(fd);
        return;
    }
    // Without that file: every process whose parent this is.
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return;
    }
    const pid_t self = ::getpid();
    while (const dirent* e = ::readdir(proc)) {
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        const int stat_fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (stat_fd < 0) {
            continue;
        }
        char text[512];
        const ssize_t got = ::read(stat_fd, text, sizeof text - 1);
        ::close(stat_fd);
        if (got <= 0) {
            continue;
        }
        text[got] = '\0';
        // "PID (COMM) STATE PPID ...": COMM may hold anything but ends at the last ')'.
        const char* close_paren = std::strrchr(text, ')');
        int ppid = 0;
        char state = 0;
        if (close_paren != nullptr && std::sscanf(close_paren + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == self) {
            ::kill(static_cast<pid_t>(std::atoi(e->d_name)), SIGKILL);
        }
    }
    ::closedir(proc);
}

bool past(const timespec& deadline, timespec& left) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    if (ns <= 0) {
        return true;
    }
    left.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    left.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return false;
}

// How the helper starts the program: standard input and output on
// /dev/null, standard error into the tail's pipe, in the case's folder, with
// no signal blocked and the ending ones at their defaults, in a process
// group of its own. False when there is no memory for them.
bool prepare_spawn(const HelperJob& job, posix_spawn_file_actions_t& actions,
                   posix_spawnattr_t& attr) {
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return false;
    }
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0;
    ok = ok && (job.stderr_fd >= 0
                    ? posix_spawn_file_actions_adddup2(&actions, job.stderr_fd, 2)
                    : posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0)) == 0;
    ok = ok && (job.dir_fd >= 0 ? posix_spawn_file_actions_addfchdir_np(&actions, job.dir_fd)
                                : posix_spawn_file_actions_addchdir_np(&actions, job.dir)) == 0;
    sigset_t none;
    sigemptyset(&none);
    ok = ok && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
         posix_spawnattr_setsigdefault(&attr, &job.defaults) == 0 &&
         posix_spawnattr_setpgroup(&attr, 0) == 0 &&
         posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                             POSIX_SPAWN_SETSIGDEF) == 0;
    if (!ok) {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    return ok;
}

// The helper: starts the program in a process group of its own, waits for
// its end, its time limit, or a signal (bakesuite's, or bakesuite's death,
// PR_SET_PDEATHSIG), ends everything the program started and says how the
// program ended.
[[noreturn]] void be_helper(const HelperJob& job) {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != job.parent) {
        ::_exit(0); // bakesuite is gone already
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Out of bakesuite's process group: the terminal's signals go to
    // bakesuite, which ends the helpers itself.
    ::setpgid(0, 0);
    close_all_but({job.dir_fd, job.stderr_fd, job.report_fd});

    pid_t pid = -1;
    const int failed = posix_spawn(&pid, job.program, job.actions, job.attr, job.argv, environ);
    if (job.stderr_fd >= 0) {
        ::close(job.stderr_fd);
    }
    if (failed != 0) {
        write_report(job.report_fd, {HelperReport::not_started, failed});
        ::_exit(0);
    }

    sigset_t wake = process::ending_signals();
    sigaddset(&wake, SIGCHLD);
    HelperReport report;
    bool reaped = false;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
            if (info.si_pid != pid) {
                ::waitpid(info.si_pid, nullptr, 0); // an orphan that came here
                continue;
            }
            // Its group is ended while it is not reaped, so that no other
            // process can have taken the group's number.
            ::kill(-pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            reaped = true;
            report = WIFSIGNALED(status) ? HelperReport{HelperReport::signalled, WTERMSIG(status)}
                                         : HelperReport{HelperReport::exited, WEXITSTATUS(status)};
            break;
        }
        timespec left{};
        if (job.limited && past(job.deadline, left)) {
            report = {HelperReport::timed_out, 0};
            break;
        }
        const int sig =
            job.limited ? ::sigtimedwait(&wake, nullptr, &left) : ::sigwaitinfo(&wake, nullptr);
        if (sig > 0 && sig != SIGCHLD) {
            report = {HelperReport::ended, sig};
            break;
        }
    }
    if (!reaped) {
        ::kill(-pid, SIGKILL);
    }
    // Until no descendant is left: each one killed hands its children here.
    for (;;) {
        kill_children();
        const pid_t gone = ::waitpid(-1, nullptr, 0);
        if (gone < 0 && errno == ECHILD) {
            break;
        }
    }
    write_report(job.report_fd, report);
    ::_exit(0);
}

// Reads what is there on fd into tail, keeping its last stderr_tail_bytes;
// false at the end of the file.
bool read_tail(int fd, std::string& tail) {
    char buffer[16384];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
        return errno == EINTR || errno == EAGAIN;
    }
    if (got == 0) {
        return false;
    }
    tail.append(buffer, static_cast<std::size_t>(got));
    if (tail.size() > 2 * stderr_tail_bytes) {
        tail.erase(0, tail.size() - stderr_tail_bytes);
    }
    return true;
}

} // namespace

RunOutcome run_process(const RunSpec& job) {
    RunOutcome outcome;
    std::vector<std::string> words{job.program};
    words.insert(words.end(), job.args.begin(), job.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);

    HelperJob helper;
    helper.program = job.program.c_str();
    helper.argv = argv.data();
    helper.dir = job.dir.c_str();
    helper.dir_fd = job.dir_fd;
    helper.parent = ::getpid();
    helper.limited = job.timeout_seconds > 0;
    ::clock_gettime(CLOCK_MONOTONIC, &helper.deadline);
    const auto limit = static_cast<long long>(job.timeout_seconds * 1e9);
    const long long ns = helper.deadline.tv_nsec + limit % 1000000000LL;
    helper.deadline.tv_sec += static_cast<time_t>(limit / 1000000000LL + ns / 1000000000LL);
    helper.deadline.tv_nsec = static_cast<long>(ns % 1000000000LL);
    helper.defaults = process::ending_signals();
    for (const int sig : {SIGPIPE, SIGXFSZ, SIGCHLD}) {
        sigaddset(&helper.defaults, sig);
    }

    int err_pipe[2] = {-1, -1};
    int report_pipe[2] = {-1, -1};
    const auto close_pipes = [&] {
        for (int* p : {err_pipe, report_pipe}) {
            for (int k = 0; k < 2; ++k) {
                if (p[k] >= 0) {
                    ::close(p[k]);
                    p[k] = -1;
                }
            }
        }
    };
    if ((job.keep_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0) ||
        ::pipe2(report_pipe, O_CLOEXEC) != 0) {
        outcome.error = std::strerror(errno);
        close_pipes();
        return outcome;
    }
    helper.stderr_fd = err_pipe[1];
    helper.report_fd = report_pipe[1];

    // Forked outside the lock (the copy of the page tables takes a while, and
    // the other cases' forks need not wait for it), then noted: a signal
    // ending bakesuite meanwhile finds it noted, or it finds bakesuite
    // stopping and ends its helper itself.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (!prepare_spawn(helper, actions, attr)) {
        outcome.error = std::strerror(ENOMEM);
        close_pipes();
        return outcome;
    }
    helper.actions = &actions;
    helper.attr = &attr;
    wait_if_ending();
    const pid_t pid = ::fork();
    if (pid == 0) {
        be_helper(helper);
    }
    const int fork_error = errno;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (pid < 0) {
        outcome.error = std::strerror(fork_error);
        close_pipes();
        return outcome;
    }
    {
        const std::lock_guard<std::mutex> lock(running_mutex);
        running.push_back(pid);
        if (stopping) {
            ::kill(pid, SIGTERM);
        }
    }
    ::close(err_pipe[1]);
    ::close(report_pipe[1]);
    err_pipe[1] = report_pipe[1] = -1;

    HelperReport report;
    std::size_t report_got = 0;
    bool err_open = err_pipe[0] >= 0;
    bool report_open = true;
    while (report_open || err_open) {
        pollfd fds[2] = {{report_pipe[0], static_cast<short>(report_open ? POLLIN : 0), 0},
                         {err_pipe[0], static_cast<short>(err_open ? POLLIN : 0), 0}};
        // Once the helper is done, every holder of the pipe is gone; a
        // second's wait is only for a reader that is slow to see it.
        const int ready = ::poll(fds, err_open ? 2 : 1, report_open ? -1 : 1000);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        if (report_open && fds[0].revents != 0) {
            const ssize_t got =
                ::read(report_pipe[0], reinterpret_cast<char*>(&report) + report_got,
                       sizeof report - report_got);
            if (got > 0) {
                report_got += static_cast<std::size_t>(got);
            } else if (got == 0 || errno != EINTR) {
                report_open = false;
            }
        }
        if (err_open && fds[1].revents != 0) {
            err_open = read_tail(err_pipe[0], outcome.stderr_tail);
        }
    }
    close_pipes();
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    {
        const std::lock_guard<std::mutex> lock(running_mutex);
        running.erase(std::find(running.begin(), running.end(), pid));
    }
    running_changed.notify_all();
    wait_if_ending();
    if (outcome.stderr_tail.size() > stderr_tail_bytes) {
        outcome.stderr_tail.erase(0, outcome.stderr_tail.size() - stderr_tail_bytes);
    }
    if (report_got != sizeof report) {
        outcome.error = "its helper was killed";
        return outcome;
    }
    switch (report.kind) {
    case HelperReport::not_started:
        outcome.error = std::strerror(report.value);
        return outcome;
    case HelperReport::timed_out:
        outcome.timed_out = true;
        break;
    case HelperReport::signalled:
        outcome.signal = report.value;
        break;
    case HelperReport::exited:
        outcome.status = report.value;
        break;
    case HelperReport::ended:
        outcome.signal = report.value;
        break;
    }
    outcome.started = true;
    return outcome;
}

std::string describe_outcome(const RunOutcome& outcome, double timeout_seconds) {
    if (!outcome.started) {
        return "could not be started: " + outcome.error;
    }
    if (outcome.timed_out) {
        char text[64];
        std::snprintf(text, sizeof text, "timed out after %g s", timeout_seconds);
        return text;
    }
    if (outcome.signal != 0) {
        return "was killed by signal " + std::to_string(outcome.signal) + " (" +
               strsignal(outcome.signal) + ")";
    }
    return "exited with status " + std::to_string(outcome.status);
}

std::string find_program(const std::string& name) {
    if (name.empty()) {
        return "";
    }
    if (name.find('/') != std::string::npos) {
        const std::string path = name[0] == '/' ? name : current_directory() + "/" + name;
        return is_executable_file(path) ? path : "";
    }
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = path.find(':', from);
        std::string dir = path.substr(from, colon == std::string::npos ? colon : colon - from);
        if (dir.empty()) {
            dir = ".";
        }
        std::string candidate = dir + "/" + name;
        if (candidate[0] != '/') {
            candidate = current_directory() + "/" + candidate;
        }
        if (is_executable_file(candidate)) {
            return candidate;
        }
        if (colon == std::string::npos) {
            return "";
        }
        from = colon + 1;
    }
}

std::string own_directory() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return "";
    }
    const std::string path(buffer, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

std::string last_line(const std::string& tail) {
    std::string text = tail;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    const std::size_t nl = text.find_last_of('\n');
    if (nl != std::string::npos) {
        text = text.substr(nl + 1);
    }
    // The line goes into TAP, XML and HTML: no control bytes.
    for (char& c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            c = ' ';
        }
    }
    return text;
}

namespace {

void remove_entry(int parent_fd, const char* name) noexcept {
    if (::unlinkat(parent_fd, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) {
        return;
    }
    const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    // Removed as read, without a list (it also runs out of memory): a pass
    // may miss a name, so passes go on until one finds none.
    for (int round = 0; round < 100; ++round) {
        bool found = false;
        ::rewinddir(dir);
        while (const dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                found = true;
                remove_entry(::dirfd(dir), e->d_name);
            }
        }
        if (!found) {
            break;
        }
    }
    ::closedir(dir);
    ::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

} // namespace

void remove_tree(int parent_fd, const std::string& name) {
    remove_entry(parent_fd, name.c_str());
}

void end_children_on_signal() {
    // A signal the caller chose to ignore (nohup, a background job) stays
    // ignored: blocked, Linux would queue it for sigwait all the same.
    sigset_t set = process::ending_signals();
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old {};
        if (sigismember(&set, sig) == 1 && ::sigaction(sig, nullptr, &old) == 0 &&
            old.sa_handler == SIG_IGN) {
            sigdelset(&set, sig);
        }
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // The signals wait for this thread alone (every other one inherits the
    // mask), which may do what a signal handler may not.
    std::thread([set] {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        std::string dir;
        {
            std::unique_lock<std::mutex> lock(running_mutex);
            if (!leaving) {
                stopping = true;
                for (const pid_t pid : running) {
                    ::kill(pid, SIGTERM); // the helper ends its program's processes
                }
                // Each helper ends at once; the bound is for one stopped by a debugger.
                running_changed.wait_for(lock, std::chrono::seconds(10),
                                         [] { return running.empty(); });
                dir = cleanup_dir;
            }
        }
        // Other threads may still be making a case's folder: until it is gone.
        struct stat st {};
        for (int k = 0; k < 100 && !dir.empty() && ::lstat(dir.c_str(), &st) == 0; ++k) {
            remove_tree(AT_FDCWD, dir);
        }
        // Delivered here, to the handler start_program set (or the default).
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(sig);
    }).detach();
}

void wait_if_ending() {
    bool ending = false;
    {
        const std::lock_guard<std::mutex> lock(running_mutex);
        ending = stopping;
    }
    while (ending) {
        ::pause(); // the signal thread ends the process
    }
}

void leave_unless_ending() {
    {
        const std::lock_guard<std::mutex> lock(running_mutex);
        leaving = !stopping;
    }
    wait_if_ending();
}

bool make_removed_on_signal(std::string& pattern) {
    {
        const std::lock_guard<std::mutex> lock(running_mutex);
        if (!stopping) {
            if (::mkdtemp(pattern.data()) == nullptr) {
                return false;
            }
            cleanup_dir = pattern;
            return true;
        }
    }
    wait_if_ending();
    return false;
}

void remove_on_signal(const std::string& dir) {
    const std::lock_guard<std::mutex> lock(running_mutex);
    cleanup_dir = dir;
}

} // namespace diagonal
