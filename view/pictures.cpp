/*
 * Describes pictures as a size plus a fill function that yields sixteen pixel rows at a time, and
 * encodes them as indexed PNGs. linear_tiles reorders the tile records first, so that the map and
 * the tile sheet can copy 16-pixel tile rows whole. write_png owns the file and one band buffer;
 * encode has fill write the bands into that buffer from top to bottom and hands the rows to
 * libpng. The map and sheet pictures keep references to the caller's bytes, which must stay alive
 * and unchanged in size until encoding ends.
 */
#include "pictures.hpp"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bakeview {

Bytes linear_tiles(const Bytes& records) {
    Bytes linear(records.size());
    for (std::size_t t = 0; t < records.size() / tile_bytes; ++t) {
        const std::uint8_t* rec = &records[t * tile_bytes];
        std::uint8_t* out = &linear[t * tile_bytes];
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                // Pixel (5, 2) is byte 4 * 2 + 1 of plane 1: record byte 73 goes to output byte
                // 37.
                out[16 * y + x] = rec[64 * (x % 4) + 4 * y + x / 4];
            }
        }
    }
    return linear;
}

Picture map_picture(const Bytes& map, const Bytes& linear) {
    const MapHeader h = decode_header(map);
    Picture p;
    p.width = 16u * h.width;
    p.height = 16u * h.height;
    const std::uint32_t width = h.width;
    // The width is copied because h ends with this call, while map and linear stay the caller's.
    p.fill = [&map, &linear, width](std::uint32_t band, std::uint8_t* pixels) {
        const std::uint8_t* cells = &map[header_bytes + band * width];
        for (std::uint32_t y = 0; y < 16; ++y) {
            std::uint8_t* row = pixels + y * 16 * width;
            for (std::uint32_t x = 0; x < width; ++x) {
                // The cell value indexes linear directly, so the tile it names must be present.
                std::memcpy(row + 16 * x, &linear[cells[x] * tile_bytes + 16 * y], 16);
            }
        }
    };
    return p;
}

Picture tiles_picture(const Bytes& linear) {
    const std::uint32_t count = static_cast<std::uint32_t>(linear.size() / tile_bytes);
    const std::uint32_t columns = std::min<std::uint32_t>(count, 16);
    Picture p;
    p.width = 16 * columns;
    p.height = 16 * ((count + 15) / 16);
    p.fill = [&linear, count, columns](std::uint32_t band, std::uint8_t* pixels) {
        // The buffer may still hold the previous band, so the places past the last tile need
        // clearing. With 35 tiles the third band draws three and leaves thirteen places at 0.
        std::memset(pixels, 0, std::size_t{16} * 16 * columns);
        for (std::uint32_t c = 0; c < columns && band * 16 + c < count; ++c) {
            const std::uint8_t* tile = &linear[(band * 16 + c) * tile_bytes];
            for (std::uint32_t y = 0; y < 16; ++y) {
                std::memcpy(pixels + y * 16 * columns + 16 * c, tile + 16 * y, 16);
            }
        }
    };
    return p;
}

Picture palette_picture() {
    Picture p;
    p.width = 256;
    p.height = 256;
    p.fill = [](std::uint32_t band, std::uint8_t* pixels) {
        for (std::uint32_t y = 0; y < 16; ++y) {
            for (std::uint32_t x = 0; x < 256; ++x) {
                // In band 2, x = 40 lies in the third swatch, giving entry 34.
                pixels[y * 256 + x] = static_cast<std::uint8_t>(band * 16 + x / 16);
            }
        }
    };
    return p;
}

namespace {

struct PngErrors {
    char message[200] = "";
};

// libpng requires that an error handler does not return. The message is copied, cut to fit, into
// the caller's PngErrors, then control jumps to the setjmp in encode.
[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    std::snprintf(errors->message, sizeof errors->message, "%s", message);
    std::longjmp(png_jmpbuf(png), 1);
}

// Takes the place of libpng's default handler, which prints warnings on standard error.
void on_png_warning(png_structp, png_const_charp) {}

// Everything between setjmp and a longjmp back to it is plain data, so the
// jump skips no destructor.
bool encode(std::FILE* fp, const Picture& picture, const png_color* colours, std::uint8_t* band,
            PngErrors& errors) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, on_png_error, on_png_warning);
    if (png == nullptr) {
        std::snprintf(errors.message, sizeof errors.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // A later libpng error comes back here with a non-zero value and shares the clean-up of a
    // failed allocation. Neither pointer changes after setjmp, so both still hold their values
    // after the jump.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours, 256);
    png_color_8 significant{};
    significant.red = significant.green = significant.blue = 6;
    png_set_sBIT(png, info, &significant);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    for (std::uint32_t b = 0; b < picture.height / band_rows; ++b) {
        picture.fill(b, band);
        for (std::uint32_t y = 0; y < band_rows; ++y) {
            png_write_row(png, band + std::size_t{y} * picture.width);
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool write_png(const std::string& path, const Picture& picture, const Bytes& palette,
               std::string& error) {
    png_color colours[256];
    for (int k = 0; k < 256; ++k) {
        colours[k].red = scale_component(palette[3 * k]);
        colours[k].green = scale_component(palette[3 * k + 1]);
        colours[k].blue = scale_component(palette[3 * k + 2]);
    }
    // Allocated before the file is opened, so running out of memory here leaves no file behind.
    std::vector<std::uint8_t> band(std::size_t{band_rows} * picture.width);

    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr) {
        error = path + ": cannot create: " + std::strerror(errno);
        return false;
    }
    PngErrors errors;
    // Cleared so that a non-zero value afterwards comes from the encoding; when it stays 0,
    // libpng's own message is reported instead.
    errno = 0;
    bool ok = encode(fp, picture, colours, band.data(), errors);
    int saved = errno;
    // Buffered bytes may fail to reach the disk only now, after encode has returned true.
    if (std::fflush(fp) != 0 || std::ferror(fp)) {
        ok = false;
        saved = errno;
    }
    // fclose stands first in the condition so that the file is closed even after a failure; its
    // own error counts only if nothing failed earlier.
    if (std::fclose(fp) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        std::remove(path.c_str());
        error = path + ": cannot write: " +
                (saved != 0 ? std::strerror(saved) : std::string(errors.message));
    }
    return ok;
}

} // namespace bakeview
