/*
 * Turns command-line text into sizes, forms and positions, and positions into map pixels. Sizes
 * and coordinates go through one strict integer parser, which the callers narrow further. A
 * position is kept as written until resolve has the data set whose header and wrap sizes it needs.
 */
#include "frame/notation.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace diagonal {

// A whole decimal integer: optional sign, digits, nothing else.
bool parse_integer(const std::string& text, long long low, long long high, long long& value) {
    // strtoll would skip leading blanks, so they are refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) != 0) {
        return false;
    }
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // refuse a good number. The caller's value is overwritten even when the range check then
    // fails.
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str() && *end == '\0' && value >= low && value <= high &&
           std::isdigit(static_cast<unsigned char>(text.back())) != 0;
}

bool parse_size(const std::string& text, std::uint32_t& width, std::uint32_t& height) {
    const std::size_t x = text.find('x');
    long long w = 0;
    long long h = 0;
    // The digit checks refuse a sign, which parse_integer would let through, as in "+320x200".
    // With nothing after the x, text[x + 1] is the terminating NUL and fails too.
    if (x == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        !parse_integer(text.substr(0, x), 1, max_view_side, w) ||
        !std::isdigit(static_cast<unsigned char>(text[x + 1])) ||
        !parse_integer(text.substr(x + 1), 1, max_view_side, h)) {
        return false;
    }
    width = static_cast<std::uint32_t>(w);
    height = static_cast<std::uint32_t>(h);
    return true;
}

bool parse_form(const std::string& text, Form& form) {
    // Comparing with form_name keeps reading and writing of the names in step.
    for (const Form f : {Form::png, Form::linear, Form::planar}) {
        if (text == form_name(f)) {
            form = f;
            return true;
        }
    }
    return false;
}

const char* form_name(Form form) {
    switch (form) {
    case Form::png:
        return "png";
    case Form::linear:
        return "linear";
    case Form::planar:
        return "planar";
    }
    return "";
}

namespace {

// Far beyond any map, and within the 64-bit integers the position is read
// into; it is reduced modulo the wrapped map before any sum.
constexpr long long position_limit = 1'000'000'000'000'000'000LL;

// An optional sign and one or more digits, of any length.
bool integer_text(const std::string& text) {
    const std::size_t from = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (from == text.size()) {
        return false;
    }
    for (std::size_t k = from; k < text.size(); ++k) {
        if (std::isdigit(static_cast<unsigned char>(text[k])) == 0) {
            return false;
        }
    }
    return true;
}

} // namespace

// Meant for text that parse_position has refused: it tests the shape alone, so "5,5" would be
// called out of range as well.
std::string position_refusal(const std::string& text) {
    const std::size_t comma = text.find(',');
    if (comma != std::string::npos && integer_text(text.substr(0, comma)) &&
        integer_text(text.substr(comma + 1))) {
        return "position '" + text + "' is out of range: X and Y are each from -10^18 to 10^18";
    }
    return "position '" + text + "' is not X,Y, @1 or @2";
}

bool parse_position(const std::string& text, PositionArg& position) {
    // "1" and "2" as BAKEVGA takes them, whose DOS command line has no "@".
    if (text == "@1" || text == "@2" || text == "1" || text == "2") {
        // The last character is the pair's number, so "@2" gives pair 2, and x and y go unused.
        position = {text.back() - '0', 0, 0};
        return true;
    }
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) {
        return false;
    }
    long long x = 0;
    long long y = 0;
    if (!parse_integer(text.substr(0, comma), -position_limit, position_limit, x) ||
        !parse_integer(text.substr(comma + 1), -position_limit, position_limit, y)) {
        return false;
    }
    position = {0, x, y};
    return true;
}

// Negative pixels wrap round: with x_wrap 10, x = -5 becomes 155.
Position resolve(const DataSet& data, const PositionArg& position) {
    if (position.pair != 0) {
        return offset_position(data, position.pair);
    }
    return reduce(data, position.x, position.y);
}

} // namespace diagonal
