#include "shot.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace bakeview {

bool read_shot_file(const std::string& path, Bytes& file, std::string& error) {
    const bool from_stdin = path == "-";
    const std::string name = from_stdin ? "standard input" : path;
    if (from_stdin) {
        if (!read_all(STDIN_FILENO, max_shot_bytes, std::size_t{1} << 16, file, error)) {
            error = name + ": cannot read: " + error;
            return false;
        }
    } else if (!read_file(path, max_shot_bytes, file, error)) {
        return false;
    }
    if (file.size() > max_shot_bytes) {
        error = name + ": larger than any shot of 4096 x 4096 pixels";
        return false;
    }
    return true;
}

bool has_png_signature(const Bytes& file) {
    return file.size() >= 8 && png_sig_cmp(file.data(), 0, 8) == 0;
}

namespace {

struct Reader {
    const Bytes* file = nullptr;
    std::size_t at = 0;
    char message[200] = "";
    bool broken = true; // false: a whole PNG of a kind that is not a shot
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "%s", message);
    std::longjmp(png_jmpbuf(png), 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    if (reader->file->size() - reader->at < length) {
        png_error(png, "the file ends before the PNG does (cut short)");
    }
    std::memcpy(out, reader->file->data() + reader->at, length);
    reader->at += length;
}

// Plain data only between setjmp and the calls that may jump back; the rows
// are read into shot.pixels, sized before the first row.
bool decode(png_structp png, png_infop info, Shot& shot, std::vector<png_bytep>& rows,
            Reader& reader) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_read_fn(png, &reader, on_read);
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
    if (depth > 8) {
        reader.broken = false;
        std::snprintf(reader.message, sizeof reader.message,
                      "%d bits a sample; a shot has 8 (or an indexed PNG fewer)", depth);
        return false;
    }
    std::uint32_t channels = 1;
    switch (type) {
    case PNG_COLOR_TYPE_PALETTE:
        shot.kind = ShotKind::indexed;
        png_set_packing(png);
        break;
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        if (depth != 8) {
            reader.broken = false;
            std::snprintf(reader.message, sizeof reader.message,
                          "%d-bit grey; a grey shot has 8 bits, its level the index", depth);
            return false;
        }
        shot.kind = ShotKind::grey;
        break;
    default:
        shot.kind = ShotKind::colour;
        channels = 3;
        break;
    }
    if ((type & PNG_COLOR_MASK_ALPHA) != 0) {
        png_set_strip_alpha(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    shot.width = width;
    shot.height = height;
    shot.pixels.resize(std::size_t{width} * height * channels);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = shot.pixels.data() + std::size_t{y} * width * channels;
    }
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    return true;
}

} // namespace

bool decode_png_shot(const Bytes& file, Shot& shot, std::string& error) {
    if (!has_png_signature(file)) {
        error = "not a PNG file";
        return false;
    }
    Reader reader;
    reader.file = &file;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "out of memory";
        return false;
    }
    std::vector<png_bytep> rows;
    const bool ok = decode(png, info, shot, rows, reader);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        shot = Shot{};
        error = (reader.broken ? "not a whole PNG: " : "") + std::string(reader.message);
    }
    return ok;
}

bool decode_raw_shot(const Bytes& file, Form form, std::uint32_t width, std::uint32_t height,
                     Shot& shot, std::string& error) {
    const std::size_t size = std::size_t{width} * height;
    if (file.size() != size) {
        error = std::to_string(file.size()) + " bytes, not " + std::to_string(width) + " x " +
                std::to_string(height) + " = " + std::to_string(size) +
                " (give the view size with -s)";
        return false;
    }
    shot = Shot{width, height, ShotKind::indexed, {}};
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

} // namespace bakeview
