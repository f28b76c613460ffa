// How sizes, forms and positions are written on command lines and in the
// suite's case files.
#pragma once

#include "dataset/dataset.hpp"
#include "frame/render.hpp"

#include <cstdint>
#include <string>

namespace diagonal {

// A POS operand: an offset pair of the header (@1 or 1, @2 or 2), or pixels.
struct PositionArg {
    int pair = 1; // 0: x and y below
    std::int64_t x = 0, y = 0;
};

// A whole decimal integer from low to high: optional sign, digits, nothing
// else.
bool parse_integer(const std::string& text, long long low, long long high, long long& value);

bool parse_size(const std::string& text, std::uint32_t& width, std::uint32_t& height);
bool parse_form(const std::string& text, Form& form);
bool parse_position(const std::string& text, PositionArg& position);
// Why parse_position refused text, for a usage message: "position 'TEXT' is
// out of range ..." when it is X,Y of whole numbers beyond the limit, else
// "position 'TEXT' is not X,Y, @1 or @2".
std::string position_refusal(const std::string& text);
const char* form_name(Form form);

// The position a POS operand names in data.
Position resolve(const DataSet& data, const PositionArg& position);

} // namespace diagonal
