/*
 * Turns a program's CommandLine table into parsed Options, help, version and usage text, and holds
 * the start-up checks that go with them. parse_command_line sorts arguments into operands and
 * options, looks an option up by letter or long name, then sets its flag, calls its take function
 * with a value, or lets act print help or version. An empty optional tells the caller to go on,
 * while a number is the exit status to end with. Usage errors pass through usage_error and give 2.
 * Once the directory is known, refuse_inputs_as_outputs compares names and load_or_report reads
 * the data.
 */
#include "cli.hpp"

#include "build_info.hpp"
#include "system/commit.hpp"
#include "system/process.hpp"
#include "write/png.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace diagonal {

namespace {

// The empty string and a lone "-" are operands, and so is a negative number such as "-5"; an
// option therefore cannot have a digit as its letter. "--" is no operand and is left to the
// parser. The cast matters because isdigit is undefined for negative char values.
bool is_operand(const std::string& arg) {
    return arg.size() < 2 || arg[0] != '-' || std::isdigit(static_cast<unsigned char>(arg[1])) != 0;
}

} // namespace

// With no flag and no take function the row falls through to act, which prints the help for it. A
// null synopsis keeps the row out of the usage line.
OptionRow help_row(const char* synopsis) {
    return {'h', "help", "-h, --help", synopsis, "show this help and exit"};
}

// The '\0' letter means there is no short form. act recognises this row by the long name
// "version", so the two must agree.
OptionRow version_row(const char* synopsis) {
    return {'\0', "version", "--version", synopsis, "show the version and exit"};
}

// The take functions share one signature: true stores the value, false leaves a message in error
// that parse_command_line turns into a usage error. An empty value can arrive here when the option
// is followed by an empty argument.
bool take_dir(const std::string& value, Options& options, void*, std::string& error) {
    if (value.empty()) {
        error = "the data-set directory must not be empty";
        return false;
    }
    options.dir = value;
    return true;
}

bool take_size(const std::string& value, Options& options, void*, std::string& error) {
    if (!parse_size(value, options.width, options.height)) {
        error = "size '" + value + "' is not WxH with each side from 1 to 4096";
        return false;
    }
    // Set only after a successful parse, so that a size from the command line can be told from a
    // default one.
    options.size_given = true;
    return true;
}

bool take_form(const std::string& value, Options& options, void*, std::string& error) {
    if (!parse_form(value, options.form)) {
        error = "form '" + value + "' is not png, linear or planar";
        return false;
    }
    options.form_given = true;
    return true;
}

bool take_output(const std::string& value, Options& options, void*, std::string& error) {
    if (value.empty()) {
        error = "the output name must not be empty";
        return false;
    }
    options.output = value;
    return true;
}

namespace {

constexpr std::size_t page_width = 75;

// text filled word by word to the page width, each "\n"-separated part
// starting a line of its own.
std::string filled(const std::string& text) {
    std::string out;
    std::size_t from = 0;
    for (;;) {
        // find gives npos when no newline is left, and min turns that into the end of the text.
        const std::size_t end = std::min(text.find('\n', from), text.size());
        std::size_t used = 0;
        for (std::size_t at = from; at < end;) {
            const std::size_t stop = std::min(text.find(' ', at), end);
            const std::size_t length = stop - at;
            // The 1 is the joining space. With 70 columns used, a word of 4 ends exactly at 75 and
            // stays, while one of 5 moves to the next line. A word longer than the page is not
            // split, since the break needs used > 0.
            if (used > 0 && used + 1 + length > page_width) {
                out += '\n';
                used = 0;
            }
            if (used > 0) {
                out += ' ';
                ++used;
            }
            out.append(text, at, length);
            used += length;
            at = stop + 1;
        }
        out += '\n';
        // Tested after the newline is added, so an empty text still gives one empty line, and a
        // text that ends in "\n" gives an extra one.
        if (end == text.size()) {
            return out;
        }
        from = end + 1;
    }
}

const OptionRow* find_letter(const CommandLine& command, char letter) {
    for (const OptionRow& row : command.options) {
        if (row.letter != '\0' && row.letter == letter) {
            return &row;
        }
    }
    return nullptr;
}

const OptionRow* find_long(const CommandLine& command, const std::string& name) {
    for (const OptionRow& row : command.options) {
        // The null test comes first because comparing a std::string with a null pointer is
        // undefined.
        if (row.long_name != nullptr && name == row.long_name) {
            return &row;
        }
    }
    return nullptr;
}

// What a row without a value does: print the help or the version.
int act(const CommandLine& command, const OptionRow& row) {
    // Any row that is not "version" prints the help, so a new row needs a flag or a take function
    // unless help is what it should show.
    if (row.long_name != nullptr && std::string(row.long_name) == "version") {
        std::printf("%s", version_text(command.program).c_str());
    } else {
        std::printf("%s", help_text(command).c_str());
    }
    // What was asked for is the product here, not progress: lost, it fails.
    std::string error;
    if (!stdout_was_open(error) || !stdout_ok(error)) {
        std::fprintf(stderr, "%s: %s\n", command.program, error.c_str());
        return command.failure;
    }
    return 0;
}

} // namespace

