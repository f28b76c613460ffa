/*
 * Makes arbitrary bytes fit for XML and HTML text. utf8_length judges one sequence, valid_utf8
 * walks a string with it, and markup_escaped escapes the result, so it meets whole sequences only.
 */
#include "write/markup.hpp"

namespace diagonal {

std::size_t utf8_length(const std::string& text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // i must lie within text. C0, C1 and F5 upwards start no valid sequence, nor does a
    // continuation byte.
    const std::size_t n = b < 0x80                ? 1
                          : b >= 0xC2 && b < 0xE0 ? 2
                          : b >= 0xE0 && b < 0xF0 ? 3
                          : b >= 0xF0 && b < 0xF5 ? 4
                                                  : 0;
    bool ok = n > 0 && i + n <= text.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
        ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (ok && n == 3) {
        const auto b1 = static_cast<unsigned char>(text[i + 1]);
        // E0 80 80 would be overlong, and ED A0 80 is the surrogate U+D800.
        ok = !(b == 0xE0 && b1 < 0xA0) && !(b == 0xED && b1 >= 0xA0);
    } else if (ok && n == 4) {
        const auto b1 = static_cast<unsigned char>(text[i + 1]);
        // F4 90 80 80 would be U+110000, one past the last code point.
        ok = !(b == 0xF0 && b1 < 0x90) && !(b == 0xF4 && b1 >= 0x90);
    }
    return ok ? n : 0;
}

std::string valid_utf8(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8_length(text, i);
        if (n > 0) {
            out.append(text, i, n);
            i += n;
        } else {
            out += '?';
            // Skips one byte only, so a valid character right after a broken lead byte survives:
            // C3 41 becomes "?A".
            ++i;
        }
    }
    return out;
}

std::string markup_escaped(const std::string& text) {
    const std::string valid = valid_utf8(text);
    std::string out;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const char c = valid[i];
        // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are valid UTF-8 but no XML
        // 1.0 character: a document holding one is refused whole.
        if (c == '\xEF' && valid.compare(i + 1, 1, "\xBF") == 0 && i + 2 < valid.size() &&
            (valid[i + 2] == '\xBE' || valid[i + 2] == '\xBF')) {
            out += '?';
            // The loop's own step passes the third byte.
            i += 2;
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // The cast keeps bytes from 0x80 up from comparing as negative.
            out += static_cast<unsigned char>(c) < 0x20 && c != '\n' ? ' ' : c;
        }
    }
    return out;
}

} // namespace diagonal
