// bakediff: compares a renderer's frame of a Diagonal data set with the frame
// it must show, says where they differ and names the renderer's mistake.
#include "build_info.hpp"
#include "cli.hpp"
#include "dataset/dataset.hpp"
#include "frame/faults.hpp"
#include "judge/colour.hpp"
#include "judge/compare.hpp"
#include "judge/judge.hpp"
#include "report/json.hpp"
#include "report/text.hpp"
#include "shot/shot.hpp"
#include "system/commit.hpp"
#include "system/process.hpp"
#include "write/png.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace diagonal;

namespace {

// Status 1 already means that the frames differ, so usage errors, unreadable input and unwritable
// output need a number of their own. The command table takes it as its last entry, and run returns
// it on each path that ends before a verdict is delivered.
constexpr int trouble = 2;

// An empty name is refused because an empty options.palette is how parse_args and run see that -p
// was not given. The dump itself is read later, in read_dac_dump.
bool take_palette(const std::string& value, Options& options, void*, std::string& error) {
    if (value.empty()) {
        error = "the palette dump's name must not be empty";
        return false;
    }
    options.palette = value;
    return true;
}

// A row with a take function hands it the option's value. -v and --json have a null one and name
// the Options flag to set instead.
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
     "SHOT is a PNG, compared by the colour each pixel shows, with the palette scaled by "
     "rounding, shifting, times 4 or truncating, whichever the shot uses (a grey PNG: its "
     "level at 8 bits is the index), or with -f linear or -f planar raw frame bytes of exactly "
     "W x H. - reads standard input."},
    {
        {'d', nullptr, "-d DIR", "[-d DIR]", "read the data set from DIR", take_dir},
        {'s', nullptr, "-s WxH", "[-s WxH]",
         "the view size (default 320x200; a PNG's is its own); a PNG\nwhose sides are 1 to 8 "
         "times it is the view scaled up",
         take_size},
        {'f', nullptr, "-f FORM", "[-f png|linear|planar]", "png (default), linear or planar",
         take_form},
        {'p', nullptr, "-p DAC", "[-p DAC]",
         "also compare a 768-byte dump of the DAC with the palette", take_palette},
        {'o', nullptr, "-o DIFF", "[-o DIFF]",
         std::string("the diff picture's name (default ") + diff_picture_name + ")", take_output},
        {'v', nullptr, "-v", "[-v]",
         "the breakdown of the differing pixels even when a mistake is\nnamed", nullptr,
         &Options::verbose},
        {'\0', "json", "--json", nullptr,
         "write the verdict as one JSON document instead of the\nreport", nullptr, &Options::json},
        help_row(),
        version_row(),
    },
    {"Exit status: 0 identical; 1 different; 2 trouble (usage, an unreadable or malformed shot, "
     "the data set failing its checks, an unwritable output)."},
    13,
    trouble,
};

struct Request {
    Options options;
    std::string shot;
    PositionArg position;
};

// The run ends with the status given; none: it goes on with request.
std::optional<int> parse_args(int argc, char** argv, Request& request) {
    // The test asks whether a status is there, not what it is: a status of 0 ends the run too.
    if (const auto status = parse_command_line(command, argc, argv, request.options)) {
        return status;
    }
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
    // Without a second operand request.position keeps its default. It is not yet a map position,
    // since @1 and @2 need the data set's header; run resolves it after loading.
    if (operands.size() == 2 && !parse_position(operands[1], request.position)) {
        return usage_error(command, position_refusal(operands[1]));
    }
    // Planar memory spreads each row over four planes of W/4 bytes: 320 pixels make 80 bytes in
    // each plane, while 322 would leave two pixels over.
    if (o.form == Form::planar && o.width % 4 != 0) {
        return usage_error(command, "a planar frame's width must be a multiple of 4, not " +
                                        std::to_string(o.width));
    }
    // The default name is filled in before the checks, so that they judge the file that would
    // really be written. run works the name out by the same rule, and the two must stay alike.
    const std::string output = o.output.empty() ? diff_picture_name : o.output;
    if (descriptor_named(output) == 1) {
        return usage_error(command,
                           "the diff picture cannot go to standard output, which holds the report");
    }
    // The palette dump is listed only when there is one. The data set's folder is no entry here
    // because it goes to the check by itself, as o.dir.
    std::vector<std::string> inputs = {request.shot};
    if (!o.palette.empty()) {
        inputs.push_back(o.palette);
    }
    return refuse_inputs_as_outputs(command, o.dir, {output}, inputs);
}

