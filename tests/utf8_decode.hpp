// Strict UTF-8 decoding for the tests' own checks of what the writers make,
// written apart from the library's so that it cannot share its mistakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

// Whether text is strict UTF-8 (no overlong form, no surrogate, nothing past
// U+10FFFF) whose every code point allowed(cp) takes.
template <typename Allowed>
bool all_code_points(const std::string& text, Allowed allowed) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t n = b < 0x80       ? 1
                              : b >> 5 == 6  ? 2
                              : b >> 4 == 14 ? 3
                              : b >> 3 == 30 ? 4
                                             : 0;
        if (n == 0 || i + n > text.size()) {
            return false;
        }
        std::uint32_t cp = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            cp = cp << 6 | (c & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || !allowed(cp)) {
            return false;
        }
        i += n;
    }
    return true;
}

} // namespace testing_support
