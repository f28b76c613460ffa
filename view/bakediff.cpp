// bakediff: compares a renderer's frame of a Diagonal data set with the frame
// it must show, says where they differ and names the renderer's mistake.
#include "build_info.hpp"
#include "cli.hpp"
#include "dataset.hpp"
#include "diff.hpp"
#include "output.hpp"
#include "shot.hpp"

#include <cstdio>
#include <string>
#include <vector>

using namespace bakeview;

namespace {

const char usage_line[] =
    "Usage: bakediff [-d DIR] [-s WxH] [-f png|linear|planar] [-o DIFF] [-v] SHOT [POS]\n";
const char help_text[] =
    "Compares SHOT, a renderer's frame of the Diagonal data set in DIR (default:\n"
    "the current directory), with the frame it must show at POS (X,Y in pixels,\n"
    "@1 or @2, or 1 or 2; default @1). When they differ it prints the first difference,\n"
    "names the renderer's mistake when the shot is exactly the frame of a known\n"
    "one (every one whose frame it is), and writes a diff picture: the expected\n"
    "frame dimmed, the differing pixels magenta. When no mistake is named it\n"
    "counts the differing pixels by screen plane, tile column and tile row and\n"
    "looks for mapped colours and rows that show the sound frame elsewhere.\n"
    "\n"
    "SHOT is a PNG (indexed: compared by index; 8-bit grey: the level is the\n"
    "index; RGB or RGBA: compared by colour, with the palette scaled by\n"
    "rounding, shifting or times 4, whichever the shot uses), or with -f linear\n"
    "or -f planar raw frame bytes of exactly W x H. - reads standard input.\n"
    "\n"
    "  -d DIR     read the data set from DIR\n"
    "  -s WxH     view size of a raw shot (default 320x200); a PNG's is its own\n"
    "  -f FORM    png (default), linear or planar\n"
    "  -o DIFF    the diff picture's name (default Diagonal-diff.png)\n"
    "  -v         the breakdown of the differing pixels even when a mistake is named\n"
    "  -h, --help show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 identical; 1 different; 2 trouble (usage, an unreadable or\n"
    "malformed shot, the data set failing its checks, an unwritable output).\n";

constexpr int trouble = 2;

struct Request {
    Options options;
    std::string shot;
    PositionArg position;
};

bool usage_error(const std::string& text) {
    std::fprintf(stderr, "bakediff: %s\n%s", text.c_str(), usage_line);
    return false;
}

// False after the help, the version or a usage error, with status set.
bool parse_args(int argc, char** argv, Request& request, int& status) {
    std::string error;
    status = trouble;
    switch (parse_options(argc, argv, "dsfov", request.options, error)) {
    case Parsed::help:
        std::printf("%s%s", usage_line, help_text);
        status = 0;
        return false;
    case Parsed::version:
        std::printf("%s", version_text("bakediff").c_str());
        status = 0;
        return false;
    case Parsed::usage_error:
        return usage_error(error);
    case Parsed::run:
        break;
    }
    const auto& operands = request.options.operands;
    if (operands.empty()) {
        return usage_error("no SHOT given");
    }
    if (operands.size() > 2) {
        return usage_error("unexpected operand '" + operands[2] + "'; only SHOT and POS are taken");
    }
    request.shot = operands[0];
    if (request.shot.empty()) {
        return usage_error("SHOT must not be empty");
    }
    if (operands.size() == 2 && !parse_position(operands[1], request.position)) {
        return usage_error("position '" + operands[1] + "' is not X,Y, @1 or @2");
    }
    const Options& o = request.options;
    if (o.form == Form::planar && o.width % 4 != 0) {
        return usage_error("a planar frame's width must be a multiple of 4, not " +
                           std::to_string(o.width));
    }
    if (o.output == "-") {
        return usage_error("the diff picture cannot go to standard output, which holds the report");
    }
    if (o.form == Form::png && o.size_given) {
        return usage_error("-s is for raw shots; a PNG's size is its own");
    }
    status = 0;
    return true;
}

bool read_shot(const Request& request, Shot& shot, std::string& error) {
    Bytes file;
    if (!read_shot_file(request.shot, file, error)) {
        return false;
    }
    const Options& o = request.options;
    bool ok = false;
    if (o.form != Form::png) {
        ok = decode_raw_shot(file, o.form, o.width, o.height, shot, error);
    } else if (!has_png_signature(file)) {
        error = "not a PNG file; raw frame bytes need -f linear or -f planar";
    } else {
        ok = decode_png_shot(file, shot, error);
    }
    if (!ok) {
        error = request.shot + ": " + error;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    start_program();
    int status = 0;
    Request request;
    if (!parse_args(argc, argv, request, status)) {
        return status;
    }

    DataSet data;
    if (!load_or_report("bakediff", request.options.dir, "nothing was compared", data)) {
        return trouble;
    }
    Shot shot;
    std::string error;
    if (!read_shot(request, shot, error)) {
        std::fprintf(stderr, "bakediff: %s\n", error.c_str());
        return trouble;
    }

    const View view{shot.width, shot.height, resolve(data, request.position)};
    const Comparison c = compare(data, view, shot, {request.options.verbose});
    std::fputs(report(request.shot, data, c).c_str(), stdout);
    if (c.differing > 0) {
        const std::string name =
            request.options.output.empty() ? diff_picture_name : request.options.output;
        const Picture picture = diff_picture(data, c);
        const Output output{name, [&picture](std::FILE* fp, std::string& why) {
                                return write_png(fp, picture, nullptr, why);
                            }};
        if (!commit_outputs({output}, error)) {
            std::fprintf(stderr, "bakediff: %s\n", error.c_str());
            return trouble;
        }
        std::printf("diff picture: %s\n", name.c_str());
    }
    if (!stdout_ok(error)) {
        std::fprintf(stderr, "bakediff: %s\n", error.c_str());
        return trouble;
    }
    return c.differing == 0 ? 0 : 1;
}