// The dump of -p, exactly the DAC's 768 bytes.
bool read_dac_dump(const std::string& path, Bytes& dump, std::string& error) {
    if (!read_file(path, dac_dump_bytes, dump, error)) {
        return false;
    }
    // A short dump is refused as well as a long one, so what check_palette gets is a whole
    // palette.
    if (dump.size() != dac_dump_bytes) {
        // Only one byte past the 768 is read: a longer file's size is its own.
        struct stat st {};
        // A dump of 768 bytes or fewer was read whole, so its own count is right: 700 bytes are
        // reported as 700. For a longer one stat is asked, and a file of 1000 bytes is reported as
        // 1000. Where stat fails or gives no size above 768, as for a pipe, the message says just
        // "more than 768".
        const std::string size =
            dump.size() <= dac_dump_bytes ? std::to_string(dump.size())
            : ::stat(path.c_str(), &st) == 0 && st.st_size > off_t{dac_dump_bytes}
                ? std::to_string(st.st_size)
                : "more than 768";
        error = path + ": " + size +
                " bytes, not the 768 of a DAC dump (256 entries of three 6-bit components)";
        return false;
    }
    return true;
}

} // namespace

namespace {

// The steps run from cheap to dear: command line, standard output, the diff picture's place, the
// data set, the shot, and then the comparison. Each failure returns at once, so later steps may
// rely on what the earlier ones filled in.
int run(int argc, char** argv) {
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

    const Options& o = request.options;
    // With --json, trouble past the command line is the document's too.
    const auto fail = [&](const std::string& message) {
        // The message goes to standard error in both forms of report; the JSON document comes in
        // addition to it. The status is returned so that a caller can end with "return
        // fail(error)".
        std::fprintf(stderr, "bakediff: %s\n", message.c_str());
        if (o.json) {
            std::fputs(verdict_json(request.shot, trouble_verdict(message)).c_str(), stdout);
        }
        return trouble;
    };
    // The diff picture's place is taken before any work: a name that cannot
    // be written is trouble at once, not after the comparison.
    const std::string name = o.output.empty() ? diff_picture_name : o.output;
    // The file is opened here, but write and commit_files are reached only when pixels differ. An
    // identical shot leaves it opened and nothing more.
    OutputFile diff_file;
    if (!diff_file.open(name, error)) {
        return fail(error);
    }
    DataSet data;
    // load_or_report gets the program's name and the closing words of its message, so it does its
    // own telling. Going through fail would say it twice on standard error, which is why only the
    // JSON document is written here.
    if (!load_or_report("bakediff", o.dir, "nothing was compared", data)) {
        if (o.json) {
            std::fputs(verdict_json(request.shot,
                                    trouble_verdict(o.dir + ": the data set fails its checks"))
                           .c_str(),
                       stdout);
        }
        return trouble;
    }
    Shot shot;
    Bytes dump;
    // The dump is read only after the shot was read, and only with -p, so error holds the message
    // of the first thing that failed.
    if (!read_shot(request.shot, o.form, o.size_given, o.width, o.height, shot, error) ||
        (!o.palette.empty() && !read_dac_dump(o.palette, dump, error))) {
        return fail(error);
    }
    // The view's size comes from the shot and not from the options, because a PNG brings its own
    // size.
    const View view{shot.width, shot.height, resolve(data, request.position)};
    Verdict verdict = judge(data, view, shot, {o.verbose});
    // check_palette is handed the verdict too, so it has to run before either form of report is
    // built from it.
    if (!o.palette.empty()) {
        check_palette(data, dump, verdict);
    }
    // The text report is out and checked before the diff picture is written, so it survives
    // trouble with the picture. The JSON has to wait, since it names the picture.
    if (!o.json) {
        std::fputs(report_text(request.shot, verdict).c_str(), stdout);
        if (!stdout_ok(error)) {
            std::fprintf(stderr, "bakediff: %s\n", error.c_str());
            return trouble;
        }
    }
    // The pixel count decides here, not the status: without a differing pixel the picture would
    // have nothing to mark.
    if (verdict.differing > 0) {
        const Picture picture = diff_picture(data, verdict);
        const Output output{name, [&picture](std::FILE* fp, std::string& why) {
                                // A diff picture is looked at once: fast
                                // compression, not the smallest file. Level
                                // 2 finds longer matches than 1 and so ends
                                // sooner, with a smaller file, on these.
                                return write_png(fp, picture, nullptr, why, 2);
                            }};
        // A failed write skips the commit, so a half-written picture is not put in place under its
        // name.
        if (!diff_file.write(output, error) || !commit_files({&diff_file}, error)) {
            return fail(error);
        }
        if (!o.json) {
            std::printf("diff picture: %s\n", name.c_str());
        }
    }
    if (o.json) {
        // One document, written once the diff picture is whole, that names it.
        std::fputs(verdict_json(request.shot, verdict, verdict.differing > 0 ? name : "").c_str(),
                   stdout);
    }
    // This covers what was printed since the last check: the line that names the diff picture, or
    // the whole JSON document.
    if (!stdout_ok(error)) {
        std::fprintf(stderr, "bakediff: %s\n", error.c_str());
        return trouble;
    }
    return verdict.status == Status::identical ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    start_program();
    return guarded_main("bakediff", run, argc, argv);
}
