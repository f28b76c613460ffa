// PNG files in the view programs' tests: reading what the programs write, and
// making the shots a renderer might produce, through libpng.
#pragma once

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace png_support {

struct Decoded {
    bool ok = false;
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = 0;
    std::uint32_t channels = 0;
    std::vector<png_color> plte;
    bool has_sbit = false;
    png_color_8 sbit{};
    // Row after row as the file holds them: channels bytes a pixel at 8 bits.
    std::vector<std::uint8_t> pixels;
    std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return pixels[y * width + x]; }
    const std::uint8_t* rgb(std::uint32_t x, std::uint32_t y) const {
        return &pixels[(std::size_t{y} * width + x) * channels];
    }
};

// The whole PNG, through its end chunk; ok is false when it is not one.
Decoded decode(const std::filesystem::path& file);
Decoded decode_bytes(const std::string& bytes);

// A picture to encode: rows packed as the PNG stores them (16-bit samples high
// byte first), (width x channels x bit_depth + 7) / 8 bytes a row.
struct Image {
    std::uint32_t width = 0, height = 0;
    int colour_type = PNG_COLOR_TYPE_PALETTE;
    int bit_depth = 8;
    std::vector<png_color> plte; // colour type 3 only; empty: 256 greys
    std::vector<std::uint8_t> pixels;
};

// The PNG file's bytes.
std::string encode(const Image& image);

// Shots of a frame of palette indices, one byte a pixel.
std::string indexed_png(const std::vector<std::uint8_t>& frame, std::uint32_t width,
                        std::uint32_t height, const std::vector<png_color>& plte = {});
std::string grey_png(const std::vector<std::uint8_t>& frame, std::uint32_t width,
                     std::uint32_t height);
// rgb: three bytes a pixel; alpha, when given, is added as a fourth channel.
std::string colour_png(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                       std::uint32_t height, int alpha = -1);

// Byte offset of the first chunk of this type (e.g. "IEND"), or npos.
std::size_t find_chunk(const std::string& png, const char* type);

} // namespace png_support
