#include "output.hpp"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bakeview {

namespace {

// Temporary files being written, for the signal handler: fixed storage, so
// the handler touches nothing but these bytes and unlink.
constexpr int max_pending = 32;
char pending_name[max_pending][4096];
volatile std::sig_atomic_t pending_used[max_pending];

mode_t file_mode = 0644;

// The first error that lost console output, for stdout_ok to report.
int stdout_error = 0;

// Standard output was closed when the program started: what is written to it
// goes to the /dev/null put in its place, and is lost.
bool stdout_was_closed = false;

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
            stdout_was_closed = stdout_was_closed || fd == STDOUT_FILENO;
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

bool commit_outputs(const std::vector<Output>& outputs, std::string& error,
                    const std::function<void(const Output&)>& whole) {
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
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const std::string& name = outputs[k].name;
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return fail(name + ": cannot create: " + std::strerror(EISDIR));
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
        if (whole) {
            whole(outputs[k]);
        }
    }
    const SignalsHeld held;
    for (Pending& p : pending) {
        if (::rename(p.temp.c_str(), p.name.c_str()) != 0) {
            return fail(p.name + ": cannot replace: " + std::strerror(errno));
        }
        forget(p, false);
    }
    return true;
}

bool write_to_stdout(const Output& output, std::string& error) {
    std::string why;
    if (stdout_was_closed) {
        why = std::strerror(EBADF);
    } else if (write_flushed(stdout, output, why)) {
        return true;
    }
    error = "standard output: cannot write: " + why;
    return false;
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
bool encode(std::FILE* fp, const Picture& picture, const png_color* colours, std::uint8_t* band,
            int level, PngErrors& errors) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, on_png_error, on_png_warning);
    if (png == nullptr) {
        std::snprintf(errors.message, sizeof errors.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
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
    const std::size_t row_bytes = std::size_t{picture.width} * picture.channels;
    for_each_band(picture, band, [&](std::uint32_t rows) {
        for (std::uint32_t k = 0; k < rows; ++k) {
            png_write_row(png, band + k * row_bytes);
        }
        return true;
    });
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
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
    std::vector<std::uint8_t> band(band_bytes(picture));
    PngErrors errors;
    const bool ok = encode(fp, picture, plte, band.data(), level, errors);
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

} // namespace bakeview
