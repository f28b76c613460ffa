#include "shot.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace diagonal {

bool ShotSource::read(std::uint8_t* out, std::size_t n, std::size_t& got, std::string& error) {
    got = 0;
    if (bytes_ != nullptr) {
        got = std::min(n, bytes_->size() - at_);
        std::memcpy(out, bytes_->data() + at_, got);
        at_ += got;
        return true;
    }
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
    if (at_ > max_shot_bytes) {
        error = "larger than any shot of 4096 x 4096 pixels";
        return false;
    }
    return true;
}

bool has_png_signature(const std::uint8_t* bytes, std::size_t size) {
    return size >= 8 && png_sig_cmp(bytes, 0, 8) == 0;
}

bool has_png_signature(const Bytes& file) {
    return has_png_signature(file.data(), file.size());
}

namespace {

// The colours of a colour shot as they are decoded: an open-addressed table
// gives each colour its number, a byte while there are at most 256 of them,
// two bytes up to 65536; past that every pixel keeps its key, and a bit a
// colour counts them.
class ColourSink {
  public:
    explicit ColourSink(Shot& shot) : shot_(shot) {}

    void put(std::size_t i, std::uint32_t key) {
        if (key != last_key_ || tier_ == Tier::keys) {
            find(key);
        }
        switch (tier_) {
        case Tier::bytes:
            shot_.pixels[i] = static_cast<std::uint8_t>(last_id_);
            break;
        case Tier::ids:
            shot_.ids[i] = static_cast<std::uint16_t>(last_id_);
            break;
        case Tier::keys:
            shot_.wide[i] = key;
            break;
        }
    }

    // Pixels of one row (or pass row) of 8-bit RGB or RGBA samples, to
    // places i, i + dx, ...: a run of one colour costs a compare a pixel.
    void put_row(const std::uint8_t* in, std::uint32_t channels, std::uint32_t cols, std::size_t i,
                 std::uint32_t dx) {
        std::uint32_t j = 0;
        if (tier_ == Tier::bytes) {
            // The run's colour and the pixels' address in locals: each byte
            // stored through a member could alias them and reload them.
            std::uint8_t* const out = shot_.pixels.data();
            std::uint32_t run_key = last_key_;
            auto id = static_cast<std::uint8_t>(last_id_);
            const std::uint32_t* slots = slots_.empty() ? nullptr : slots_.data();
            unsigned shift = shift_;
            const std::uint32_t* known = shot_.colours.data();
            if (shot_.counts.empty()) {
                shot_.counts.resize(256);
            }
            std::uint64_t* const counts = shot_.counts.data();
            std::uint32_t run_start = 0;
            for (; j < cols; ++j, i += dx, in += channels) {
                const std::uint32_t key = rgb_key(in);
                if (key != run_key) {
                    // Counted a run at a time, so that a run of one colour
                    // does not wait on its own last increment.
                    counts[id] += j - run_start;
                    run_start = j;
                    run_key = key;
                    // A colour met before, in its first slot: no call.
                    const std::uint32_t slot = slots != nullptr ? slots[hash(key, shift)] : 0;
                    if (slot != 0 && known[slot - 1] == key) {
                        last_key_ = key;
                        last_id_ = slot - 1;
                    } else {
                        find(key);
                        if (tier_ != Tier::bytes) {
                            break; // the 257th colour: the rest of the row as wider ids
                        }
                        slots = slots_.empty() ? nullptr : slots_.data();
                        shift = shift_;
                        known = shot_.colours.data();
                    }
                    id = static_cast<std::uint8_t>(last_id_);
                }
                out[i] = id;
            }
            if (j == cols) {
                counts[id] += j - run_start;
            }
        }
        for (; j < cols; ++j, i += dx, in += channels) {
            const std::uint32_t key = rgb_key(in);
            if (key != last_key_ || tier_ == Tier::keys) {
                put(i, key);
            } else if (tier_ == Tier::bytes) {
                shot_.pixels[i] = static_cast<std::uint8_t>(last_id_);
            } else {
                shot_.ids[i] = static_cast<std::uint16_t>(last_id_);
            }
            if (tier_ != Tier::keys) {
                shot_.counts[last_id_] += 1;
            }
        }
    }

    void finish() { shot_.colour_count = tier_ == Tier::keys ? key_count_ : shot_.colours.size(); }

  private:
    enum class Tier { bytes, ids, keys };
    // Twice as many slots as colours at least: 1024 at first, so that a
    // small shot does not clear the 2^17 slots of 65536 colours.
    static constexpr unsigned first_slot_bits = 10;

