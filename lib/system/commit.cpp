#include "system/commit.hpp"

#include "system/process.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace diagonal {

namespace {

using process::SignalsHeld;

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

// Where name's output goes, as its path shows it now; false with error set
// when the name is refused.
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

// The inputs protect_inputs noted, by device and inode.
std::mutex inputs_mutex;
std::vector<std::pair<dev_t, ino_t>> protected_inputs;
std::vector<std::string> protected_names;

// The input that the entry base of the folder dir_fd is (not followed), or empty.
std::string protected_input_at(int dir_fd, const std::string& base) {
    struct stat st {};
    if (::fstatat(dir_fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return "";
    }
    const std::lock_guard<std::mutex> lock(inputs_mutex);
    for (std::size_t k = 0; k < protected_inputs.size(); ++k) {
        if (protected_inputs[k] == std::make_pair(st.st_dev, st.st_ino)) {
            return protected_names[k];
        }
    }
    return "";
}

// A name for a temporary file that nobody can guess.
std::string random_suffix() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const auto t = static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        for (std::size_t k = 0; k < sizeof bytes; ++k) {
            bytes[k] =
                static_cast<unsigned char>((t >> (8 * k)) ^ static_cast<unsigned>(::getpid()));
        }
    }
    std::string text;
    for (const unsigned char b : bytes) {
        text += letters[b % (sizeof letters - 1)];
    }
    return text;
}

