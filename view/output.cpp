#include "output.hpp"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace diagonal {

namespace {

// Temporary files being written, for the signal handler: fixed storage, so
// the handler touches nothing but these bytes and unlink.
constexpr int max_pending = 32;
char pending_name[max_pending][4096];
volatile std::sig_atomic_t pending_used[max_pending];

mode_t file_mode = 0644;

// The first error that lost console output, for stdout_ok to report.
int stdout_error = 0;

// Descriptors 0 to 2 that were closed when the program started (bit fd):
// what is written to them goes to the /dev/null put in their place, and is
// lost.
unsigned closed_at_start = 0;

const int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_fatal_signal(int sig) {
    for (int k = 0; k < max_pending; ++k) {
        if (pending_used[k] != 0) {
            ::unlink(pending_name[k]);
        }
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Keeps the fatal signals out while a temporary file is created and noted, or
// while the outputs are renamed, so that neither is left half done.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : fatal_signals) {
            sigaddset(&set, sig);
        }
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t old_;
};

struct Pending {
    int slot = -1;
    std::string name, temp;
};

void forget(Pending& p, bool remove) {
    const SignalsHeld held;
    if (remove) {
        ::unlink(p.temp.c_str());
    }
    pending_used[p.slot] = 0;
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

void start_program() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            closed_at_start |= 1U << fd;
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    file_mode = 0666 & ~mask;
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    for (const int sig : fatal_signals) {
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
        if (fd <= 2 && (closed_at_start & (1U << fd)) != 0) {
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
        if (p.temp.size() >= sizeof pending_name[0]) {
            return fail(name + ": cannot create: " + std::strerror(ENAMETOOLONG));
        }
        int fd = -1;
        {
            const SignalsHeld held;
            const auto free_slot = std::find(std::begin(pending_used), std::end(pending_used), 0);
            if (free_slot == std::end(pending_used)) {
                return fail(name + ": cannot create: too many outputs at once");
            }
            fd = ::mkstemp(p.temp.data());
            if (fd >= 0) {
                p.slot = static_cast<int>(free_slot - std::begin(pending_used));
                std::memcpy(pending_name[p.slot], p.temp.c_str(), p.temp.size() + 1);
                pending_used[p.slot] = 1;
            }
        }
        if (fd < 0) {
            return fail(name + ": cannot create: " + std::strerror(errno));
        }
        ::fchmod(fd, file_mode);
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

bool stdout_was_open(std::string& error) {
    if ((closed_at_start & (1U << STDOUT_FILENO)) != 0) {
        error = std::string("standard output: cannot write: ") + std::strerror(EBADF);
        return false;
    }
    return true;
}

void flush_stdout() {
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

Colours scaled_palette(const Bytes& palette) {
    Colours c{};
    for (int k = 0; k < 256; ++k) {
        for (int i = 0; i < 3; ++i) {
            c.rgb[k][i] = scale_component(palette[3 * k + i]);
        }
    }
    return c;
}

namespace {

struct PngErrors {
    char message[200] = "";
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    std::snprintf(errors->message, sizeof errors->message, "%s", message);
    std::longjmp(png_jmpbuf(png), 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Everything between setjmp and a longjmp back to it is plain data, so the
// jump skips no destructor.
png_structp start_png(std::FILE* fp, const Picture& picture, const png_color* colours, int level,
                      png_infop& info, PngErrors& errors) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, on_png_error, on_png_warning);
    info = nullptr;
    if (png == nullptr) {
        std::snprintf(errors.message, sizeof errors.message, "out of memory");
        return nullptr;
    }
    info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return nullptr;
    }
    png_init_io(png, fp);
    const bool indexed = picture.channels == 1;
    png_set_IHDR(png, info, picture.width, picture.height, 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) {
        png_set_PLTE(png, info, colours, 256);
        png_color_8 significant{};
        significant.red = significant.green = significant.blue = 6;
        png_set_sBIT(png, info, &significant);
    }
    png_set_compression_level(png, level);
    // Filter Up on every row: within a 16-row tile band a row is mostly its
    // upper neighbour. Measured on the pictures and frames, it makes files
    // 60 times smaller than None, within 1% of Paeth at less deflate work.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(png, info);
    return png;
}

bool write_rows(png_structp png, png_infop info, const Picture& picture, std::uint8_t* band) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    const std::size_t row_bytes = std::size_t{picture.width} * picture.channels;
    for_each_band(picture, band, [&](std::uint32_t rows) {
        for (std::uint32_t k = 0; k < rows; ++k) {
            png_write_row(png, band + k * row_bytes);
        }
        return true;
    });
    png_write_end(png, info);
    return true;
}

bool write_chunk(png_structp png, const char* name, const std::uint8_t* data, std::size_t size) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_write_chunk(png, reinterpret_cast<png_const_bytep>(name), data, size);
    return true;
}

// A large picture's image data is deflated in pieces of about a mebibyte
// on all processors: deflate is most of writing it, and one stream runs on
// one. Each piece is a run of whole bands; its first row is filtered None,
// the others Up, and its deflate output ends on a byte boundary (a sync
// flush), so the pieces joined are one zlib stream. Where the pieces fall
// depends on the picture's size only, so the file's bytes do not depend on
// the number of processors.
constexpr std::size_t piece_bytes = std::size_t{1} << 20;

struct Piece {
    Bytes deflated;
    uLong adler = 1;
    std::size_t size = 0; // filtered bytes
    bool done = false;
    bool failed = false;
};

std::uint32_t piece_rows(const Picture& picture) {
    const std::size_t band = band_bytes(picture);
    return band_rows * static_cast<std::uint32_t>(std::max<std::size_t>(1, piece_bytes / band));
}

bool deflate_piece(const Picture& picture, std::uint32_t first, int level, bool last, Piece& out) {
    const std::uint32_t rows = std::min(piece_rows(picture), picture.height - first);
    const std::size_t row_bytes = std::size_t{picture.width} * picture.channels;
    Bytes band(band_bytes(picture));
    Bytes filtered(std::size_t{band_rows} * (row_bytes + 1));
    Bytes above(row_bytes);
    struct Stream {
        z_stream z{};
        bool open = false;
        ~Stream() {
            if (open) {
                deflateEnd(&z);
            }
        }
    } stream;
    z_stream& z = stream.z;
    stream.open = deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    if (!stream.open) {
        return false;
    }
    if (first == 0) {
        // The zlib header: a 32 KiB window, the level's speed class.
        const unsigned flevel = level == 1 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
        const unsigned header = 0x7800 | (flevel << 6);
        out.deflated = {0x78, static_cast<std::uint8_t>((header | (31 - header % 31) % 31) & 0xFF)};
    }
    std::uint8_t buffer[1 << 16];
    bool ok = true;
    for (std::uint32_t y = first; y < first + rows && ok; y += band_rows) {
        const std::uint32_t n = std::min(band_rows, first + rows - y);
        picture.fill(y, n, band.data());
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::uint8_t* row = band.data() + k * row_bytes;
            std::uint8_t* f = filtered.data() + k * (row_bytes + 1);
            const bool none = y + k == first;
            f[0] = none ? 0 : 2;
            const std::uint8_t* up = k > 0 ? row - row_bytes : above.data();
            for (std::size_t i = 0; i < row_bytes; ++i) {
                f[1 + i] = static_cast<std::uint8_t>(row[i] - (none ? 0 : up[i]));
            }
        }
        std::memcpy(above.data(), band.data() + (n - 1) * row_bytes, row_bytes);
        const std::size_t size = n * (row_bytes + 1);
        out.adler = adler32_z(out.adler, filtered.data(), size);
        out.size += size;
        z.next_in = filtered.data();
        z.avail_in = static_cast<uInt>(size);
        const bool end = y + n == first + rows;
        const int flush = end ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH;
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            ok = deflate(&z, flush) != Z_STREAM_ERROR;
            out.deflated.insert(out.deflated.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        } while (ok && z.avail_out == 0);
    }
    return ok;
}

bool encode_in_pieces(png_structp png, const Picture& picture, int level, PngErrors& errors) {
    const std::uint32_t step = piece_rows(picture);
    const std::size_t count = (picture.height + step - 1) / step;
    std::vector<Piece> pieces(count);
    std::mutex lock;
    std::condition_variable changed;
    std::size_t written = 0;
    bool stop = false;
    // More than 8 threads gain little and each holds a megabyte.
    const unsigned processors = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    // Pieces deflated ahead of the one being written wait in memory: a few.
    const std::size_t ahead = 2 * std::size_t{processors};
    auto run = [&](std::size_t i) {
        Piece piece;
        bool ok = false;
        try {
            ok = deflate_piece(picture, static_cast<std::uint32_t>(i * step), level, i + 1 == count,
                               piece);
        } catch (const std::bad_alloc&) {
            // Reported as a failed piece: an exception cannot leave a thread.
        }
        const std::lock_guard<std::mutex> hold(lock);
        pieces[i].deflated = std::move(piece.deflated);
        pieces[i].adler = piece.adler;
        pieces[i].size = piece.size;
        pieces[i].failed = !ok;
        pieces[i].done = true;
        changed.notify_all();
    };
    // Pieces are claimed in order, each by the first thread free for it.
    std::size_t next = 0;
    auto work = [&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [&] { return stop || next == count || next < written + ahead; });
            if (stop || next == count) {
                return;
            }
            const std::size_t i = next++;
            hold.unlock();
            run(i);
            hold.lock();
        }
    };
    std::vector<std::thread> workers;
    try {
        for (unsigned t = 1; t < std::min<std::size_t>(processors, count); ++t) {
            workers.emplace_back(work);
        }
    } catch (const std::exception&) {
        // Fewer threads, or none: this one deflates what they do not.
    }
    bool ok = true;
    uLong adler = 1;
    for (std::size_t i = 0; i < count && ok; ++i) {
        std::unique_lock<std::mutex> hold(lock);
        if (next == i) {
            ++next;
            hold.unlock();
            run(i);
            hold.lock();
        }
        changed.wait(hold, [&] { return pieces[i].done; });
        Piece piece = std::move(pieces[i]);
        hold.unlock();
        if (piece.failed) {
            std::snprintf(errors.message, sizeof errors.message, "out of memory");
            ok = false;
            break;
        }
        adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.size));
        if (i + 1 == count) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                piece.deflated.push_back(static_cast<std::uint8_t>(adler >> shift));
            }
        }
        ok = write_chunk(png, "IDAT", piece.deflated.data(), piece.deflated.size());
        hold.lock();
        written = i + 1;
        changed.notify_all();
    }
    {
        const std::lock_guard<std::mutex> hold(lock);
        stop = true;
        changed.notify_all();
    }
    for (std::thread& t : workers) {
        t.join();
    }
    return ok && write_chunk(png, "IEND", nullptr, 0);
}

