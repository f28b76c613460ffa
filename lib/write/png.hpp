// Pictures as files: PNG (deflated in pieces on several threads when large)
// and raw bytes.
#pragma once

#include "frame/render.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

namespace diagonal {

// The palette as PNG colours: 6-bit components scaled to 8 bits.
struct Colours {
    std::uint8_t rgb[256][3];
};
Colours scaled_palette(const Bytes& palette);

// An 8-bit PNG of the picture: indexed with colours as PLTE and an sBIT of
// 6, 6, 6 for a one-channel picture; RGB for a three-channel one; deflated
// at zlib level (1 fast to 9 small).
bool write_png(std::FILE* fp, const Picture& picture, const Colours* colours, std::string& why,
               int level = 6);
// The picture's bytes as they are, row after row.
bool write_raw(std::FILE* fp, const Picture& picture, std::string& why);

} // namespace diagonal