// Advisory locks on the output folders, taken in one order (device, inode)
// so that two runs cannot wait for each other. A duplicate of each opened
// folder is locked: the lock is the folder the files are renamed in.
class FoldersLocked {
  public:
    explicit FoldersLocked(const std::vector<int>& dir_fds) {
        std::vector<std::pair<std::pair<dev_t, ino_t>, int>> folders;
        for (const int dir_fd : dir_fds) {
            struct stat st {};
            const int fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 3);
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
    // Closing the duplicate releases the lock unless the folder was locked
    // before (then the lock is the holder's, and stays).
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

// Opens what an in-place output writes to, for writing at once: a duplicate
// of the descriptor, or the character device (opened without waiting, and
// refused if something else took its place since it was looked at).
std::FILE* open_in_place(int dir_fd, const std::string& base, Place place, int fd,
                         std::string& why) {
    int out = -1;
    if (place == Place::descriptor) {
        if (fd <= 2 && process::closed_at_start(fd)) {
            why = std::strerror(EBADF);
            return nullptr;
        }
        out = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    } else {
        out = ::openat(dir_fd, base.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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

} // namespace

void protect_inputs(const std::vector<std::string>& inputs) {
    const std::lock_guard<std::mutex> lock(inputs_mutex);
    for (const std::string& input : inputs) {
        struct stat st {};
        if ((input == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(input.c_str(), &st)) == 0 &&
            S_ISREG(st.st_mode)) {
            protected_inputs.emplace_back(st.st_dev, st.st_ino);
            protected_names.push_back(input);
        }
    }
}

OutputFile::OutputFile(OutputFile&& other) noexcept {
    *this = std::move(other);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        drop();
        name_ = std::move(other.name_);
        base_ = std::move(other.base_);
        temp_ = std::move(other.temp_);
        place_ = other.place_;
        dir_fd_ = std::exchange(other.dir_fd_, -1);
        fd_ = std::exchange(other.fd_, -1);
        descriptor_ = std::exchange(other.descriptor_, -1);
        slot_ = std::exchange(other.slot_, -1);
        written_ = std::exchange(other.written_, false);
    }
    return *this;
}

OutputFile::~OutputFile() {
    drop();
}

void OutputFile::drop() noexcept {
    if (slot_ >= 0) {
        const SignalsHeld held;
        ::unlinkat(dir_fd_, temp_.c_str(), 0);
        process::pending_used[slot_] = 0;
        slot_ = -1;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (dir_fd_ >= 0) {
        ::close(dir_fd_);
        dir_fd_ = -1;
    }
    written_ = false;
}

bool OutputFile::open(const std::string& name, std::string& error, int dir_fd) {
    drop();
    name_ = name;
    Place place = Place::file;
    if (dir_fd >= 0) {
        place = Place::file; // a name the program chose, in a folder it made
    } else if (!place_of(name, place, descriptor_, error)) {
        return false;
    }
    place_ = static_cast<int>(place);
    if (place == Place::descriptor) {
        return true;
    }
    const std::size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : name.substr(0, slash);
    base_ = slash == std::string::npos ? name : name.substr(slash + 1);
    // Given the folder, the name's own folder part is only for the messages.
    dir_fd_ = dir_fd >= 0 ? ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 3)
                          : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) {
        error = name + ": cannot create: " + std::strerror(errno);
        return false;
    }
    // The last part as the opened folder holds it now: a link to a character
    // device is written through, any other link replaced.
    struct stat st {};
    if (::fstatat(dir_fd_, base_.c_str(), &st, 0) == 0 && S_ISCHR(st.st_mode)) {
        place_ = static_cast<int>(Place::device);
        return true;
    }
    place_ = static_cast<int>(Place::file);
    if (base_.empty() || base_ == "." || base_ == "..") {
        error = name + ": cannot create: " + std::strerror(EISDIR);
        return false;
    }
#ifdef O_TMPFILE
    // Its name comes through /proc when whole.
    static const bool proc_there = ::access("/proc/self/fd", X_OK) == 0;
    fd_ = proc_there ? ::openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1;
    if (proc_there && fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        error = name + ": cannot create: " + std::strerror(errno);
        return false;
    }
#endif
    if (fd_ < 0) {
        const SignalsHeld held;
        const auto free_slot =
            std::find(std::begin(process::pending_used), std::end(process::pending_used), 0);
        if (free_slot == std::end(process::pending_used)) {
            error = name + ": cannot create: too many outputs at once";
            return false;
        }
        for (int tries = 0; fd_ < 0 && tries < 100; ++tries) {
            temp_ = "." + base_ + "." + random_suffix();
            if (temp_.size() >= sizeof process::pending_name[0]) {
                error = name + ": cannot create: " + std::strerror(ENAMETOOLONG);
                return false;
            }
            fd_ = ::openat(dir_fd_, temp_.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ < 0 && errno != EEXIST) {
                break;
            }
        }
        if (fd_ < 0) {
            error = name + ": cannot create: " + std::strerror(errno);
            return false;
        }
        slot_ = static_cast<int>(free_slot - std::begin(process::pending_used));
        std::memcpy(process::pending_name[slot_], temp_.c_str(), temp_.size() + 1);
        process::pending_dir[slot_] = dir_fd_;
        process::pending_used[slot_] = 1;
    }
    ::fchmod(fd_, process::file_mode());
    return true;
}

bool OutputFile::write(const Output& output, std::string& error) {
    const auto place = static_cast<Place>(place_);
    std::string why;
    if (place != Place::file) {
        const std::string label = name_ == "-" ? "standard output" : name_;
        // Anything the program printed goes out before the output's bytes.
        flush_stdout();
        std::FILE* fp = open_in_place(dir_fd_, base_, place, descriptor_, why);
        if (fp == nullptr || !finish(fp, output, why)) {
            error = label + ": cannot write: " + why;
            return false;
        }
        written_ = true;
        return true;
    }
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    std::FILE* fp = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (fp == nullptr) {
        const int saved = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        error = name_ + ": cannot create: " + std::strerror(saved);
        return false;
    }
    if (!finish(fp, output, why)) {
        error = name_ + ": cannot write: " + why;
        return false;
    }
    written_ = true;
    return true;
}

bool commit_files(std::vector<OutputFile*> const& files, std::string& error) {
    std::vector<int> folders;
    for (const OutputFile* f : files) {
        if (f->written_ && static_cast<Place>(f->place_) == Place::file) {
            folders.push_back(f->dir_fd_);
        }
    }
    // Taken before the signals are held: a run that waits here for another
    // can still be interrupted, and its temporary files are removed.
    const FoldersLocked locked(folders);
    const SignalsHeld held;
    for (OutputFile* f : files) {
        if (!f->written_ || static_cast<Place>(f->place_) != Place::file) {
            continue;
        }
        const std::string input = protected_input_at(f->dir_fd_, f->base_);
        if (!input.empty()) {
            error = f->name_ + ": cannot replace: it is the input '" + input + "' now";
            return false;
        }
    }
    for (OutputFile* f : files) {
        if (!f->written_ || static_cast<Place>(f->place_) != Place::file) {
            continue;
        }
        if (f->temp_.empty()) {
            // A file without a name gets a passing one, then the name.
            const std::string proc = "/proc/self/fd/" + std::to_string(f->fd_);
            int linked = -1;
            for (int tries = 0; linked != 0 && tries < 100; ++tries) {
                f->temp_ = "." + f->base_ + "." + random_suffix();
                linked = ::linkat(AT_FDCWD, proc.c_str(), f->dir_fd_, f->temp_.c_str(),
                                  AT_SYMLINK_FOLLOW);
                if (linked != 0 && errno != EEXIST) {
                    linked = ::linkat(f->fd_, "", f->dir_fd_, f->temp_.c_str(), AT_EMPTY_PATH);
                }
                if (linked != 0 && errno != EEXIST) {
                    break;
                }
            }
            if (linked != 0) {
                f->temp_.clear();
                error = f->name_ + ": cannot replace: " + std::strerror(errno);
                return false;
            }
        }
        if (::renameat(f->dir_fd_, f->temp_.c_str(), f->dir_fd_, f->base_.c_str()) != 0) {
            const int saved = errno;
            ::unlinkat(f->dir_fd_, f->temp_.c_str(), 0);
            error = f->name_ + ": cannot replace: " + std::strerror(saved);
            return false;
        }
        if (f->slot_ >= 0) {
            process::pending_used[f->slot_] = 0;
            f->slot_ = -1;
        }
        f->temp_.clear();
        f->written_ = false;
    }
    return true;
}

bool commit_outputs(const std::vector<Output>& outputs, std::string& error,
                    const std::function<void(std::size_t)>& whole, int dir_fd) {
    std::vector<OutputFile> files(outputs.size());
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        if (!files[k].open(outputs[k].name, error, dir_fd)) {
            return false;
        }
    }
    std::vector<OutputFile*> pointers;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        if (!files[k].write(outputs[k], error)) {
            return false;
        }
        pointers.push_back(&files[k]);
        if (whole) {
            whole(k);
        }
    }
    return commit_files(pointers, error);
}

} // namespace diagonal
