/*
 * Turns a file, standard input or RGB bytes in memory into a Shot. read_shot opens the path and
 * hands a ShotSource to read_from, which reads raw frames whole for decode_raw_shot and passes
 * PNGs on to the decoder as a stream. A source only moves forward, so bytes taken to check the
 * signature cannot be read again. When a view size is given, a larger PNG is then reduced to it by
 * unscale_shot. Errors are worded without the file's name, which read_shot puts in front.
 */
#include "shot/shot.hpp"

#include "shot/colour_numbers.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diagonal {

bool ShotSource::read(std::uint8_t* out, std::size_t n, std::size_t& got, std::string& error) {
    got = 0;
    if (bytes_ != nullptr) {
        // at_ grows only by what was copied, so it never passes the size and the subtraction
        // cannot wrap.
        got = std::min(n, bytes_->size() - at_);
        std::memcpy(out, bytes_->data() + at_, got);
        at_ += got;
        return true;
    }
    // A pipe may hand over fewer bytes than asked for, so reading goes on until n bytes are there
    // or read returns 0 at the end. A call interrupted by a signal is simply made again.
    while (got < n) {
        const ssize_t r = ::read(fd_, out + got, n - got);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            error = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        if (r == 0) {
            break;
        }
        got += static_cast<std::size_t>(r);
        at_ += static_cast<std::size_t>(r);
    }
    // at_ adds up over all calls, so the limit holds for the whole input and not for one read.
    if (at_ > max_shot_bytes) {
        error = "larger than any shot of 4096 x 4096 pixels";
        return false;
    }
    return true;
}

// rgb must hold width * height * 3 bytes, which is not checked here. finish comes after the last
// row has been put.
Shot rgb_shot(const Bytes& rgb, std::uint32_t width, std::uint32_t height) {
    Shot shot;
    shot.width = width;
    shot.height = height;
    shot.kind = ShotKind::colour;
    shot.pixels.resize(std::size_t{width} * height);
    ColourSink colours(shot);
    for (std::uint32_t y = 0; y < height; ++y) {
        colours.put_row(&rgb[std::size_t{y} * width * 3], 3, width, std::size_t{y} * width, 1);
    }
    colours.finish();
    return shot;
}

namespace {

std::string raw_size_error(std::size_t bytes, std::uint32_t width, std::uint32_t height) {
    return std::to_string(bytes) + " bytes, not " + std::to_string(width) + " x " +
           std::to_string(height) + " = " + std::to_string(std::size_t{width} * height) +
           " (give the view size with -s)";
}

} // namespace

bool decode_raw_shot(const Bytes& file, Form form, std::uint32_t width, std::uint32_t height,
                     Shot& shot, std::string& error) {
    const std::size_t size = std::size_t{width} * height;
    if (file.size() != size) {
        error = raw_size_error(file.size(), width, height);
        return false;
    }
    shot = Shot{};
    shot.width = width;
    shot.height = height;
    shot.kind = ShotKind::indexed;
    if (form != Form::planar) {
        shot.pixels = file;
        return true;
    }
    if (width % 4 != 0) {
        error = "a planar frame's width must be a multiple of 4";
        return false;
    }
    shot.pixels.resize(size);
    const std::size_t quarter = width / 4;
    // The file holds four planes one after another, each with every fourth column. With width 8
    // and height 2, quarter is 2 and a plane 4 bytes, so k = 13 gives plane 3, v = 0, i = 1 and
    // goes to pixel 0 * 8 + 4 * 1 + 3 = 7. Width 0 makes quarter 0, but then size is 0 and nothing
    // is divided.
    for (std::size_t k = 0; k < size; ++k) {
        const std::size_t plane = k / (quarter * height);
        const std::size_t v = k % (quarter * height) / quarter;
        const std::size_t i = k % quarter;
        shot.pixels[v * width + 4 * i + plane] = file[k];
    }
    return true;
}

namespace {

// Opens path as read_file does: a directory, FIFO or device is refused.
int open_shot(const std::string& path, std::string& error) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here before fstat could
    // refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open: " + std::string(std::strerror(errno));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::string("cannot read: ") + std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        error = std::string("cannot read: ") + std::strerror(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        error = S_ISFIFO(st.st_mode) ? "not a regular file but a FIFO; it is not read"
                                     : "not a regular file; it is not read";
    } else {
        // Only a regular file leaves with its descriptor open, and the caller has to close it; the
        // other branches fall through to the close below.
        return fd;
    }
    ::close(fd);
    return -1;
}

bool read_from(ShotSource& source, Form form, bool size_given, std::uint32_t width,
               std::uint32_t height, Shot& shot, std::string& error) {
    if (form != Form::png) {
        // One byte more than the frame tells a long file from a whole one.
        Bytes file(std::size_t{width} * height + 1);
        std::size_t got = 0;
        if (!source.read(file.data(), file.size(), got, error)) {
            return false;
        }
        // A longer file is counted to its end, to say how long it is.
        std::size_t total = got;
        // got does not change in here; the loop ends at a short read or an error. For a 64000 byte
        // frame and a 70000 byte file, got is 64001, the next read gives 5999, and total is 70000.
        while (got == file.size()) {
            std::uint8_t scratch[1 << 16];
            std::size_t n = 0;
            if (!source.read(scratch, sizeof scratch, n, error)) {
                return false;
            }
            total += n;
            if (n < sizeof scratch) {
                break;
            }
        }
        if (total != std::size_t{width} * height) {
            error = raw_size_error(total, width, height);
            return false;
        }
        file.resize(got);
        return decode_raw_shot(file, form, width, height, shot, error);
    }
    std::uint8_t signature[8];
    std::size_t got = 0;
    if (!source.read(signature, 8, got, error)) {
        return false;
    }
    if (!has_png_signature(signature, got)) {
        error = "not a PNG file; raw frame bytes need -f linear or -f planar";
        return false;
    }
    if (!decode_png_shot(source, true, shot, error)) {
        return false;
    }
    if (!size_given) {
        return true;
    }
    // width and height must not be 0 here. A 960 x 400 picture for a 320 x 200 view gives kx = 3
    // and ky = 2; the two may differ.
    const std::uint32_t kx = shot.width / width;
    const std::uint32_t ky = shot.height / height;
    if (shot.width % width != 0 || shot.height % height != 0 || kx < 1 || kx > 8 || ky < 1 ||
        ky > 8) {
        // The message needs the decoded sides, so it is put together before shot is reset.
        error = std::to_string(shot.width) + " x " + std::to_string(shot.height) +
                " pixels is no view of " + std::to_string(width) + " x " + std::to_string(height) +
                " scaled by whole numbers from 1 to 8";
        shot = Shot{};
        return false;
    }
    if (kx * ky > 1) {
        shot = unscale_shot(shot, kx, ky);
    }
    return true;
}

} // namespace

bool read_shot(const std::string& path, Form form, bool size_given, std::uint32_t width,
               std::uint32_t height, Shot& shot, std::string& error) {
    const bool from_stdin = path == "-";
    const int fd = from_stdin ? STDIN_FILENO : open_shot(path, error);
    bool ok = false;
    if (fd >= 0) {
        ShotSource source(fd);
        ok = read_from(source, form, size_given, width, height, shot, error);
        // Standard input was not opened here, so it is left open.
        if (!from_stdin) {
            ::close(fd);
        }
    }
    if (!ok) {
        error = path + ": " + error;
    }
    return ok;
}

} // namespace diagonal
