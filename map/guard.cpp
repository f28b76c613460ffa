// How a run meets the faults of its surroundings: closed standard descriptors,
// a console or file-size limit that fails writes, and a signal mid-run.
#include "mapfile.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Set only while SIGINT, SIGTERM and SIGHUP are blocked, so the handler sees
// either no file or the name of the one this run has created or truncated.
volatile std::sig_atomic_t owned = 0;
const char* owned_name = nullptr;

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : ending_signals) {
        sigaddset(&set, sig);
    }
    return set;
}

// Async-signal-safe calls only: the run may be stopped anywhere.
void remove_and_end(int sig) {
    if (owned != 0) {
        ::unlink(owned_name);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, sig);
    ::sigprocmask(SIG_UNBLOCK, &self, nullptr);
    // The caller sees the run ended by this very signal, as it would without us.
    ::raise(sig);
}

} // namespace

bool reopen_standard_descriptors() {
    // A closed 0, 1 or 2 would be the next descriptor fopen hands out, and the
    // progress text would go into the data file. Lower ones are open by the
    // time each is checked, so open() returns exactly the one missing.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got != fd) {
            return false;
        }
    }
    return true;
}

void guard_signals() {
    // A console gone away or a file-size limit must fail the write, which the
    // run reports and cleans up, rather than kill it with a cut file behind.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction act {};
    act.sa_handler = remove_and_end;
    act.sa_mask = ending_set();
    for (const int sig : ending_signals) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        // Started with it ignored (nohup, a background job): keep it so.
        if (old.sa_handler != SIG_IGN) {
            ::sigaction(sig, &act, nullptr);
        }
    }
}

std::FILE* open_owned(const char* name) {
    const sigset_t set = ending_set();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &set, &before);
    std::FILE* fp = std::fopen(name, "wb");
    if (fp != nullptr) {
        owned_name = name;
        owned = 1;
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return fp;
}

void disown() {
    owned = 0;
}