// For bakeview this gives "Usage: bakeview [-h] [--version] [DIR]".
std::string usage_line(const CommandLine& command) {
    std::string line = std::string("Usage: ") + command.program;
    for (const OptionRow& row : command.options) {
        if (row.synopsis != nullptr) {
            line += std::string(" ") + row.synopsis;
        }
    }
    return line + " " + command.operands + "\n";
}

std::string help_text(const CommandLine& command) {
    std::string text = usage_line(command);
    for (const std::string& paragraph : command.about) {
        text += filled(paragraph) + "\n";
    }
    // An option's help is a cell of the table, its lines as the row has them.
    for (const OptionRow& row : command.options) {
        std::string label = std::string("  ") + row.label;
        // Pads the label to the help column, or by one space when the label already reaches it, so
        // label and help never touch.
        label.resize(std::max(command.column, label.size() + 1), ' ');
        std::string help = row.help;
        // Indents continuation lines to the help column. The step skips the newline and the spaces
        // just inserted: with column 14 and a newline at 20, the spaces fill 21 to 34 and the
        // search resumes at 35.
        for (std::size_t at = 0; (at = help.find('\n', at)) != std::string::npos;
             at += command.column + 1) {
            help.insert(at + 1, command.column, ' ');
        }
        text += label + help + "\n";
    }
    for (const std::string& paragraph : command.after) {
        text += "\n" + filled(paragraph);
    }
    return text;
}

int usage_error(const CommandLine& command, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n%s", command.program, text.c_str(), usage_line(command).c_str());
    return 2;
}

std::optional<int> refuse_inputs_as_outputs(const CommandLine& command, const std::string& dir,
                                            const std::vector<std::string>& outputs,
                                            const std::vector<std::string>& other_inputs) {
    std::vector<std::string> inputs = {in_dir(dir, tiles_file), in_dir(dir, map_file),
                                       in_dir(dir, palette_file)};
    inputs.insert(inputs.end(), other_inputs.begin(), other_inputs.end());
    protect_inputs(inputs);
    std::vector<std::string> names = outputs;
    // "-" stands for standard output, so redirecting it onto one of the input files is refused as
    // well.
    names.emplace_back("-");
    for (const std::string& name : names) {
        const std::string input = input_it_is(name, inputs);
        if (!input.empty()) {
            return usage_error(command, (name == "-" ? std::string("standard output")
                                                     : "the output '" + name + "'") +
                                            " is the input '" + input + "'");
        }
    }
    return std::nullopt;
}

std::optional<int> parse_command_line(const CommandLine& command, int argc, char** argv,
                                      Options& options, void* context) {
    bool options_done = false;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (options_done || is_operand(arg)) {
            options.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        // arg[1] exists because is_operand has already claimed anything shorter than two
        // characters. A long name is looked up whole, so "--name=value" is unknown.
        const OptionRow* row =
            arg[1] == '-' ? find_long(command, arg.substr(2)) : find_letter(command, arg[1]);
        // Letters without a value cannot be bundled or carry a tail: "-hx" is unknown even though
        // "-h" exists.
        if (row == nullptr || (arg[1] != '-' && row->take == nullptr && arg.size() > 2)) {
            return usage_error(command, "unknown option '" + arg + "'");
        }
        if (row->flag != nullptr) {
            options.*(row->flag) = true;
            continue;
        }
        // Help and version end the parse at once; later arguments are not looked at, while errors
        // before them have already been reported.
        if (row->take == nullptr) {
            return act(command, *row);
        }
        // A short option may have its value attached, as "abc" in "-Xabc". Otherwise the next
        // argument is the value, even if it starts with a dash, and ++k keeps the loop from
        // reading it again.
        std::string value = arg[1] == '-' ? "" : arg.substr(2);
        if (value.empty()) {
            if (k + 1 >= argc) {
                // A row with only a long name is named by it.
                const std::string name = row->letter != '\0' ? std::string(1, row->letter)
                                                             : "-" + std::string(row->long_name);
                return usage_error(command, "option -" + name + " needs a value");
            }
            value = argv[++k];
        }
        std::string error;
        if (!row->take(value, options, context, error)) {
            return usage_error(command, error);
        }
    }
    return std::nullopt;
}

// Prints the faults one per line and then a closing line with outcome, the caller's words for what
// was not done. The exit status is left to the caller.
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

} // namespace diagonal
