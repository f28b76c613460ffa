// bakeframe: the exact frame a renderer must show of a Diagonal data set at a
// scroll position, as a PNG or as the VGA's memory holds it.
#include "build_info.hpp"
#include "cli.hpp"
#include "dataset/dataset.hpp"
#include "frame/render.hpp"
#include "system/commit.hpp"
#include "system/process.hpp"
#include "write/png.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace diagonal;

namespace {

// No status for trouble is given at the end, unlike in bakediff: here a data set or frame that
// fails ends with 1, and 2 is left to usage errors.
const CommandLine command{
    "bakeframe",
    "[POS]",
    {"Writes the frame a renderer must show of the Diagonal data set in DIR (default: the "
     "current directory): a W x H view (default 320x200, each side 1 to 4096) whose top-left "
     "pixel shows map pixel POS, wrapping at the map's wrap sizes. POS is X,Y in pixels (any "
     "integers), @1 or @2 (the header's offset pairs; 1 and 2 too); default @1."},
    {
        {'d', nullptr, "-d DIR", "[-d DIR]", "read the data set from DIR", take_dir},
        {'s', nullptr, "-s WxH", "[-s WxH]", "view size, e.g. 320x240", take_size},
        {'f', nullptr, "-f FORM", "[-f png|linear|planar]",
         "png: indexed PNG with the palette (default);\n"
         "linear: W x H bytes row by row, as mode 13h memory holds it;\n"
         "planar: four planes of H rows of W/4 bytes, plane p holding\n"
         "the pixels with u mod 4 = p, as mode X holds it",
         take_form},
        {'o', nullptr, "-o FILE", "[-o FILE]",
         std::string("write FILE (default ") + frame_png_name + " or " + frame_raw_name +
             ");\n- writes the frame to standard output",
         take_output},
        help_row(),
        version_row(),
    },
    {"Exit status: 0 when the frame is written whole; 1 when the data set fails its checks or "
     "the frame cannot be written; 2 for a usage error."},
};

// output holds the final name, with the default already chosen, so that the check against the
// inputs and the writing in run use the same one.
struct Request {
    Options options;
    PositionArg position;
    std::string output;
};

// The run ends with the status given; none: it goes on with request.
std::optional<int> parse_args(int argc, char** argv, Request& request) {
    if (const auto status = parse_command_line(command, argc, argv, request.options)) {
        return status;
    }
    const Options& o = request.options;
    const auto& operands = o.operands;
    if (operands.size() > 1) {
        return usage_error(command,
                           "unexpected operand '" + operands[1] + "'; only one POS is taken");
    }
    // POS may be left out; request.position then keeps its default, which the help gives as @1.
    if (!operands.empty() && !parse_position(operands[0], request.position)) {
        return usage_error(command, position_refusal(operands[0]));
    }
    // Each plane holds W/4 bytes a row, so 320 gives 80, and a width such as 321 has no whole
    // number of bytes.
    if (o.form == Form::planar && o.width % 4 != 0) {
        return usage_error(command, "a planar frame's width must be a multiple of 4, not " +
                                        std::to_string(o.width));
    }
    // A name from -o wins whatever the form. Otherwise PNG has its own default, and linear and
    // planar share the raw one.
    request.output = !o.output.empty()     ? o.output
                     : o.form == Form::png ? frame_png_name
                                           : frame_raw_name;
    return refuse_inputs_as_outputs(command, o.dir, {request.output});
}

} // namespace

namespace {

int run(int argc, char** argv) {
    Request request;
    if (const auto status = parse_args(argc, argv, request)) {
        return *status;
    }
    const Options& options = request.options;

    // A failure is 1 here, and load_or_report has already been given the words to report it with.
    DataSet data;
    if (!load_or_report("bakeframe", options.dir, "no frame was drawn", data)) {
        return 1;
    }

    // The position can be resolved only now, because @1 and @2 stand for offset pairs in the data
    // set's header.
    const View view{options.width, options.height, resolve(data, request.position)};
    const Picture frame = frame_picture(data, view);
    // The planar form is a rearrangement of the finished frame, not a second rendering. By the
    // layout in the help, the pixel at u = 5 goes to plane 1, since 5 mod 4 = 1, as the second
    // byte of its row there.
    const Picture planar = planar_picture(frame);
    // Only the PNG carries colours; the raw forms are written without them.
    const Colours colours = scaled_palette(data.palette);
    const std::string& name = request.output;
    // The lambda refers to frame, planar, colours and options instead of copying them, so they
    // must outlive the commit_outputs call that uses it.
    const Output output{name, [&](std::FILE* fp, std::string& why) {
                            switch (options.form) {
                            case Form::png:
                                return write_png(fp, frame, &colours, why);
                            case Form::linear:
                                return write_raw(fp, frame, why);
                            case Form::planar:
                                return write_raw(fp, planar, why);
                            }
                            // The switch returns for each of the three forms. A form added to the
                            // enum without a case here would end as a failed write, with why left
                            // unset.
                            return false;
                        }};
    const bool to_stdout = descriptor_named(name) == 1;
    std::string error;
    // The frame is committed before the summary line is printed, so that line is never shown for a
    // frame that could not be written.
    if (!commit_outputs({output}, error)) {
        std::fprintf(stderr, "bakeframe: %s\n", error.c_str());
        return 1;
    }
    // The frame alone goes to standard output when it is the file.
    std::FILE* console = to_stdout ? stderr : stdout;
    // The casts match %lld, which needs exactly long long whatever integer type the position uses.
    std::fprintf(console, "%s: %u x %u frame at (%lld, %lld), %s\n",
                 name == "-" ? "standard output" : name.c_str(), view.width, view.height,
                 static_cast<long long>(view.at.x), static_cast<long long>(view.at.y),
                 form_name(options.form));
    // Standard output is checked only when the summary line went there. When it carried the frame,
    // commit_outputs has already answered for it.
    if (!to_stdout && !stdout_ok(error)) {
        std::fprintf(stderr, "bakeframe: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    start_program();
    return guarded_main("bakeframe", run, argc, argv);
}
