#include "write/png.hpp"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>

namespace diagonal {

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
