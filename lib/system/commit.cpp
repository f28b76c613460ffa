#include "system/commit.hpp"

#include "system/process.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace diagonal {

namespace {

using process::SignalsHeld;

struct Pending {
    int slot = -1;
    std::string name, temp;
};

void forget(Pending& p, bool remove) {
    const SignalsHeld held;
    if (remove) {
        ::unlink(p.temp.c_str());
    }
    process::pending_used[p.slot] = 0;
    p.slot = -1;
}

std::string reason(int saved, const std::string& why) {
    return saved != 0 ? std::strerror(saved) : why.empty() ? "unknown error" : why;
}

// Runs write on fp and flushes it; false with the reason in why.
bool write_flushed(std::FILE* fp, const Output& output, std::string& why) {
    errno = 0;
    bool ok = output.write(fp, why);
    int saved = errno;
    if (std::fflush(fp) != 0 || std::ferror(fp)) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        why = reason(saved, why);
    }
    return ok;
}

// write_flushed, then the close; false with the reason in why.
bool finish(std::FILE* fp, const Output& output, std::string& why) {
    const bool ok = write_flushed(fp, output, why);
    if (std::fclose(fp) != 0 && ok) {
        why = std::strerror(errno);
        return false;
    }
    return ok;
}

} // namespace

int descriptor_named(const std::string& name) {
    if (name == "-") {
        return STDOUT_FILENO;
    }
    // Each folder on the way is taken as the kernel resolves it, so that
    // /dev/fd/N and /proc/self/fd/N (through /proc/PID/fd) are seen for what
    // they are; a link in the last step is followed by hand, for the same
    // reason, until it ends anywhere else.
    const std::string own_fds = "/proc/" + std::to_string(::getpid()) + "/fd";
    std::string path = name;
    for (int hop = 0; hop < 40; ++hop) {
        const std::size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : path.substr(0, slash);
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        if (base.empty() || base == "." || base == "..") {
            return -1;
        }
        char* real = ::realpath(dir.c_str(), nullptr);
        if (real == nullptr) {
            return -1;
        }
        const std::string folder = real;
        std::free(real);
        if (folder == own_fds && base.size() <= 9 &&
            std::all_of(base.begin(), base.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::stoi(base);
        }
        const std::string full = (folder == "/" ? "" : folder) + "/" + base;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return -1;
        }
        std::string target(4096, '\0');
        const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
            return -1;
        }
        target.resize(static_cast<std::size_t>(n));
        path = target[0] == '/' ? target : folder + "/" + target;
    }
    return -1;
}

std::string input_it_is(const std::string& output, const std::vector<std::string>& inputs) {
    struct stat out {};
    if ((output == "-" ? ::fstat(STDOUT_FILENO, &out) : ::stat(output.c_str(), &out)) != 0) {
        return "";
    }
    for (const std::string& input : inputs) {
        struct stat in {};
        if ((input == "-" ? ::fstat(STDIN_FILENO, &in) : ::stat(input.c_str(), &in)) == 0 &&
            S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            return input;
        }
    }
    return "";
}

namespace {

// How an output reaches its name.
enum class Place { file, device, descriptor };

// Where name's output goes; false with error set when the name is refused.
bool place_of(const std::string& name, Place& place, int& fd, std::string& error) {
    fd = descriptor_named(name);
    if (fd >= 0) {
        place = Place::descriptor;
        return true;
    }
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
        place = Place::file; // the temporary file's creation says what is wrong
        return true;
    }
    if (S_ISCHR(st.st_mode)) {
        place = Place::device;
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        error = name + ": cannot create: " + std::strerror(EISDIR);
        return false;
    }
    const char* what = S_ISFIFO(st.st_mode)   ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                                              : "of an unknown type";
    error = name + ": cannot write: it is " + what + ", not a regular file or a character device";
    return false;
}

// Opens what an in-place output writes to, for writing at once: a duplicate
// of the descriptor, or the character device (opened without waiting, and
// refused if something else took its place since it was looked at).
std::FILE* open_in_place(const std::string& name, Place place, int fd, std::string& why) {
    int out = -1;
    if (place == Place::descriptor) {
        if (fd <= 2 && process::closed_at_start(fd)) {
            why = std::strerror(EBADF);
            return nullptr;
        }
        out = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    } else {
        out = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (out >= 0 && (::fstat(out, &st) != 0 || !S_ISCHR(st.st_mode))) {
            ::close(out);
            why = "no longer a character device";
            return nullptr;
        }
        if (out >= 0) {
            ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) & ~O_NONBLOCK);
        }
    }
    std::FILE* fp = out >= 0 ? ::fdopen(out, "wb") : nullptr;
    if (fp == nullptr) {
        why = std::strerror(errno);
        if (out >= 0) {
            ::close(out);
        }
    }
    return fp;
}

