// bakescroll: judges a recorded scroll frame by frame against the frames of
// the path the renderer was asked to follow, and names what the motion does
// wrong: torn frames, dropped and held steps, backwards steps, pan-late.
#include "cli.hpp"
#include "dataset/dataset.hpp"
#include "report/scroll_json.hpp"
#include "report/scroll_page.hpp"
#include "report/scroll_text.hpp"
#include "scroll/motion.hpp"
#include "scroll/path.hpp"
#include "suite/steps.hpp"
#include "system/commit.hpp"
#include "system/process.hpp"
#include "video/recording.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace diagonal;

namespace {

// Status 1 says that the scroll was judged and is not smooth; 2 says that it could not be judged.
constexpr int trouble = 2;

// The path is parsed here only to refuse a malformed one as an option error. The parsed form is
// dropped and the text kept, because this function is given no Request to fill; parse_args parses
// the text again.
bool take_path(const std::string& value, Options& options, void*, std::string& error) {
    PathArg path;
    if (!parse_path(value, path, error)) {
        return false;
    }
    options.path = value;
    return true;
}

// --tap and --json set flags in Options. That only one of them may be given is not in the table;
// parse_args checks it.
const CommandLine command{
    "bakescroll",
    "RECORDING",
    {"Judges RECORDING, a renderer's scroll over the Diagonal data set in DIR (default: the "
     "current directory), frame by frame against the frames of PATH: which step each frame "
     "shows, or for a torn frame which rows show which step, and for the run whether every step "
     "is shown in order, at an even cadence. It names the motion's faults (tear, pan-late, "
     "dropped, held, backwards) and judges a frame that shows no step as bakediff judges a "
     "still.",
     "RECORDING is a video file of a lossless codec in an RGB or pal8 pixel format (ZMBV, FFV1, "
     "PNG, QTRLE, rawvideo, ...), or a folder of numbered frames: PNGs, or with -f linear or -f "
     "planar raw frame bytes of W x H, taken in name order."},
    {
        {'d', nullptr, "-d DIR", "[-d DIR]", "read the data set from DIR", take_dir},
        {'s', nullptr, "-s WxH", "[-s WxH]",
         "the view size (default 320x200; a frame 1 to 8 times it each way\nis the view scaled "
         "up)",
         take_size},
        {'f', nullptr, "-f FORM", "[-f png|linear|planar]",
         "a folder's frames: png (default), "
         "linear or planar",
         take_form},
        {'\0', "path", "--path PATH", "[--path PATH]",
         "X,Y+DX,DYxN: N steps from X,Y (or 1, 2, @1, @2) by DX,DY; or\n@FILE: one position a "
         "line (default: each frame's position\nfound by search)",
         take_path},
        {'\0', "tap", "--tap", "[--tap | --json]", "TAP version 13, one line a step", nullptr,
         &Options::tap},
        {'\0', "json", "--json", nullptr,
         "JSON (docs/schema/scroll-1.schema.json), with bakediff's verdict\nof each frame of no "
         "step",
         nullptr, &Options::json},
        {'o', nullptr, "-o DIR", "[-o DIR]",
         "write a timeline picture and a page of the frames that are not\nsound into DIR "
         "(made if missing)",
         take_output},
        help_row(),
        version_row(),
    },
    {"Exit status: 0 smooth (every step shown in order, none torn, an even cadence); 1 not; 2 "
     "trouble (usage, an unreadable recording or one of a lossy codec, the data set failing its "
     "checks)."},
    15,
    trouble,
};

// path is filled in only when --path was given. Whether it was is told by options.path being empty
// or not, which main asks before it uses this field.
struct Request {
    Options options;
    std::string recording;
    PathArg path;
};

// Returns the exit status when the run must end here, and nothing when request is filled in and
// the run goes on.
std::optional<int> parse_args(int argc, char** argv, Request& request) {
    if (const auto status = parse_command_line(command, argc, argv, request.options)) {
        return status;
    }
    const Options& o = request.options;
    if (o.operands.empty()) {
        return usage_error(command, "no RECORDING given");
    }
    if (o.operands.size() > 1) {
        return usage_error(command,
                           "unexpected operand '" + o.operands[1] + "'; only RECORDING is taken");
    }
    request.recording = o.operands[0];
    if (request.recording.empty()) {
        return usage_error(command, "RECORDING must not be empty");
    }
    if (o.tap && o.json) {
        return usage_error(command, "--tap and --json are one output each; give one");
    }
    std::string error;
    // The result is not looked at because take_path has already accepted this same text.
    if (!o.path.empty()) {
        parse_path(o.path, request.path, error);
    }
    if (!o.output.empty()) {
        // Here -o names a folder, so a name that stands for any descriptor is refused, not just
        // the one for standard output.
        if (descriptor_named(o.output) >= 0) {
            return usage_error(command, "-o names a folder, not '" + o.output + "'");
        }
        // The file of positions that --path @FILE names is an input as well, so writing the page
        // must not replace it.
        std::vector<std::string> inputs = {request.recording};
        if (!request.path.file.empty()) {
            inputs.push_back(request.path.file);
        }
        return refuse_inputs_as_outputs(
            command, o.dir, {o.output + "/" + timeline_name, o.output + "/" + scroll_page_name},
            inputs);
    }
    if (o.form == Form::planar && o.width % 4 != 0) {
        return usage_error(command, "a planar frame's width must be a multiple of 4, not " +
                                        std::to_string(o.width));
    }
    return std::nullopt;
}

// "frame 12 of 600" over itself, on a terminal only.
class Progress {
  public:
    // The test is on standard error, where the line is drawn. When that is redirected to a file or
    // a pipe, no carriage returns or erase codes end up in it.
    explicit Progress(std::uint64_t total) : on_(::isatty(STDERR_FILENO) == 1), total_(total) {}
    void frame(std::uint64_t n) {
        // Every tenth frame redraws the line: 10, 20, 30 and so on. A recording of nine frames
        // shows no progress at all.
        if (on_ && n % 10 == 0) {
            // The carriage return puts each text over the one before it. A total of 0 stands for
            // an unknown count and leaves out the "of N" part.
            std::fprintf(stderr, "\rbakescroll: frame %llu%s", static_cast<unsigned long long>(n),
                         total_ > 0 ? (" of " + std::to_string(total_)).c_str() : "");
            shown_ = true;
        }
    }
    void done() {
        // Without this test a short run would send the erase code to standard error even where no
        // line was drawn, or where there is no terminal.
        if (shown_) {
            std::fputs("\r\033[K", stderr);
        }
    }

