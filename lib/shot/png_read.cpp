#include "shot/colour_numbers.hpp"
#include "shot/shot.hpp"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include <sys/mman.h>

namespace diagonal {

bool has_png_signature(const std::uint8_t* bytes, std::size_t size) {
    return size >= 8 && png_sig_cmp(bytes, 0, 8) == 0;
}

bool has_png_signature(const Bytes& file) {
    return has_png_signature(file.data(), file.size());
}

namespace {

class RowPipe {
  public:
    // Shots of fewer pixels are numbered where they are decoded: starting a
    // thread would cost more than it saves.
    static constexpr std::size_t least_pixels = std::size_t{1} << 18;

    RowPipe() = default;
    RowPipe(const RowPipe&) = delete;
    RowPipe& operator=(const RowPipe&) = delete;
    ~RowPipe() { finish(false); }

    // Starts the numbering thread for rows of width pixels; false, with
    // nothing started, when it cannot be.
    bool start(ColourSink& colours, std::uint32_t width, std::uint32_t channels,
               std::size_t row_bytes) {
        try {
            rows_.resize(slot_count * row_bytes);
            row_bytes_ = row_bytes;
            width_ = width;
            channels_ = channels;
            worker_ = std::thread([this, &colours] { drain(colours); });
        } catch (const std::exception&) {
            return false; // no memory or no thread: one thread does it all
        }
        return true;
    }

    // The slot the next row is decoded into, once the numbering thread is
    // done with what it held.
    std::uint8_t* next_slot() {
        std::unique_lock<std::mutex> hold(lock_);
        room_.wait(hold, [&] { return produced_ - consumed_ < slot_count || failed_; });
        return &rows_[produced_ % slot_count * row_bytes_];
    }

    // Hands the row decoded into next_slot() over as view row y.
    void publish(std::uint32_t y) {
        const std::lock_guard<std::mutex> hold(lock_);
        ys_[produced_ % slot_count] = y;
        ++produced_;
        if (produced_ - consumed_ == batch) {
            ready_.notify_one();
        }
    }

    // Ends the numbering thread: after every row handed over (whole), or
    // at once (the shot is refused anyway). False when the thread could not
    // number every row (no memory).
    bool finish(bool whole) {
        if (!worker_.joinable()) {
            return !failed_;
        }
        {
            const std::lock_guard<std::mutex> hold(lock_);
            closed_ = true;
            abandoned_ = !whole;
            ready_.notify_one();
        }
        worker_.join();
        return !failed_;
    }

  private:
    // Rows are handed over in batches, so that the threads seldom wait on
    // each other row by row.
    static constexpr std::size_t slot_count = 64;
    static constexpr std::size_t batch = 16;

    void drain(ColourSink& colours) {
        for (;;) {
            std::size_t first = 0;
            std::size_t n = 0;
            {
                std::unique_lock<std::mutex> hold(lock_);
                ready_.wait(hold, [&] { return produced_ - consumed_ >= batch || closed_; });
                if (abandoned_ || produced_ == consumed_) {
                    return;
                }
                first = consumed_;
                n = produced_ - consumed_;
            }
            try {
                for (std::size_t k = first; k < first + n; ++k) {
                    const std::size_t at = k % slot_count;
                    colours.put_row(&rows_[at * row_bytes_], channels_, width_,
                                    std::size_t{ys_[at]} * width_, 1);
                }
            } catch (const std::bad_alloc&) {
                // An exception cannot leave the thread: the decoding one
                // reports it.
                const std::lock_guard<std::mutex> hold(lock_);
                failed_ = true;
                room_.notify_one();
                return;
            }
            const std::lock_guard<std::mutex> hold(lock_);
            consumed_ += n;
            room_.notify_one();
        }
    }

