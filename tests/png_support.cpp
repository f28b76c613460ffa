/*
 * Turns PNG bytes held in memory into unconverted pixels and header facts, and pictures back into
 * PNG bytes, using libpng. Reading goes from a file or string through a cursor that libpng pulls
 * from; writing appends each piece libpng emits to a string. Both directions report libpng errors
 * by a jump back to setjmp, so the vectors and strings involved belong to the callers and outlive
 * the jump. The picture builders all pass through one encoder, and a chunk search works on
 * finished bytes without libpng.
 */
#include "png_support.hpp"

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace png_support {

namespace {

// Cursor over bytes it does not own, so the string must outlive the decode. The offset never
// passes the end.
struct Source {
    const std::string* bytes;
    std::size_t at = 0;
};

void read_from(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    // Comparing with what is left avoids overflow in a sum: with 10 bytes and the offset at 8, a
    // request for 4 fails because 2 < 4. The error call does not return, so the copy is never
    // reached.
    if (source->bytes->size() - source->at < length) {
        png_error(png, "cut short");
    }
    std::memcpy(out, source->bytes->data() + source->at, length);
    source->at += length;
}

// Drops libpng warnings; errors still go to its default handler, which jumps to setjmp.
void quiet(png_structp, png_const_charp) {}

// Plain data only between setjmp and the reads that may jump back; the pixel
// buffer is sized before the first row is read.
bool decode_into(Source& source, Decoded& d, std::vector<png_bytep>& rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quiet);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, read_from);
    png_read_info(png, info);
    d.width = png_get_image_width(png, info);
    d.height = png_get_image_height(png, info);
    d.bit_depth = png_get_bit_depth(png, info);
    d.colour_type = png_get_color_type(png, info);
    d.channels = png_get_channels(png, info);
    png_colorp plte = nullptr;
    int count = 0;
    // The palette and sBIT pointers refer to storage held by libpng, so both are copied before the
    // read struct is destroyed.
    if (png_get_PLTE(png, info, &plte, &count) != 0) {
        d.plte.assign(plte, plte + count);
    }
    png_color_8p sbit = nullptr;
    if (png_get_sBIT(png, info, &sbit) != 0) {
        d.has_sbit = true;
        d.sbit = *sbit;
    }
    // No transforms are set, so rows keep the file's own packing: 10 pixels of 1-bit grey take 2
    // bytes.
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    d.pixels.resize(row_bytes * d.height);
    rows.resize(d.height);
    for (std::uint32_t y = 0; y < d.height; ++y) {
        rows[y] = d.pixels.data() + row_bytes * y;
    }
    // Reading through row pointers lets libpng make several passes over an interlaced picture.
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so a file cut short after its pixels also fails.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

void write_to(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

void no_flush(png_structp) {}

// Plain data only between setjmp and the writes that may jump back.
bool encode_into(const Image& image, const std::vector<png_color>& plte, std::string& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, write_to, no_flush);
    png_set_IHDR(png, info, image.width, image.height, image.bit_depth, image.colour_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image.colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
    }
    png_write_info(png, info);
    // Taken from the header just set; 3 pixels of 8-bit RGB give 9. The pixels must hold this many
    // bytes for each row, with no other padding.
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        png_write_row(png, image.pixels.data() + row_bytes * y);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

// On failure, fields filled before the error remain, so check ok first.
Decoded decode_bytes(const std::string& bytes) {
    Decoded d;
    Source source{&bytes};
    std::vector<png_bytep> rows;
    d.ok = decode_into(source, d, rows);
    return d;
}

Decoded decode(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {};
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return decode_bytes(bytes);
}

std::string encode(const Image& image) {
    std::vector<png_color> plte = image.plte;
    // A palette picture given no colours gets a grey ramp, where index 7 shows as (7, 7, 7).
    if (image.colour_type == PNG_COLOR_TYPE_PALETTE && plte.empty()) {
        for (int k = 0; k < 256; ++k) {
            const auto v = static_cast<png_byte>(k);
            plte.push_back({v, v, v});
        }
    }
    std::string out;
    if (!encode_into(image, plte, out)) {
        throw std::runtime_error("libpng could not encode the test picture");
    }
    return out;
}

std::string indexed_png(const std::vector<std::uint8_t>& frame, std::uint32_t width,
                        std::uint32_t height, const std::vector<png_color>& plte) {
    return encode({width, height, PNG_COLOR_TYPE_PALETTE, 8, plte, frame});
}

std::string grey_png(const std::vector<std::uint8_t>& frame, std::uint32_t width,
                     std::uint32_t height) {
    return encode({width, height, PNG_COLOR_TYPE_GRAY, 8, {}, frame});
}

// A negative alpha writes plain RGB; otherwise 0 to 255 is added to every pixel. The input length
// must be a multiple of 3.
std::string colour_png(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                       std::uint32_t height, int alpha) {
    if (alpha < 0) {
        return encode({width, height, PNG_COLOR_TYPE_RGB, 8, {}, rgb});
    }
    std::vector<std::uint8_t> rgba;
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgba.insert(rgba.end(), rgb.begin() + static_cast<std::ptrdiff_t>(i),
                    rgb.begin() + static_cast<std::ptrdiff_t>(i + 3));
        rgba.push_back(static_cast<std::uint8_t>(alpha));
    }
    return encode({width, height, PNG_COLOR_TYPE_RGB_ALPHA, 8, {}, rgba});
}

// Returns the offset of the chunk's length field, not its type or data, or npos if absent.
std::size_t find_chunk(const std::string& png, const char* type) {
    // Chunks start after the 8-byte signature: length (4), type (4), data, CRC (4).
    std::size_t at = 8;
    while (at + 8 <= png.size()) {
        const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(png[at + k]); };
        const std::size_t length = std::size_t{byte(0)} << 24 | std::size_t{byte(1)} << 16 |
                                   std::size_t{byte(2)} << 8 | byte(3);
        if (png.compare(at + 4, 4, type) == 0) {
            return at;
        }
        // Skips the 12 framing bytes plus data: a 13-byte IHDR at 8 leads to 33.
        at += 12 + length;
    }
    return std::string::npos;
}

} // namespace png_support
