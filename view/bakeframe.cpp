// bakeframe: the exact frame a renderer must show of a Diagonal data set at a
// scroll position, as a PNG or as the VGA's memory holds it.
#include "build_info.hpp"
#include "cli.hpp"
#include "dataset.hpp"
#include "output.hpp"
#include "render.hpp"

#include <cstdio>
#include <string>
#include <vector>

using namespace bakeview;

namespace {

// Kept apart from the help text because a usage error prints this line alone, after its message,
// while the help prints both.
const char usage_line[] =
    "Usage: bakeframe [-d DIR] [-s WxH] [-f png|linear|planar] [-o FILE] [POS]\n";
const char help_text[] =
    "Writes the frame a renderer must show of the Diagonal data set in DIR\n"
    "(default: the current directory): a W x H view (default 320x200, each side\n"
    "1 to 4096) whose top-left pixel shows map pixel POS, wrapping at the map's\n"
    "wrap sizes. POS is X,Y in pixels (any integers), @1 or @2 (the header's\n"
    "offset pairs; 1 and 2 too); default @1.\n"
    "\n"
    "  -d DIR     read the data set from DIR\n"
    "  -s WxH     view size, e.g. 320x240\n"
    "  -f FORM    png: indexed PNG with the palette (default);\n"
    "             linear: W x H bytes row by row, as mode 13h memory holds it;\n"
    "             planar: four planes of H rows of W/4 bytes, plane p holding\n"
    "             the pixels with u mod 4 = p, as mode X holds it\n"
    "  -o FILE    write FILE (default Diagonal-frame.png or Diagonal-frame.raw);\n"
    "             - writes the frame to standard output\n"
    "  -h, --help show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when the frame is written whole; 1 when the data set fails\n"
    "its checks or the frame cannot be written; 2 for a usage error.\n";

struct Request {
    Options options;
    PositionArg position;
};

// The result is always false, so that parse_args can report, set the status and leave in a single
// return statement.
bool usage_error(const std::string& text, int& status) {
    std::fprintf(stderr, "bakeframe: %s\n%s", text.c_str(), usage_line);
    status = 2;
    return false;
}

// False after the help, the version or a usage error, with status set.
bool parse_args(int argc, char** argv, Request& request, int& status) {
    std::string error;
    // The string lists the option letters this program takes. The help and version cases leave
    // status alone, so the 0 set by main stands for them.
    switch (parse_options(argc, argv, "dsfo", request.options, error)) {
    case Parsed::help:
        std::printf("%s%s", usage_line, help_text);
        return false;
    case Parsed::version:
        std::printf("%s", version_text("bakeframe").c_str());
        return false;
    case Parsed::usage_error:
        return usage_error(error, status);
    case Parsed::run:
        break;
    }
    const auto& operands = request.options.operands;
    if (operands.size() > 1) {
        return usage_error("unexpected operand '" + operands[1] + "'; only one POS is taken",
                           status);
    }
    // With no operand the test is skipped and the position keeps its default.
    if (!operands.empty() && !parse_position(operands[0], request.position)) {
        return usage_error("position '" + operands[0] + "' is not X,Y, @1 or @2", status);
    }
    // Only the planar form needs this: plane p takes the pixels with u mod 4 = p, so a width of
    // 320 gives four equal rows of 80 bytes, while 322 would give planes of unequal width. The
    // other forms take any width.
    if (request.options.form == Form::planar && request.options.width % 4 != 0) {
        return usage_error("a planar frame's width must be a multiple of 4, not " +
                               std::to_string(request.options.width),
                           status);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    start_program();
    int status = 0;
    Request request;
    if (!parse_args(argc, argv, request, status)) {
        return status;
    }
    const Options& options = request.options;

    DataSet data;
    // A data set that fails to load ends with 1, since 2 is kept for usage errors.
    if (!load_or_report("bakeframe", options.dir, "no frame was drawn", data)) {
        return 1;
    }

    // The position is resolved only now because @1 and @2 are read from the loaded header.
    const View view{options.width, options.height, resolve(data, request.position)};
    const Picture frame = frame_picture(data, view);
    const Picture planar = planar_picture(frame);
    const Colours colours = scaled_palette(data.palette);
    // A name given with -o wins. Otherwise the form decides, and linear and planar share one
    // default name, so a run in one of these forms replaces the default file of the other.
    const std::string name = !options.output.empty()     ? options.output
                             : options.form == Form::png ? frame_png_name
                                                         : frame_raw_name;
    // One writer serves both destinations, a named file and standard output. It holds the pictures
    // and the palette by reference, so they must stay alive until it has run. Only the PNG takes
    // the palette; the raw forms are bare pixel bytes.
    const Output output{name, [&](std::FILE* fp, std::string& why) {
                            switch (options.form) {
                            case Form::png:
                                return write_png(fp, frame, &colours, why);
                            case Form::linear:
                                return write_raw(fp, frame, why);
                            case Form::planar:
                                return write_raw(fp, planar, why);
                            }
                            // Reached only by a value outside the three forms, and then counts as
                            // a failed write.
                            return false;
                        }};
    // Only the exact name - means standard output.
    const bool to_stdout = name == "-";
    std::string error;
    // Standard output is written directly, while a named file goes through commit_outputs. Either
    // way error holds the reason for a failure.
    if (!(to_stdout ? write_to_stdout(output, error) : commit_outputs({output}, error))) {
        std::fprintf(stderr, "bakeframe: %s\n", error.c_str());
        return 1;
    }
    // The frame alone goes to standard output when it is the file.
    std::FILE* console = to_stdout ? stderr : stdout;
    // The coordinates printed are those of the resolved position, so @1 shows up as real numbers.
    // The casts make them match %lld whatever integer type the view uses.
    std::fprintf(console, "%s: %u x %u frame at (%lld, %lld), %s\n",
                 to_stdout ? "standard output" : name.c_str(), view.width, view.height,
                 static_cast<long long>(view.at.x), static_cast<long long>(view.at.y),
                 form_name(options.form));
    // Needed only when the line above went to standard output. When the frame itself went there,
    // write_to_stdout has already given its verdict.
    if (!to_stdout && !stdout_ok(error)) {
        std::fprintf(stderr, "bakeframe: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
