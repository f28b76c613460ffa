// The pieces of a JSON document that every JSON writer builds with: strings,
// numbers, arrays and objects, as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace diagonal::json {

// A JSON string: valid UTF-8 (a file name or a renderer's message may hold
// any bytes), the quote, the backslash and control characters escaped.
std::string str(const std::string& text);

template <typename Number>
std::string num(Number n) {
    return std::to_string(n);
}

inline std::string boolean(bool b) {
    return b ? "true" : "false";
}

// The items, already JSON, with `between` after all but the last.
std::string array(const std::vector<std::string>& items, const char* between = ", ");

inline std::string pair(std::int64_t x, std::int64_t y) {
    return "[" + num(x) + ", " + num(y) + "]";
}

// An object built member by member, in the order added.
class Object {
  public:
    Object& add(const char* key, const std::string& value) {
        text_ += (text_.empty() ? "{" : ", ") + str(key) + ": " + value;
        return *this;
    }
    std::string close() const { return text_.empty() ? "{}" : text_ + "}"; }

  private:
    std::string text_;
};

} // namespace diagonal::json
