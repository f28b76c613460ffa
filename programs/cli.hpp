// The command lines of the view programs: options, sizes and positions.
#pragma once

#include "frame/notation.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace diagonal {

struct Options {
    std::string dir = ".";
    std::uint32_t width = 320, height = 200;
    bool size_given = false;
    Form form = Form::png;
    bool form_given = false;
    std::string output;  // empty: the program's default name
    std::string palette; // bakediff -p: a dump of the DAC; empty: none
    bool verbose = false;
    std::string path; // bakescroll --path; empty: found by search
    bool tap = false;
    bool json = false; // --json: the verdict as JSON, not the report
    bool list = false; // bakesuite --list
    std::vector<std::string> operands;
};

// One option of a program, as its usage line and --help show it and as its
// command line reads it: adding an option is adding a row.
struct OptionRow {
    char letter;           // -L; '\0' for an option with only a long name
    const char* long_name; // --NAME, or nullptr
    const char* label;     // as --help shows it: "-d DIR", "-h, --help"
    const char* synopsis;  // as the usage line shows it: "[-d DIR]"; nullptr: left out
    std::string help;      // its lines, "\n" between them
    // Takes the option's value into options, or into context: what the
    // program gave parse_command_line for what Options does not hold. False
    // with error set when the value is refused. nullptr: the option takes no
    // value.
    bool (*take)(const std::string& value, Options& options, void* context,
                 std::string& error) = nullptr;
    // An option without a value that sets this and lets the run go on
    // (take is then nullptr).
    bool Options::*flag = nullptr;
};

// The rows every program has; each prints and ends the run with status 0.
OptionRow help_row(const char* synopsis = nullptr);
OptionRow version_row(const char* synopsis = nullptr);

// The rows several programs share.
bool take_dir(const std::string& value, Options& options, void*, std::string& error);
bool take_size(const std::string& value, Options& options, void*, std::string& error);
bool take_form(const std::string& value, Options& options, void*, std::string& error);
bool take_output(const std::string& value, Options& options, void*, std::string& error);

// A program's command line: what its --help says around the options table.
struct CommandLine {
    const char* program;
    const char* operands;           // how the usage line ends: "[POS]"
    std::vector<std::string> about; // paragraphs before the options
    std::vector<OptionRow> options;
    std::vector<std::string> after; // paragraphs after the options
    std::size_t column = 13;        // where the options' help starts
    int failure = 1;                // the status when the help cannot be written
};

// "Usage: PROGRAM [SYNOPSIS...] OPERANDS\n"
std::string usage_line(const CommandLine& command);
// The usage line, the paragraphs (each filled to 75 columns, "\n" breaking a
// line where the sense asks for it) and the options table between them.
std::string help_text(const CommandLine& command);

// Reads the command line by the table. An argument that starts with "-" and
// a digit is an operand (a negative position); "--" ends the options. After
// the help or the version, printed on standard output, the status is 0 (or
// failure, with a message, when standard output was closed or fails); after
// a usage error, printed by usage_error, 2; no status: the program runs.
std::optional<int> parse_command_line(const CommandLine& command, int argc, char** argv,
                                      Options& options, void* context = nullptr);

// Prints "PROGRAM: TEXT" and the usage line on standard error; returns 2.
int usage_error(const CommandLine& command, const std::string& text);

// A usage error (status 2) when any of outputs, or standard output (which
// the console or an output "-" takes), is the data set of dir or one of
// other_inputs, through any name or link; none when all are apart.
std::optional<int> refuse_inputs_as_outputs(const CommandLine& command, const std::string& dir,
                                            const std::vector<std::string>& outputs,
                                            const std::vector<std::string>& other_inputs = {});

// Loads the data set of dir; when it fails its checks, prints every fault and
// then "PROGRAM: the data set fails its checks; OUTCOME" on standard error.
bool load_or_report(const char* program, const std::string& dir, const char* outcome,
                    DataSet& data);

// "NAME (Diagonal) VERSION\n"
std::string version_text(const char* program);

} // namespace diagonal
