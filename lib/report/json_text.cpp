/*
 * Writes strings and arrays as JSON text; str also escapes the keys that Object adds.
 */
#include "report/json_text.hpp"

#include "write/markup.hpp"

#include <cstdio>

namespace diagonal::json {

std::string str(const std::string& text) {
    std::string out = "\"";
    for (const char c : valid_utf8(text)) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned{b});
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string array(const std::vector<std::string>& items, const char* between) {
    std::string out = "[";
    for (std::size_t k = 0; k < items.size(); ++k) {
        out += (k == 0 ? "" : between) + items[k];
    }
    return out + "]";
}

} // namespace diagonal::json