    Bytes rows_;
    std::size_t row_bytes_ = 0;
    std::uint32_t width_ = 0, channels_ = 0;
    std::uint32_t ys_[slot_count] = {};
    std::size_t produced_ = 0, consumed_ = 0;
    bool closed_ = false, abandoned_ = false, failed_ = false;
    std::mutex lock_;
    std::condition_variable ready_, room_;
    std::thread worker_;
};

struct Reader {
    ShotSource* source = nullptr;
    std::string read_error; // a fault of the source, not of the PNG
    bool last_row = false;
    std::size_t idat_from_last_row = 0;
    std::size_t last_row_budget = 0;
    char message[200] = "";
    bool broken = true;          // false: a whole PNG of a kind that is not a shot
    bool animated = false;       // an acTL chunk: an APNG
    bool first_is_frame = false; // an fcTL before the image data: it is frame 0
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "%s", message);
    std::longjmp(png_jmpbuf(png), 1);
}

// libpng only warns of image data past the picture's last row.
void on_warning(png_structp png, png_const_charp message) {
    if (std::strstr(message, "image data") != nullptr ||
        std::strstr(message, "compressed data") != nullptr) {
        png_error(png, "more image data than the picture holds");
    }
}

constexpr png_uint_32 idat_chunk = 0x49444154; // "IDAT"

// The chunks of an APNG, which libpng does not know: noted, then dropped;
// any other unknown chunk is left to libpng's own rules.
int on_unknown_chunk(png_structp png, png_unknown_chunkp chunk) {
    auto* reader = static_cast<Reader*>(png_get_user_chunk_ptr(png));
    const char* name = reinterpret_cast<const char*>(chunk->name);
    if (std::memcmp(name, "acTL", 4) == 0) {
        reader->animated = true;
        return 1;
    }
    if (std::memcmp(name, "fcTL", 4) == 0) {
        // Looked at once the image data starts: one seen by then comes first.
        reader->first_is_frame = true;
        return 1;
    }
    return 0;
}

void on_read(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    // From the last row on, only that row's data and the end of the zlib
    // stream are left. More is a damaged file, and a bomb when large, since
    // libpng inflates all of it (inside the last row's read) before it warns.
    if (reader->last_row && png_get_io_chunk_type(png) == idat_chunk) {
        reader->idat_from_last_row += length;
        if (reader->idat_from_last_row > reader->last_row_budget) {
            png_error(png, "more image data than the picture holds");
        }
    }
    std::size_t got = 0;
    if (!reader->source->read(out, length, got, reader->read_error)) {
        png_error(png, "read");
    }
    if (got < length) {
        png_error(png, "the file ends before the PNG does (cut short)");
    }
}

// Where the rows of each Adam7 pass fall (one pass, all pixels, otherwise).
struct Pass {
    std::uint32_t x0, y0, dx, dy;
};
constexpr Pass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass whole{0, 0, 1, 1};

void fail(png_structp png, Reader& reader, const char* text) {
    reader.broken = false;
    std::snprintf(reader.message, sizeof reader.message, "%s", text);
    std::longjmp(png_jmpbuf(png), 1);
}

// Room for a large shot's pixels in huge pages where the system gives them
// on request: a 4080 x 4080 shot is 4000 page faults in small pages, as
// long as the decoding of its rows.
void reserve_large(Bytes& pixels, std::size_t n) {
    pixels.reserve(n);
    constexpr std::size_t huge = std::size_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(pixels.data());
    const std::uintptr_t first = (start + huge - 1) / huge * huge;
    const std::uintptr_t end = (start + n) / huge * huge;
    if (end > first) {
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
}

// Byte 0 of each of cols pixels of step bytes in to out, out + dx, ...
void place(std::uint8_t* out, const std::uint8_t* in, std::uint32_t cols, std::uint32_t dx,
           std::uint32_t step) {
    if (dx == 1 && step == 1) {
        std::memcpy(out, in, cols);
        return;
    }
    for (std::uint32_t j = 0; j < cols; ++j) {
        out[std::size_t{j} * dx] = in[std::size_t{j} * step];
    }
}

// Plain data only between setjmp and the calls that may jump back: shot and
// row are sized before the first row.
bool decode(png_structp png, png_infop info, Shot& shot, Bytes& row, ColourSink& colours,
            RowPipe& pipe, Reader& reader, bool signature_read) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_read_fn(png, &reader, on_read);
    if (signature_read) {
        png_set_sig_bytes(png, 8);
    }
    // The chunks' CRCs already catch damaged image data; zlib's Adler-32 of
    // the inflated bytes would cost a tenth of the decoding again.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_set_read_user_chunk_fn(png, &reader, on_unknown_chunk);
    png_read_info(png, info);
    if (reader.animated && !reader.first_is_frame) {
        // What a viewer without APNG support shows, not the animation.
        reader.broken = false;
        std::snprintf(reader.message, sizeof reader.message,
                      "an animated PNG (APNG) whose default image is no frame of the animation; "
                      "save the frame to judge as a PNG of its own");
        return false;
    }
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int type = png_get_color_type(png, info);
    if (width > max_view_side || height > max_view_side) {
        reader.broken = false;
        std::snprintf(reader.message, sizeof reader.message,
                      "%u x %u pixels is larger than any view (at most 4096 x 4096)",
                      static_cast<unsigned>(width), static_cast<unsigned>(height));
        return false;
    }
    png_colorp plte = nullptr;
    int plte_size = 0;
    switch (type) {
    case PNG_COLOR_TYPE_PALETTE:
        shot.kind = ShotKind::colour;
        png_set_packing(png);
        if (png_get_PLTE(png, info, &plte, &plte_size) == 0) {
            plte_size = 0;
        }
        for (int k = 0; k < plte_size; ++k) {
            const std::uint8_t rgb[3] = {plte[k].red, plte[k].green, plte[k].blue};
            shot.colours.push_back(rgb_key(rgb));
        }
        break;
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        // 1, 2 and 4 bits are widened as PNG defines (1 is 255, 2-bit 1 is
        // 85), and the level is the index, as at 8 bits.
        if (depth < 8) {
            png_set_expand_gray_1_2_4_to_8(png);
        }
        shot.kind = ShotKind::grey;
        break;
    default:
        shot.kind = ShotKind::colour;
        break;
    }
    // Without libpng's interlace handling each pass's rows come as they are,
    // and their pixels go straight to their places.
    const int passes = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7 ? 7 : 1;
    png_read_update_info(png, info);
    const std::uint32_t channels = png_get_channels(png, info);
    const std::uint32_t sample_bytes = depth == 16 ? 2 : 1;
    shot.width = width;
    shot.height = height;
    reserve_large(shot.pixels, std::size_t{width} * height);
    shot.pixels.resize(std::size_t{width} * height);
    row.resize(png_get_rowbytes(png, info));
    const bool piped = passes == 1 && sample_bytes == 1 &&
                       (type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_RGB_ALPHA) &&
                       shot.pixels.size() >= RowPipe::least_pixels &&
                       pipe.start(colours, width, channels, row.size());
    for (int p = 0; p < passes; ++p) {
        const Pass pass = passes == 1 ? whole : adam7[p];
        if (pass.x0 >= width || pass.y0 >= height) {
            continue;
        }
        const std::uint32_t cols = (width - pass.x0 + pass.dx - 1) / pass.dx;
        for (std::uint32_t y = pass.y0; y < height; y += pass.dy) {
            if (p == passes - 1 && y + pass.dy >= height) {
                // A row stored with a 12.5% worse code than none, what
                // libpng had read ahead (8192 bytes) and chunk headers.
                reader.last_row = true;
                reader.last_row_budget = 2 * row.size() + 16384;
            }
            if (piped) {
                png_read_row(png, pipe.next_slot(), nullptr);
                pipe.publish(y);
                continue;
            }
            png_read_row(png, row.data(), nullptr);
            const std::uint8_t* in = row.data();
            if (sample_bytes == 2) {
                // Tools write 8-bit pictures at 16 bits as v x 257; anything
                // else is a colour no 8-bit display shows.
                const std::size_t samples = std::size_t{cols} * channels;
                for (std::size_t s = 0; s < samples; ++s) {
                    if (in[2 * s] != in[2 * s + 1]) {
                        fail(png, reader,
                             "16-bit samples that are not 8-bit values times 257: the shot holds "
                             "colours no 8-bit display shows");
                    }
                    row[s] = in[2 * s];
                }
            }
            const std::size_t i = std::size_t{y} * width + pass.x0;
            if (type == PNG_COLOR_TYPE_PALETTE) {
                // The row's largest index first, then one copy: a loop of
                // plain bytes, nothing reloaded a pixel.
                std::uint8_t top = 0;
                for (std::uint32_t j = 0; j < cols; ++j) {
                    top = std::max(top, in[j]);
                }
                if (top >= plte_size) {
                    std::uint32_t j = 0;
                    while (in[j] < plte_size) {
                        ++j;
                    }
                    char text[120];
                    std::snprintf(
                        text, sizeof text, "pixel (%u, %u) is index %u, past the PLTE's %d entries",
                        static_cast<unsigned>(pass.x0 + j * pass.dx), static_cast<unsigned>(y),
                        static_cast<unsigned>(in[j]), plte_size);
                    fail(png, reader, text);
                }
                place(shot.pixels.data() + i, in, cols, pass.dx, 1);
            } else if (shot.kind == ShotKind::grey) {
                place(shot.pixels.data() + i, in, cols, pass.dx, channels);
            } else {
                colours.put_row(in, channels, cols, i, pass.dx);
            }
        }
    }
    png_read_end(png, nullptr);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        shot.plte = true;
        shot.colour_count = static_cast<std::uint64_t>(plte_size);
    }
    return true;
}

} // namespace

bool decode_png_shot(ShotSource& source, bool signature_read, Shot& shot, std::string& error) {
    Reader reader;
    reader.source = &source;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "out of memory";
        return false;
    }
    shot = Shot{};
    Bytes row;
    ColourSink colours(shot);
    RowPipe pipe;
    bool ok = decode(png, info, shot, row, colours, pipe, reader, signature_read);
    if (!pipe.finish(ok) && ok) {
        ok = false;
        reader.broken = false;
        std::snprintf(reader.message, sizeof reader.message, "out of memory");
    }
    if (ok && shot.kind == ShotKind::colour && !shot.plte) {
        colours.finish();
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        shot = Shot{};
        error = !reader.read_error.empty()
                    ? reader.read_error
                    : (reader.broken ? "not a whole PNG: " : "") + std::string(reader.message);
    }
    return ok;
}

bool decode_png_shot(const Bytes& file, Shot& shot, std::string& error) {
    if (!has_png_signature(file)) {
        error = "not a PNG file";
        return false;
    }
    ShotSource source(file);
    return decode_png_shot(source, false, shot, error);
}

} // namespace diagonal
