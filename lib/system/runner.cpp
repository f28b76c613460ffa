#include "system/runner.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace diagonal {

namespace {

// Process groups of the programs running now, and what a signal that ends
// bakesuite ends with it; all under the mutex.
std::mutex running_mutex;
std::vector<pid_t> running;
bool stopping = false;
std::string cleanup_dir;

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : ending_signals) {
        sigaddset(&set, sig);
    }
    return set;
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string current_directory() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// Waits until pid has exited or the deadline has passed, without reaping it
// (so that its process group id cannot be taken by another process yet).
// False on time out.
bool wait_exit(pid_t pid, std::chrono::steady_clock::time_point deadline, bool limited) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
            info.si_pid == pid) {
            break;
        }
        int wait_ms = 10;
        if (limited) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                if (fd >= 0) {
                    ::close(fd);
                }
                return false;
            }
            wait_ms = static_cast<int>(std::min<long long>(left, fd >= 0 ? INT_MAX : 10));
        } else if (fd >= 0) {
            wait_ms = -1;
        }
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, wait_ms);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        }
    }
    if (fd >= 0) {
        ::close(fd);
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(
        &actions, 2, job.stderr_path.empty() ? "/dev/null" : job.stderr_path.c_str(),
        O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, job.dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    {
        // Started and noted at once, so that a signal ending bakesuite now
        // finds it, or finds bakesuite stopping and nothing is started.
        const std::lock_guard<std::mutex> lock(running_mutex);
        const int failed = stopping ? EINTR
                                    : posix_spawn(&pid, job.program.c_str(), &actions, &attr,
                                                  argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (failed != 0) {
            outcome.error = std::strerror(failed);
            return outcome;
        }
        running.push_back(pid);
    }
    outcome.started = true;
    const bool limited = job.timeout_seconds > 0;
    const auto deadline =
        start + std::chrono::microseconds(static_cast<long long>(job.timeout_seconds * 1e6));
    outcome.timed_out = !wait_exit(pid, deadline, limited);
    // Whatever it started is ended with it; it is not reaped yet, so its
    // process group cannot be another's.
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        const std::lock_guard<std::mutex> lock(running_mutex);
        running.erase(std::find(running.begin(), running.end(), pid));
    }
    if (WIFEXITED(status)) {
        outcome.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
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

std::string last_line(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return "";
    }
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t size = st.st_size;
        const off_t from = size > 4096 ? size - 4096 : 0;
        text.resize(static_cast<std::size_t>(size - from));
        const ssize_t got = ::pread(fd, text.data(), text.size(), from);
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    ::close(fd);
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

void end_children_on_signal() {
    // A signal the caller chose to ignore (nohup, a background job) stays
    // ignored: blocked, Linux would queue it for sigwait all the same.
    sigset_t set = ending_set();
    for (const int sig : ending_signals) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) {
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
            const std::lock_guard<std::mutex> lock(running_mutex);
            stopping = true;
            for (const pid_t pid : running) {
                ::kill(-pid, SIGKILL);
            }
            dir = cleanup_dir;
        }
        // Other threads may still be making a case's folder: until it is gone.
        std::error_code ec;
        for (int k = 0; k < 100 && !dir.empty() && std::filesystem::exists(dir, ec); ++k) {
            std::filesystem::remove_all(dir, ec);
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

void remove_on_signal(const std::string& dir) {
    const std::lock_guard<std::mutex> lock(running_mutex);
    cleanup_dir = dir;
}

} // namespace diagonal