    // Sets last_id_ to key's number, giving it one (or a wider tier) if new.
    void find(std::uint32_t key) {
        last_key_ = key;
        if (tier_ == Tier::keys) {
            count_key(key);
            return;
        }
        if (slots_.empty()) {
            slots_.assign(std::size_t{1} << first_slot_bits, 0);
            shift_ = 32 - first_slot_bits;
        }
        const std::size_t mask = slots_.size() - 1;
        std::size_t h = slot_of(key);
        while (slots_[h] != 0 && shot_.colours[slots_[h] - 1] != key) {
            h = (h + 1) & mask;
        }
        if (slots_[h] == 0) {
            if (shot_.colours.size() == 256 && tier_ == Tier::bytes) {
                shot_.ids.assign(shot_.pixels.begin(), shot_.pixels.end());
                release(shot_.pixels);
                tier_ = Tier::ids;
            } else if (shot_.colours.size() == 65536) {
                to_keys();
                count_key(key);
                return;
            }
            shot_.colours.push_back(key);
            if (shot_.counts.size() < shot_.colours.size()) {
                // Past 256 colours: the loop of bytes that held the counts
                // has ended.
                shot_.counts.resize(std::max<std::size_t>(256, 2 * shot_.counts.size()));
            }
            slots_[h] = static_cast<std::uint32_t>(shot_.colours.size());
            if (2 * shot_.colours.size() > slots_.size()) {
                grow();
            }
            last_id_ = static_cast<std::uint32_t>(shot_.colours.size() - 1);
            return;
        }
        last_id_ = slots_[h] - 1;
    }
    void grow() {
        slots_.assign(2 * slots_.size(), 0);
        --shift_;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t k = 0; k < shot_.colours.size(); ++k) {
            std::size_t h = slot_of(shot_.colours[k]);
            while (slots_[h] != 0) {
                h = (h + 1) & mask;
            }
            slots_[h] = static_cast<std::uint32_t>(k + 1);
        }
    }
    static std::size_t hash(std::uint32_t key, unsigned shift) {
        return (key * 2654435761u) >> shift;
    }
    std::size_t slot_of(std::uint32_t key) const { return hash(key, shift_); }
    void to_keys() {
        shot_.wide.resize(shot_.ids.size());
        for (std::size_t k = 0; k < shot_.ids.size(); ++k) {
            shot_.wide[k] = shot_.colours[shot_.ids[k]];
        }
        seen_.assign(std::size_t{1} << 18, 0);
        for (const std::uint32_t key : shot_.colours) {
            count_key(key);
        }
        release(shot_.ids);
        release(shot_.counts);
        release(shot_.colours);
        release(slots_);
        tier_ = Tier::keys;
    }
    void count_key(std::uint32_t key) {
        std::uint64_t& word = seen_[key >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        key_count_ += (word & bit) == 0;
        word |= bit;
    }
    template <typename T>
    static void release(std::vector<T>& v) {
        v.clear();
        v.shrink_to_fit();
    }

    Shot& shot_;
    Tier tier_ = Tier::bytes;
    std::vector<std::uint32_t> slots_; // a colour's number + 1; 0: free
    unsigned shift_ = 32 - first_slot_bits;
    std::vector<std::uint64_t> seen_;
    std::uint64_t key_count_ = 0;
    std::uint32_t last_key_ = 0xFFFFFFFF; // no RGB key is
    std::uint32_t last_id_ = 0;
};

// A large colour shot is decoded on two threads: libpng inflates and
// unfilters rows on the one that called it, and a second one numbers the
// rows' colours a few rows behind. The rows pass through a ring of slots.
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
    bool broken = true; // false: a whole PNG of a kind that is not a shot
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
    png_read_info(png, info);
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
        if (depth < 8) {
            reader.broken = false;
            std::snprintf(reader.message, sizeof reader.message,
                          "%d-bit grey; a grey shot has 8 bits, its level the index", depth);
            return false;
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
            std::size_t i = std::size_t{y} * width + pass.x0;
            if (type == PNG_COLOR_TYPE_PALETTE) {
                for (std::uint32_t j = 0; j < cols; ++j, i += pass.dx) {
                    if (in[j] >= plte_size) {
                        char text[120];
                        std::snprintf(text, sizeof text,
                                      "pixel (%u, %u) is index %u, past the PLTE's %d entries",
                                      static_cast<unsigned>(i % width), static_cast<unsigned>(y),
                                      static_cast<unsigned>(in[j]), plte_size);
                        fail(png, reader, text);
                    }
                    shot.pixels[i] = in[j];
                }
            } else if (shot.kind == ShotKind::grey) {
                for (std::uint32_t j = 0; j < cols; ++j, i += pass.dx) {
                    shot.pixels[i] = in[j * channels];
                }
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
    const std::uint32_t kx = shot.width / width;
    const std::uint32_t ky = shot.height / height;
    if (shot.width % width != 0 || shot.height % height != 0 || kx < 1 || kx > 8 || ky < 1 ||
        ky > 8) {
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
        if (!from_stdin) {
            ::close(fd);
        }
    }
    if (!ok) {
        error = path + ": " + error;
    }
    return ok;
}

namespace {

// Calls same(i, j) for the view pixel and every other pixel of its block.
template <typename Same>
Shot collapse(const Shot& shot, std::uint32_t kx, std::uint32_t ky, Same same) {
    Shot out;
    out.width = shot.width / kx;
    out.height = shot.height / ky;
    out.kind = shot.kind;
    out.plte = shot.plte;
    out.colours = shot.colours;
    out.colour_count = shot.colour_count;
    out.kx = kx;
    out.ky = ky;
    const std::size_t n = std::size_t{out.width} * out.height;
    if (!shot.wide.empty()) {
        out.wide.resize(n);
    } else if (!shot.ids.empty()) {
        out.ids.resize(n);
    } else {
        out.pixels.resize(n);
    }
    out.mixed.assign(n, 0);
    for (std::uint32_t v = 0; v < out.height; ++v) {
        for (std::uint32_t u = 0; u < out.width; ++u) {
            const std::size_t first = std::size_t{v} * ky * shot.width + std::size_t{u} * kx;
            const std::size_t i = std::size_t{v} * out.width + u;
            if (!shot.wide.empty()) {
                out.wide[i] = shot.wide[first];
            } else if (!shot.ids.empty()) {
                out.ids[i] = shot.ids[first];
            } else {
                out.pixels[i] = shot.pixels[first];
            }
            bool one = true;
            for (std::uint32_t y = 0; y < ky && one; ++y) {
                for (std::uint32_t x = 0; x < kx && one; ++x) {
                    one = same(first, first + std::size_t{y} * shot.width + x);
                }
            }
            if (!one) {
                out.mixed[i] = 1;
                ++out.mixed_blocks;
            }
        }
    }
    if (out.mixed_blocks == 0) {
        out.mixed.clear();
    }
    return out;
}

template <typename Same>
bool blocks_uniform(const Shot& shot, std::uint32_t kx, std::uint32_t ky, Same same) {
    for (std::uint32_t y = 0; y < shot.height; ++y) {
        const std::size_t row = std::size_t{y} * shot.width;
        const std::size_t top = std::size_t{y - y % ky} * shot.width;
        for (std::uint32_t x = 0; x < shot.width; ++x) {
            if (!same(top + (x - x % kx), row + x)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

Shot unscale_shot(const Shot& shot, std::uint32_t kx, std::uint32_t ky) {
    if (!shot.wide.empty()) {
        return collapse(shot, kx, ky,
                        [&](std::size_t i, std::size_t j) { return shot.wide[i] == shot.wide[j]; });
    }
    if (!shot.ids.empty()) {
        return collapse(shot, kx, ky,
                        [&](std::size_t i, std::size_t j) { return shot.ids[i] == shot.ids[j]; });
    }
    // Two entries of one colour (a PLTE may repeat one) are one colour.
    if (shot.kind == ShotKind::colour) {
        return collapse(shot, kx, ky, [&](std::size_t i, std::size_t j) {
            return shot.colours[shot.pixels[i]] == shot.colours[shot.pixels[j]];
        });
    }
    return collapse(shot, kx, ky,
                    [&](std::size_t i, std::size_t j) { return shot.pixels[i] == shot.pixels[j]; });
}

bool find_block_scale(const Shot& shot, std::uint32_t& kx, std::uint32_t& ky) {
    std::uint32_t best = 1;
    for (std::uint32_t a = 1; a <= 8; ++a) {
        for (std::uint32_t b = 1; b <= 8; ++b) {
            if (a * b <= best || shot.width % a != 0 || shot.height % b != 0) {
                continue;
            }
            bool uniform = false;
            if (!shot.wide.empty()) {
                uniform = blocks_uniform(shot, a, b, [&](std::size_t i, std::size_t j) {
                    return shot.wide[i] == shot.wide[j];
                });
            } else if (!shot.ids.empty()) {
                uniform = blocks_uniform(shot, a, b, [&](std::size_t i, std::size_t j) {
                    return shot.ids[i] == shot.ids[j];
                });
            } else if (shot.kind == ShotKind::colour) {
                uniform = blocks_uniform(shot, a, b, [&](std::size_t i, std::size_t j) {
                    return shot.colours[shot.pixels[i]] == shot.colours[shot.pixels[j]];
                });
            } else {
                uniform = blocks_uniform(shot, a, b, [&](std::size_t i, std::size_t j) {
                    return shot.pixels[i] == shot.pixels[j];
                });
            }
            if (uniform) {
                best = a * b;
                kx = a;
                ky = b;
            }
        }
    }
    return best > 1;
}

} // namespace diagonal
