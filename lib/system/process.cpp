/*
 * Keeps the table of named temporary files that OutputFile fills, so that a fatal signal or a lack
 * of memory does not leave them behind. start_program belongs before any other file is opened or
 * thread started, since it fills descriptors 0 to 2, briefly changes the umask and installs the
 * handler. SignalsHeld blocks the signals that handler serves while the table changes. The first
 * console write error is kept until stdout_ok reports it.
 */
#include "system/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace diagonal {

namespace process {

char pending_name[max_pending][4096];
int pending_dir[max_pending];
// Set only after the entry's name and folder are filled in, so remove_pending never acts on a
// half-written name.
volatile std::sig_atomic_t pending_used[max_pending];

} // namespace process

namespace {

mode_t new_file_mode = 0644;

// The first error that lost console output, for stdout_ok to report.
int stdout_error = 0;

// Descriptors 0 to 2 that were closed when the program started (bit fd).
unsigned closed_fds = 0;

extern "C" void on_fatal_signal(int sig) {
    // Only async-signal-safe calls may run here. The raised signal stays blocked until the handler
    // returns, then ends the process by its default action, so the parent sees the true cause.
    process::remove_pending();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

namespace process {

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                          SIGPROF, SIGXCPU, SIGPOLL, SIGPWR}) {
        sigaddset(&set, sig);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        sigaddset(&set, sig);
    }
    return set;
}

void remove_pending() {
    for (int k = 0; k < max_pending; ++k) {
        if (pending_used[k] != 0) {
            ::unlinkat(pending_dir[k], pending_name[k], 0);
        }
    }
}

mode_t file_mode() {
    return new_file_mode;
}

bool closed_at_start(int fd) {
    return fd >= 0 && fd <= 2 && (closed_fds & (1U << fd)) != 0;
}

SignalsHeld::SignalsHeld() {
    const sigset_t set = ending_signals();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
}

// Restoring the saved mask, not unblocking, lets holders nest; a signal that arrived meanwhile is
// delivered here.
SignalsHeld::~SignalsHeld() {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

} // namespace process

void start_program() {
    for (int fd = 0; fd <= 2; ++fd) {
        // open takes the lowest free number, so /dev/null lands on fd itself and no later output
        // file can become descriptor 1 or 2 and receive console text.
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            closed_fds |= 1U << fd;
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A umask of 022 gives 0644; fchmod ignores the umask, so it is applied here.
    new_file_mode = 0666 & ~mask;
    // With these two ignored, a failed write returns EPIPE or EFBIG and is reported as an error.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    const sigset_t ending = process::ending_signals();
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&ending, sig) != 1) {
            continue;
        }
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        if (old.sa_handler != SIG_IGN) {
            struct sigaction act {};
            act.sa_handler = on_fatal_signal;
            sigemptyset(&act.sa_mask);
            sigaction(sig, &act, nullptr);
        }
    }
}

int guarded_main(const char* program, int (*body)(int, char**), int argc, char** argv) {
    const char* why = nullptr;
    try {
        return body(argc, argv);
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    } catch (const std::system_error& e) {
        // What std::thread throws when no thread can be made: memory or a process limit.
        if (e.code() != std::errc::resource_unavailable_try_again &&
            e.code() != std::errc::not_enough_memory) {
            throw;
        }
        why = "out of memory (a thread cannot be started)";
    }
    process::remove_pending();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program, why);
    return 2;
}

bool stdout_was_open(std::string& error) {
    if (process::closed_at_start(STDOUT_FILENO)) {
        error = std::string("standard output: cannot write: ") + std::strerror(EBADF);
        return false;
    }
    return true;
}

void flush_stdout() {
    // The stream's error flag may date from an earlier write, leaving errno at 0; EIO then stands
    // in.
    errno = 0;
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && stdout_error == 0) {
        stdout_error = errno != 0 ? errno : EIO;
    }
}

bool stdout_ok(std::string& error) {
    flush_stdout();
    if (stdout_error != 0) {
        error = std::string("standard output: cannot write: ") + std::strerror(stdout_error);
        return false;
    }
    return true;
}

} // namespace diagonal
