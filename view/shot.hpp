// Reading a renderer's frame (a "shot"): a PNG, or raw frame bytes.
#pragma once

#include "dataset.hpp"
#include "render.hpp"

#include <cstdint>
#include <string>

namespace bakeview {

enum class ShotKind { indexed, grey, colour };

struct Shot {
    std::uint32_t width = 0, height = 0;
    ShotKind kind = ShotKind::indexed;
    // One byte a pixel (an index, or a grey level that is one), or three for
    // colour (red, green, blue; any alpha is dropped), row after row.
    Bytes pixels;
};

// The largest shot file read: a 4096 x 4096 RGBA picture stored without
// compression, with room for its chunks.
inline constexpr std::size_t max_shot_bytes = std::size_t{80} << 20;

// Reads a shot file whole ("-" is standard input). False with error set.
bool read_shot_file(const std::string& path, Bytes& file, std::string& error);

bool has_png_signature(const Bytes& file);

// Decodes a whole PNG (through its end chunk) of 8 bits or fewer a sample:
// indexed, 8-bit grey, grey with alpha, RGB or RGBA, at most 4096 pixels a
// side. False with error (without the file's name) on anything else.
bool decode_png_shot(const Bytes& file, Shot& shot, std::string& error);

// Raw frame bytes in linear or planar form; exactly width x height bytes.
bool decode_raw_shot(const Bytes& file, Form form, std::uint32_t width, std::uint32_t height,
                     Shot& shot, std::string& error);

} // namespace bakeview