// Advisory locks on the folders of the outputs being renamed, taken in one
// order (device, inode) so that two runs cannot wait for each other. A folder
// that cannot be opened or locked is renamed into without one.
class FoldersLocked {
  public:
    explicit FoldersLocked(const std::vector<std::string>& names) {
        std::vector<std::pair<std::pair<dev_t, ino_t>, int>> folders;
        for (const std::string& name : names) {
            const std::size_t slash = name.rfind('/');
            const std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
            const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0) {
                if (fd >= 0) {
                    ::close(fd);
                }
                continue;
            }
            folders.push_back({{st.st_dev, st.st_ino}, fd});
        }
        std::sort(folders.begin(), folders.end());
        for (std::size_t k = 0; k < folders.size(); ++k) {
            if (k > 0 && folders[k].first == folders[k - 1].first) {
                ::close(folders[k].second);
                continue;
            }
            while (::flock(folders[k].second, LOCK_EX) != 0 && errno == EINTR) {
            }
            fds_.push_back(folders[k].second);
        }
    }
    // Closing the folder releases its lock.
    ~FoldersLocked() {
        for (const int fd : fds_) {
            ::close(fd);
        }
    }
    FoldersLocked(const FoldersLocked&) = delete;
    FoldersLocked& operator=(const FoldersLocked&) = delete;

  private:
    std::vector<int> fds_;
};

} // namespace

bool commit_outputs(const std::vector<Output>& outputs, std::string& error,
                    const std::function<void(std::size_t)>& whole) {
    std::vector<Place> places(outputs.size());
    std::vector<int> fds(outputs.size(), -1);
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        if (!place_of(outputs[k].name, places[k], fds[k], error)) {
            return false;
        }
    }
    std::vector<Pending> pending(outputs.size());
    const auto fail = [&](const std::string& text) {
        for (Pending& p : pending) {
            if (p.slot >= 0) {
                forget(p, true);
            }
        }
        error = text;
        return false;
    };
    std::vector<std::string> renamed;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const std::string& name = outputs[k].name;
        if (places[k] != Place::file) {
            const std::string label = name == "-" ? "standard output" : name;
            // Anything the program printed goes out before the output's bytes.
            flush_stdout();
            std::string why;
            std::FILE* fp = open_in_place(name, places[k], fds[k], why);
            if (fp == nullptr || !finish(fp, outputs[k], why)) {
                return fail(label + ": cannot write: " + why);
            }
            if (whole) {
                whole(k);
            }
            continue;
        }
        Pending& p = pending[k];
        p.name = name;
        // Beside the name, so that the rename stays on one file system.
        const std::size_t slash = name.rfind('/');
        p.temp = name.substr(0, slash + 1) + "." + name.substr(slash + 1) + ".XXXXXX";
        if (p.temp.size() >= sizeof process::pending_name[0]) {
            return fail(name + ": cannot create: " + std::strerror(ENAMETOOLONG));
        }
        int fd = -1;
        {
            const SignalsHeld held;
            const auto free_slot =
                std::find(std::begin(process::pending_used), std::end(process::pending_used), 0);
            if (free_slot == std::end(process::pending_used)) {
                return fail(name + ": cannot create: too many outputs at once");
            }
            fd = ::mkstemp(p.temp.data());
            if (fd >= 0) {
                p.slot = static_cast<int>(free_slot - std::begin(process::pending_used));
                std::memcpy(process::pending_name[p.slot], p.temp.c_str(), p.temp.size() + 1);
                process::pending_used[p.slot] = 1;
            }
        }
        if (fd < 0) {
            return fail(name + ": cannot create: " + std::strerror(errno));
        }
        ::fchmod(fd, process::file_mode());
        std::FILE* fp = ::fdopen(fd, "wb");
        if (fp == nullptr) {
            const int saved = errno;
            ::close(fd);
            return fail(name + ": cannot create: " + std::strerror(saved));
        }
        std::string why;
        if (!finish(fp, outputs[k], why)) {
            return fail(name + ": cannot write: " + why);
        }
        renamed.push_back(name);
        if (whole) {
            whole(k);
        }
    }
    // Taken before the signals are held: a run that waits here for another
    // can still be interrupted, and its temporary files are removed.
    const FoldersLocked locked(renamed);
    const SignalsHeld held;
    for (Pending& p : pending) {
        if (p.slot < 0) {
            continue;
        }
        if (::rename(p.temp.c_str(), p.name.c_str()) != 0) {
            return fail(p.name + ": cannot replace: " + std::strerror(errno));
        }
        forget(p, false);
    }
    return true;
}

} // namespace diagonal
