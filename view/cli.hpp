// The command lines of the view programs: options, sizes and positions.
#pragma once

#include "render.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace bakeview {

// A POS operand: an offset pair of the header (@1 or 1, @2 or 2), or pixels.
struct PositionArg {
    int pair = 1; // 0: x and y below
    std::int64_t x = 0, y = 0;
};

struct Options {
    std::string dir = ".";
    std::uint32_t width = 320, height = 200;
    bool size_given = false;
    Form form = Form::png;
    bool form_given = false;
    std::string output;  // empty: the program's default name
    std::string palette; // bakediff -p: a dump of the DAC; empty: none
    std::vector<std::string> operands;
};

enum class Parsed { run, help, version, usage_error };

// Reads the options that value_options names ('d', 's', 'f', 'o', 'p'), -h,
// --help, --version and operands. An argument that starts with "-" and a
// digit is an operand (a negative position). On a usage error, error says
// what is wrong.
Parsed parse_options(int argc, char** argv, const std::string& value_options, Options& options,
                     std::string& error);

bool parse_size(const std::string& text, std::uint32_t& width, std::uint32_t& height);
bool parse_form(const std::string& text, Form& form);
bool parse_position(const std::string& text, PositionArg& position);
const char* form_name(Form form);

// The position a POS operand names in data.
Position resolve(const DataSet& data, const PositionArg& position);

// Loads the data set of dir; when it fails its checks, prints every fault and
// then "PROGRAM: the data set fails its checks; OUTCOME" on standard error.
bool load_or_report(const char* program, const std::string& dir, const char* outcome,
                    DataSet& data);

// "NAME (Diagonal) VERSION\n"
std::string version_text(const char* program);

} // namespace bakeview