  private:
    bool on_;
    std::uint64_t total_;
    bool shown_ = false;
};

} // namespace

// Everything that can fail without a frame comes first: options, standard output, data set, path,
// and opening the recording. Then each frame is read, judged and dropped in turn, so apart from
// the few kept for the page the frames are not held in memory together.
int main(int argc, char** argv) {
    start_program();
    Request request;
    if (const auto status = parse_args(argc, argv, request)) {
        return *status;
    }
    std::string error;
    if (!stdout_was_open(error)) {
        std::fprintf(stderr, "bakescroll: %s\n", error.c_str());
        return trouble;
    }
    DataSet data;
    const Options& o = request.options;
    if (!load_or_report("bakescroll", o.dir, "nothing was judged", data)) {
        return trouble;
    }
    std::vector<Position> steps; // none: found by search
    // The path is worked out after the data set is loaded because it may start at one of the
    // header's offset pairs. Without --path steps stays empty, and ScrollJudge is given it like
    // that.
    if (!o.path.empty() && !path_positions(data, request.path, steps, error)) {
        std::fprintf(stderr, "bakescroll: %s\n", error.c_str());
        return trouble;
    }
    // size_given goes along so that a size the user asked for can be told from the default of
    // 320x200.
    const RecordingRequest how{o.form, o.size_given, o.width, o.height};
    const auto recording = open_recording(request.recording, how, error);
    if (!recording) {
        std::fprintf(stderr, "bakescroll: %s\n", error.c_str());
        return trouble;
    }

    Progress progress(recording->expected_frames());
    // The judge needs the view's size, which is known only once the first frame has been read, so
    // it is made inside the loop.
    std::optional<ScrollJudge> judge;
    std::vector<KeptFrame> kept; // -o: the first frames that are not sound
    Shot shot;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // next returns false at the end of the recording and also on failure. Only error tells the two
    // apart, so it must be empty on entry, which holds because each earlier failure returned.
    while (recording->next(shot, error)) {
        if (!judge) {
            width = shot.width;
            height = shot.height;
            judge.emplace(data, width, height, steps);
        } else if (shot.width != width || shot.height != height) {
            // The progress line is erased first, or the message would be written over its remains.
            // A change of size ends the run, since the judge was made for one size.
            progress.done();
            std::fprintf(stderr, "bakescroll: %s: a frame of %u x %u after frames of %u x %u\n",
                         request.recording.c_str(), shot.width, shot.height, width, height);
            return trouble;
        }
        // last describes the frame just added, so it has to be read after add and before the next
        // one.
        judge->add(shot);
        const FrameVerdict& f = judge->last();
        // Lead-in frames are not sound either, but are no fault to show. The rest must be kept
        // now, because the next turn of the loop fills the same shot again.
        if (!o.output.empty() && kept.size() < max_kept_frames && !f.sound() &&
            f.kind != FrameKind::lead_in) {
            kept.push_back(keep_frame(data, shot, f.number));
        }
        progress.frame(f.number);
    }
    progress.done();
    if (!error.empty()) {
        std::fprintf(stderr, "bakescroll: %s\n", error.c_str());
        return trouble;
    }
    // No judge means that not one frame arrived. An empty recording is trouble rather than a
    // smooth scroll.
    if (!judge) {
        std::fprintf(stderr, "bakescroll: %s: no frames\n", request.recording.c_str());
        return trouble;
    }
    // finish comes after the last frame because cadence and missing steps can be judged only over
    // the whole run.
    const ScrollVerdict verdict = judge->finish();
    const ScrollHeading heading{request.recording, recording->describe(),
                                o.path.empty() ? "found by search" : path_text(data, request.path)};
    const std::string text = o.tap    ? scroll_tap(heading, verdict)
                             : o.json ? scroll_json(heading, verdict)
                                      : scroll_summary(heading, verdict);
    std::fputs(text.c_str(), stdout);
    if (!stdout_ok(error)) {
        std::fprintf(stderr, "bakescroll: %s\n", error.c_str());
        return trouble;
    }
    if (!o.output.empty()) {
        // The page shows the plain summary whatever went to standard output, so it is made anew
        // when text holds TAP or JSON.
        const std::string summary = o.tap || o.json ? scroll_summary(heading, verdict) : text;
        // The folder must be there before its files are committed, and a failure to make it skips
        // the commit and keeps its own message in error.
        if (!make_folder(o.output, error) ||
            !commit_outputs(scroll_page_outputs(o.output, data, heading, verdict, kept, summary),
                            error)) {
            std::fprintf(stderr, "bakescroll: %s\n", error.c_str());
            return trouble;
        }
    }
    return verdict.smooth() ? 0 : 1;
}
