/*
 * Turns a program's argument list into an Options record, and text operands into sizes, output
 * forms and map positions. parse_options walks the arguments once and hands the values of -s and
 * -f to parse_size and parse_form, while operands are kept as plain text. A position takes two
 * steps: parse_position checks its spelling without a data set, and resolve needs a loaded one to
 * make it a Position. Parsing failures come back as return values and, from parse_options, an
 * error text; load_or_report prints its faults itself.
 */
#include "cli.hpp"

#include "build_info.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace bakeview {

namespace {

// An empty string and a lone "-" count as operands, so code that runs after this test may read
// arg[1]. "-16,8" is an operand because of its digit, "-s" is not.
bool is_operand(const std::string& arg) {
    return arg.size() < 2 || arg[0] != '-' || std::isdigit(static_cast<unsigned char>(arg[1])) != 0;
}

// A whole decimal integer: optional sign, digits, nothing else.
bool parse_integer(const std::string& text, long long low, long long high, long long& value) {
    // strtoll skips leading white space by itself, so " 5" has to be refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) != 0) {
        return false;
    }
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success; a stale value would make a
    // good number fail.
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    // The end pointer stops at an embedded zero byte just as at the real end, hence the extra test
    // that the last character is a digit. value has been overwritten by now even when the result
    // is false.
    return errno == 0 && end != text.c_str() && *end == '\0' && value >= low && value <= high &&
           std::isdigit(static_cast<unsigned char>(text.back())) != 0;
}

} // namespace

Parsed parse_options(int argc, char** argv, const std::string& value_options, Options& options,
                     std::string& error) {
    bool options_done = false;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        // Tested before any option, so after "--" even "-h" is stored as an operand.
        if (options_done || is_operand(arg)) {
            options.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        // Help and version end the parse at once: later arguments are not looked at, and faults in
        // them go unreported.
        if (arg == "-h" || arg == "--help") {
            return Parsed::help;
        }
        if (arg == "--version") {
            return Parsed::version;
        }
        const char letter = arg[1];
        if (arg[0] != '-' || arg[1] == '-' || value_options.find(letter) == std::string::npos) {
            error = "unknown option '" + arg + "'";
            return Parsed::usage_error;
        }
        // "-s320x200" and "-s 320x200" mean the same. A separate value is taken whatever it looks
        // like, even with a leading "-", and ++k keeps the loop from reading it again.
        std::string value = arg.substr(2);
        if (value.empty()) {
            if (k + 1 >= argc) {
                error = "option -" + std::string(1, letter) + " needs a value";
                return Parsed::usage_error;
            }
            value = argv[++k];
        }
        switch (letter) {
        case 'd':
            if (value.empty()) {
                error = "the data-set directory must not be empty";
                return Parsed::usage_error;
            }
            options.dir = value;
            break;
        case 's':
            if (!parse_size(value, options.width, options.height)) {
                error = "size '" + value + "' is not WxH with each side from 1 to 4096";
                return Parsed::usage_error;
            }
            options.size_given = true;
            break;
        case 'f':
            if (!parse_form(value, options.form)) {
                error = "form '" + value + "' is not png, linear or planar";
                return Parsed::usage_error;
            }
            options.form_given = true;
            break;
        case 'o':
            if (value.empty()) {
                error = "the output name must not be empty";
                return Parsed::usage_error;
            }
            options.output = value;
            break;
        case 'p':
            if (value.empty()) {
                error = "the palette dump's name must not be empty";
                return Parsed::usage_error;
            }
            options.palette = value;
            break;
        default:
            break;
        }
    }
    return Parsed::run;
}

bool parse_size(const std::string& text, std::uint32_t& width, std::uint32_t& height) {
    const std::size_t x = text.find('x');
    long long w = 0;
    long long h = 0;
    // The digit tests refuse the sign that parse_integer would accept. With "320x" text[x + 1] is
    // the string's terminating zero, which is no digit. width and height are written only after
    // both sides pass, so a failure leaves them as they were.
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
    // Comparing with form_name keeps each spelling in one place, shared by parsing and printing.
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

bool parse_position(const std::string& text, PositionArg& position) {
    // "1" and "2" as BAKEVGA takes them, whose DOS command line has no "@".
    if (text == "@1" || text == "@2" || text == "1" || text == "2") {
        position = {text.back() - '0', 0, 0};
        return true;
    }
    // The first comma splits the text: "10,-5" gives {0, 10, -5}. A second comma stays in the
    // right-hand part and makes parse_integer refuse it.
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) {
        return false;
    }
    // Far beyond any map; the limit keeps X + u and the reduction exact.
    constexpr long long limit = 1'000'000'000'000'000LL;
    long long x = 0;
    long long y = 0;
    if (!parse_integer(text.substr(0, comma), -limit, limit, x) ||
        !parse_integer(text.substr(comma + 1), -limit, limit, y)) {
        return false;
    }
    position = {0, x, y};
    return true;
}

Position resolve(const DataSet& data, const PositionArg& position) {
    if (position.pair != 0) {
        return offset_position(data, position.pair);
    }
    return reduce(data, position.x, position.y);
}

bool load_or_report(const char* program, const std::string& dir, const char* outcome,
                    DataSet& data) {
    std::vector<std::string> faults;
    if (load_dataset(dir, data, faults)) {
        return true;
    }
    for (const std::string& f : faults) {
        std::fprintf(stderr, "%s: %s\n", program, f.c_str());
    }
    std::fprintf(stderr, "%s: the data set fails its checks; %s\n", program, outcome);
    return false;
}

std::string version_text(const char* program) {
    return std::string(program) + " (Diagonal) " + diagonal_version + "\n";
}

} // namespace bakeview
