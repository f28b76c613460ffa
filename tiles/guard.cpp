// How a run meets the faults of its surroundings: closed standard descriptors,
// a console or file-size limit that fails writes, a signal mid-run, and an
// output name that is not a file of this run's own.
#include "tiles.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set only while SIGINT, SIGTERM and SIGHUP are blocked, so the handler sees
// either no file or the one this run has created or truncated: a regular file,
// found again as a name in a folder (the output name itself, or where a link
// at it leads) and known by its device and inode, so that nothing else that
// comes to stand at that name is ever removed.
volatile std::sig_atomic_t owned = 0;
int owned_dir = AT_FDCWD;
char owned_base[PATH_MAX];
dev_t owned_dev = 0;
ino_t owned_ino = 0;

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : ending_signals) {
        sigaddset(&set, sig);
    }
    return set;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Async-signal-safe calls only: the handler runs it too.
void remove_owned_file() {
    struct stat st {};
    if (owned != 0 && ::fstatat(owned_dir, owned_base, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_dev == owned_dev && st.st_ino == owned_ino) {
        ::unlinkat(owned_dir, owned_base, 0);
    }
}

void remove_and_end(int sig) {
    remove_owned_file();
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

bool copy_name(const char* name) {
    if (std::strlen(name) >= sizeof owned_base) {
        return false;
    }
    std::strcpy(owned_base, name);
    return true;
}

// Where the regular file st, opened at name, can be removed again: name
// itself, or the name in its folder that a link at name leads to.
bool find_again(const char* name, const struct stat& st) {
    struct stat at {};
    if (::fstatat(AT_FDCWD, name, &at, AT_SYMLINK_NOFOLLOW) == 0 && same_file(at, st)) {
        owned_dir = AT_FDCWD;
        return copy_name(name);
    }
    static char real[PATH_MAX];
    if (::realpath(name, real) == nullptr) {
        return false;
    }
    char* slash = std::strrchr(real, '/');
    if (slash == nullptr || !copy_name(slash + 1)) {
        return false;
    }
    *slash = '\0';
#ifdef O_PATH
    constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    const int dir = ::open(slash == real ? "/" : real, folder_flags);
    if (dir < 0) {
        return false;
    }
    if (::fstatat(dir, owned_base, &at, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(at, st)) {
        ::close(dir);
        return false;
    }
    owned_dir = dir;
    return true;
}

// Opens name for writing as "wb" does, but without waiting and without
// truncating anything that is not a regular file this run can remove again:
// a regular file is truncated and owned, a character device is written in
// place, and anything else (a FIFO, which would wait for a reader with the
// ending signals held off, a socket, a block device) is refused untouched.
int open_for_write(const char* name) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (find_again(name, st) && ::ftruncate(fd, 0) == 0) {
            owned_dev = st.st_dev;
            owned_ino = st.st_ino;
            owned = 1;
            return fd;
        }
    } else if (S_ISCHR(st.st_mode)) {
        // Writes to a terminal or the like wait as they would after "wb".
        if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) {
            return fd;
        }
    }
    ::close(fd);
    if (owned_dir != AT_FDCWD) {
        ::close(owned_dir);
        owned_dir = AT_FDCWD;
    }
    return -1;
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
    const int fd = open_for_write(name);
    std::FILE* fp = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (fp == nullptr && fd >= 0) {
        remove_owned_file();
        owned = 0;
        ::close(fd);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return fp;
}

void remove_owned() {
    const sigset_t set = ending_set();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &set, &before);
    remove_owned_file();
    owned = 0;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void disown() {
    owned = 0;
}