bool encode(std::FILE* fp, const Picture& picture, const png_color* colours, int level,
            PngErrors& errors) {
    png_infop info = nullptr;
    png_structp png = start_png(fp, picture, colours, level, info, errors);
    if (png == nullptr) {
        return false;
    }
    bool ok = false;
    const std::size_t size = std::size_t{picture.width} * picture.channels * picture.height;
    if (picture.fill_shares_nothing && size > 2 * piece_bytes) {
        ok = encode_in_pieces(png, picture, level, errors);
    } else {
        Bytes band(band_bytes(picture));
        ok = write_rows(png, info, picture, band.data());
    }
    png_destroy_write_struct(&png, &info);
    return ok;
}

} // namespace

bool write_png(std::FILE* fp, const Picture& picture, const Colours* colours, std::string& why,
               int level) {
    png_color plte[256]{};
    if (colours != nullptr) {
        for (int k = 0; k < 256; ++k) {
            plte[k] = {colours->rgb[k][0], colours->rgb[k][1], colours->rgb[k][2]};
        }
    }
    PngErrors errors;
    const bool ok = encode(fp, picture, plte, level, errors);
    if (!ok) {
        why = errors.message;
    }
    return ok;
}

bool write_raw(std::FILE* fp, const Picture& picture, std::string&) {
    const std::size_t row_bytes = std::size_t{picture.width} * picture.channels;
    std::vector<std::uint8_t> band(band_bytes(picture));
    return for_each_band(picture, band.data(), [&](std::uint32_t rows) {
        return std::fwrite(band.data(), row_bytes, rows, fp) == rows;
    });
}

} // namespace diagonal
