// bakediff: compares a renderer's frame of a Diagonal data set with the frame
// it must show, says where they differ and names the renderer's mistake.
#include "build_info.hpp"
#include "cli.hpp"
#include "dataset.hpp"
#include "diff.hpp"
#include "output.hpp"
#include "shot.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace bakeview;

namespace {

// Returned for usage errors and for any failure to read, load or write. It must stay apart from 1,
// which says only that the two frames differ, so that a script can tell a mismatch from a
// comparison that never took place.
constexpr int trouble = 2;

// Each row ties an option letter to its help text and to what handles its value. The -v row has no
// handler and names the bool member Options::verbose instead, because it takes no value.
const CommandLine command{
    "bakediff",
    "SHOT [POS]",
    {"Compares SHOT, a renderer's frame of the Diagonal data set in DIR (default: the current "
     "directory), with the frame it must show at POS (X,Y in pixels, @1 or @2, or 1 or 2; default "
     "@1). "
     "When they differ it prints the first difference, names the renderer's mistake when the "
     "shot is exactly the frame of a known one (every one whose frame it is), and writes a diff "
     "picture: the expected frame dimmed, the differing pixels magenta. When no mistake is "
     "named it counts the differing pixels by screen plane, tile column and tile row and looks "
     "for mapped colours and for rows that show the sound frame elsewhere.",
     "SHOT is a PNG (indexed: compared by index; 8-bit grey: the level is the index; RGB or "
     "RGBA: compared by colour, with the palette scaled by rounding, shifting or times 4, "
     "whichever the shot uses), or with -f linear or -f planar raw frame bytes of exactly W x "
     "H. - reads standard input."},
    {
        {'d', nullptr, "-d DIR", "[-d DIR]", "read the data set from DIR", take_dir},
        {'s', nullptr, "-s WxH", "[-s WxH]",
         "view size of a raw shot (default 320x200); a PNG's is its own", take_size},
        {'f', nullptr, "-f FORM", "[-f png|linear|planar]", "png (default), linear or planar",
         take_form},
        {'o', nullptr, "-o DIFF", "[-o DIFF]",
         std::string("the diff picture's name (default ") + diff_picture_name + ")", take_output},
        {'v', nullptr, "-v", "[-v]",
         "the breakdown of the differing pixels even when a mistake is\nnamed", nullptr,
         &Options::verbose},
        help_row(),
        version_row(),
    },
    {"Exit status: 0 identical; 1 different; 2 trouble (usage, an unreadable or malformed shot, "
     "the data set failing its checks, an unwritable output)."},
    13,
    trouble,
};

// The position stays in the form the user gave, since @1 and @2 mean offsets from the map's header
// and can be resolved only once the data set is loaded.
struct Request {
    Options options;
    std::string shot;
    PositionArg position;
};

// The run ends with the status given; none: it goes on with request.
std::optional<int> parse_args(int argc, char** argv, Request& request) {
    if (const auto status = parse_command_line(command, argc, argv, request.options)) {
        return status;
    }
    // The checks below look at combinations of options, so they wait until every argument has been
    // read and the order on the command line does not matter.
    const Options& o = request.options;
    const auto& operands = o.operands;
    if (operands.empty()) {
        return usage_error(command, "no SHOT given");
    }
    if (operands.size() > 2) {
        return usage_error(command,
                           "unexpected operand '" + operands[2] + "'; only SHOT and POS are taken");
    }
    request.shot = operands[0];
    if (request.shot.empty()) {
        return usage_error(command, "SHOT must not be empty");
    }
    // Without a second operand the position keeps the default it was built with.
    if (operands.size() == 2 && !parse_position(operands[1], request.position)) {
        return usage_error(command, "position '" + operands[1] + "' is not X,Y, @1 or @2");
    }
    // Each of the four planes holds a quarter of every row: a width of 320 gives 80 bytes, while
    // 322 would leave two pixels over and is refused.
    if (o.form == Form::planar && o.width % 4 != 0) {
        return usage_error(command, "a planar frame's width must be a multiple of 4, not " +
                                        std::to_string(o.width));
    }
    // main works out the picture's name by the same rule. The two must agree, or the checks below
    // would pass judgement on a different file from the one written.
    const std::string output = o.output.empty() ? diff_picture_name : o.output;
    if (descriptor_named(output) == 1) {
        return usage_error(command,
                           "the diff picture cannot go to standard output, which holds the report");
    }
    // The test is on whether -s was given and not on its value, so even an explicit 320x200 is
    // refused for a PNG.
    if (o.form == Form::png && o.size_given) {
        return usage_error(command, "-s is for raw shots; a PNG's size is its own");
    }
    // The last check keeps the diff picture from replacing the data set or the shot it is made
    // from. Its result, a status or none, is the result of the whole parse.
    return refuse_inputs_as_outputs(command, o.dir, {output}, {request.shot});
}

// Gets the file's bytes first and then picks the decoder by form. On failure error holds the text
// to print, and main adds only the program's name.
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
        // Tested before decoding, so that raw bytes passed without -f get a hint about the option
        // instead of a decoder's complaint.
        error = "not a PNG file; raw frame bytes need -f linear or -f planar";
    } else {
        ok = decode_png_shot(file, shot, error);
    }
    if (!ok) {
        // Only the messages set above get the path put in front; one from read_shot_file has
        // already returned as it was.
        error = request.shot + ": " + error;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    start_program();
    Request request;
    if (const auto status = parse_args(argc, argv, request)) {
        return *status;
    }

    // The report is the product, as cmp's is: one that would be lost is trouble.
    std::string error;
    if (!stdout_was_open(error)) {
        std::fprintf(stderr, "bakediff: %s\n", error.c_str());
        return trouble;
    }

    DataSet data;
    if (!load_or_report("bakediff", request.options.dir, "nothing was compared", data)) {
        return trouble;
    }
    Shot shot;
    if (!read_shot(request, shot, error)) {
        std::fprintf(stderr, "bakediff: %s\n", error.c_str());
        return trouble;
    }

    // The view takes its size from the decoded shot, not from the options, because a PNG brings
    // its own.
    const View view{shot.width, shot.height, resolve(data, request.position)};
    const Comparison c = compare(data, view, shot, {request.options.verbose});
    std::fputs(report(request.shot, data, c).c_str(), stdout);
    if (!stdout_ok(error)) {
        std::fprintf(stderr, "bakediff: %s\n", error.c_str());
        return trouble;
    }
    // The report is out before the picture is tried, so a picture that cannot be written does not
    // cost the user the findings. Identical frames write no picture, and one from an earlier run
    // is left as it is.
    if (c.differing > 0) {
        const std::string name =
            request.options.output.empty() ? diff_picture_name : request.options.output;
        const Picture picture = diff_picture(data, c);
        // The writer holds picture by reference, so picture has to outlive the commit below.
        const Output output{name, [&picture](std::FILE* fp, std::string& why) {
                                return write_png(fp, picture, nullptr, why);
                            }};
        if (!commit_outputs({output}, error)) {
            std::fprintf(stderr, "bakediff: %s\n", error.c_str());
            return trouble;
        }
        std::printf("diff picture: %s\n", name.c_str());
    }
    // Checked a second time because the line naming the picture was printed after the first check.
    if (!stdout_ok(error)) {
        std::fprintf(stderr, "bakediff: %s\n", error.c_str());
        return trouble;
    }
    return c.differing == 0 ? 0 : 1;
}
