// bakescroll run as a user runs it, on recordings made here with FFmpeg from
// bakeframe's frames: each frame of a scroll as an RGB PNG in the data set's
// colours as DOSBox widens them, (v << 2) | (v >> 4), then encoded as DOSBox
// records mode X (ZMBV, 16-bit colour, every pixel doubled) or otherwise.
// The summaries are checked against the literal ones in bakescroll/
// (BAKESCROLL_WRITE_GOLDEN=1 writes them anew). Skipped without ffmpeg.
#include "frame_model.hpp"
#include "png_support.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;
using frame_model::Bytes;

namespace {

constexpr std::uint32_t width = 320, height = 240;

std::string find_ffmpeg() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const fs::path p = fs::path(dir) / "ffmpeg";
        if (!dir.empty() && ::access(p.c_str(), X_OK) == 0) {
            return p.string();
        }
    }
    return "";
}

// How the frames become a recording.
enum class Encoding {
    zmbv_565, // DOSBox's mode X capture: ZMBV, rgb565le, 640 x 480
    // The same, doubled here, so that a frame "X,Y/R+/X2,Y2" may be torn
    // between the two scan lines of view row R: the first's to its top one.
    zmbv_565_lines,
    ffv1,   // FFV1 in 8-bit RGB at the view's size
    folder, // the PNGs themselves, a folder of numbered frames
    lossy,  // MPEG-4 part 2: never judged
};

// A frame of the recording: "X,Y" the frame there; "X,Y/R/X2,Y2" rows 0 to
// R - 1 of the first, the rest of the second (a tear); "blank" every pixel
// index 0 (a cleared screen: lead-in or lead-out); "X,Y/R-S/X2,Y2" rows 0 to
// R - 1 of the first, rows R to S - 1 where the beam met the drawing (screen
// planes 0 and 1 of the first, 2 and 3 of the second, as a renderer that draws
// mode X a plane at a time leaves them), the rest of the second; "unrotated:X,Y" the frame of
// a renderer that picks the tile record's plane by the screen plane.
struct Case {
    const char* golden;
    std::string path;
    std::vector<std::string> frames;
    int status;
    Encoding encoding = Encoding::zmbv_565;
    bool meeting_entries = false; // entry 2 made to meet entry 1 in 16-bit colour
};

class Bakescroll : public ::testing::Test {
  protected:
    void SetUp() override {
        ffmpeg_ = find_ffmpeg();
        if (ffmpeg_.empty()) {
            GTEST_SKIP() << "ffmpeg is not installed (Debian: ffmpeg)";
        }
    }

    // The data set, made once a kind.
    const fs::path& data(bool meeting) {
        auto& made = sets_[meeting];
        if (!made) {
            made = std::make_unique<TempDir>();
            frame_model::bake(made->path(), {}, {});
            if (meeting) {
                // Entry 1 is (2, 3, 5): (3, 3, 5) widens to another 8-bit
                // colour but cuts to the same 5-6-5 one.
                std::string pal = read_bytes(made->path() / "Diagonal.PAL");
                pal[6] = 3;
                pal[7] = 3;
                pal[8] = 5;
                write_bytes(made->path() / "Diagonal.PAL", pal);
            }
        }
        return made->path();
    }

    // The frame bakeframe writes at pos, cached.
    const Bytes& frame_at(const fs::path& set, const std::string& pos) {
        const std::string key = set.string() + " " + pos;
        auto found = frames_.find(key);
        if (found != frames_.end()) {
            return found->second;
        }
        TempDir dir;
        const auto run = run_program(
            BAKEFRAME, {"-d", set.string(), "-s", "320x240", "-f", "linear", "-o", "f.raw", pos},
            dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string bytes = read_bytes(dir / "f.raw");
        return frames_[key] = Bytes(bytes.begin(), bytes.end());
    }

    Bytes frame_of(const fs::path& set, const std::string& recipe) {
        if (recipe == "blank") {
            return Bytes(std::size_t{width} * height, 0);
        }
        if (recipe.rfind("unrotated:", 0) == 0) {
            const std::string pos = recipe.substr(10);
            const std::size_t comma = pos.find(',');
            frame_model::Renderer r;
            r.plane_unrotated = true;
            return frame_model::frame(frame_model::read_files(set),
                                      std::stoll(pos.substr(0, comma)),
                                      std::stoll(pos.substr(comma + 1)), width, height, r);
        }
        const std::size_t slash = recipe.find('/');
        if (slash == std::string::npos) {
            return frame_at(set, recipe);
        }
        const std::size_t slash2 = recipe.find('/', slash + 1);
        const std::string rows_text = recipe.substr(slash + 1, slash2 - slash - 1);
        const std::size_t dash = rows_text.find('-');
        const std::size_t rows = std::stoul(rows_text.substr(0, dash));
        const std::size_t below_from =
            dash == std::string::npos ? rows : std::stoul(rows_text.substr(dash + 1));
        Bytes torn = frame_at(set, recipe.substr(0, slash));
        const Bytes& below = frame_at(set, recipe.substr(slash2 + 1));
        for (std::size_t i = rows * width; i < below.size(); ++i) {
            if (i >= below_from * width || i % width % 4 >= 2) {
                torn[i] = below[i];
            }
        }
        return torn;
    }

    // The recording's name inside dir.
    std::string record(const Case& c, const fs::path& dir) {
        const fs::path set = data(c.meeting_entries);
        const frame_model::Files files = frame_model::read_files(set);
        fs::create_directory(dir / "frames");
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%04zu.png", i + 1);
            // RGB: FFmpeg cuts RGB24 to 16 bits exactly, but not a palette.
            const auto rgb_of = [&](const std::string& recipe) {
                return frame_model::colours(files, frame_of(set, recipe), frame_model::by_shifting);
            };
            if (c.encoding != Encoding::zmbv_565_lines) {
                write_bytes(dir / "frames" / name,
                            png_support::colour_png(rgb_of(c.frames[i]), width, height));
                continue;
            }
            const std::string& recipe = c.frames[i];
            const std::size_t plus = recipe.find("+/");
            const std::size_t slash = recipe.find('/');
            const Bytes top =
                rgb_of(recipe.substr(0, plus == std::string::npos ? recipe.size() : slash));
            const Bytes bottom = plus == std::string::npos ? top : rgb_of(recipe.substr(plus + 2));
            const std::size_t torn_at = plus == std::string::npos
                                            ? 2 * height
                                            : 2 * std::stoul(recipe.substr(slash + 1)) + 1;
            Bytes doubled;
            for (std::size_t line = 0; line < 2 * height; ++line) {
                const Bytes& from = line < torn_at ? top : bottom;
                for (std::size_t u = 0; u < 2 * width; ++u) {
                    const std::size_t at = (line / 2 * width + u / 2) * 3;
                    doubled.insert(doubled.end(), from.begin() + at, from.begin() + at + 3);
                }
            }
            write_bytes(dir / "frames" / name,
                        png_support::colour_png(doubled, 2 * width, 2 * height));
        }
        if (c.encoding == Encoding::folder) {
            return "frames";
        }
        std::vector<std::string> args = {"-nostdin", "-loglevel", "error",          "-framerate",
                                         "60",       "-i",        "frames/%04d.png"};
        std::string name;
        switch (c.encoding) {
        case Encoding::zmbv_565:
            // Converted through RGB24, without dithering, and doubled.
            args.insert(args.end(), {"-vf", "scale=640:480:flags=neighbor,format=rgb24",
                                     "-sws_flags", "neighbor+bitexact", "-sws_dither", "none",
                                     "-pix_fmt", "rgb565le", "-c:v", "zmbv"});
            name = "rec.avi";
            break;
        case Encoding::zmbv_565_lines:
            args.insert(args.end(),
                        {"-vf", "format=rgb24", "-sws_flags", "neighbor+bitexact", "-sws_dither",
                         "none", "-pix_fmt", "rgb565le", "-c:v", "zmbv"});
            name = "rec.avi";
            break;
        case Encoding::ffv1:
            args.insert(args.end(), {"-c:v", "ffv1", "-pix_fmt", "bgr0"});
            name = "rec.mkv";
            break;
        case Encoding::lossy:
            args.insert(args.end(), {"-c:v", "mpeg4"});
            name = "rec.mp4";
            break;
        case Encoding::folder:
            break;
        }
        args.push_back(name);
        const auto run = run_program(ffmpeg_, args, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        return name;
    }

    std::string ffmpeg_;
    std::map<bool, std::unique_ptr<TempDir>> sets_;
    std::map<std::string, Bytes> frames_;
};

void expect_golden(const std::string& name, const std::string& out) {
    const fs::path golden = fs::path(FIXTURES) / (name + ".txt");
    if (std::getenv("BAKESCROLL_WRITE_GOLDEN") != nullptr) {
        write_bytes(golden, out);
    }
    EXPECT_EQ(out, read_bytes(golden));
}

// Steps from @2 = (336, 224) one pixel right a step: the fine scroll passes
// through all four planes and the start address moves at 340.
const std::string eight = "336,224+1,0x8";
const std::vector<std::string> eight_frames = {"336,224", "337,224", "338,224", "339,224",
                                               "340,224", "341,224", "342,224", "343,224"};

const Case scrolls[] = {
    {"sound", eight, eight_frames, 0},
    {"sound-ffv1", "2+1,1x4", {"336,224", "337,225", "338,226", "339,227"}, 0, Encoding::ffv1},
    {"sound-folder", "2+0,-2x3", {"336,224", "336,222", "336,220"}, 0, Encoding::folder},
    {"lead-in-out",
     eight,
     {"blank", "blank", "336,224", "337,224", "338,224", "339,224", "340,224", "341,224", "342,224",
      "343,224", "blank"},
     0},
    {"held-even",
     "2+1,0x4",
     {"336,224", "336,224", "337,224", "337,224", "338,224", "338,224", "339,224", "339,224"},
     0},
    {"torn",
     eight,
     {"336,224", "337,224", "338,224", "339,224", "340,224/120/339,224", "340,224", "341,224",
      "342,224", "343,224"},
     1},
    // Bands of no step where the beam met the drawing: between two steps, at
    // the top of a frame whose other rows are one step (torn), at the bottom
    // of one, 16 rows at the top (torn) and 17 (too many: a still).
    {"torn-band",
     "336,224+4,1x8",
     {"336,224", "340,225", "344,226/100-106/340,225", "344,226", "348,227/0-16/344,226", "348,227",
      "352,228/0-17/348,227", "352,228", "356,229/232-240/352,228", "356,229", "360,230",
      "364,231"},
     1},
    // Torn between the two scan lines of a view row, as DOSBox records a
    // tear that falls there: at the view's first row (the rest one step) and
    // lower down.
    {"torn-scan-line",
     "336,224+4,1x4",
     {"336,224", "340,225/0+/336,224", "340,225", "344,226/60+/340,225", "344,226", "348,227"},
     1,
     Encoding::zmbv_565_lines},
    {"dropped-held",
     eight,
     {"336,224", "337,224", "337,224", "338,224", "340,224", "341,224", "342,224", "342,224",
      "342,224", "343,224"},
     1},
    // Pel panning a frame late: step k's start address with step k - 1's
    // pel panning, at (X_k - X_k mod 4 + X_(k-1) mod 4, Y).
    {"pan-late",
     eight,
     {"336,224", "336,224", "337,224", "338,224", "343,224", "340,224", "341,224", "342,224",
      "343,224"},
     1},
    // The start address a frame late: at 340 the view goes back to 336.
    {"pan-late-address",
     eight,
     {"336,224", "337,224", "338,224", "339,224", "336,224", "341,224", "342,224", "343,224"},
     1},
    {"backwards",
     eight,
     {"336,224", "337,224", "338,224", "339,224", "338,224", "340,224", "341,224", "342,224",
      "343,224"},
     1},
    {"plane-unrotated",
     "2+1,0x5",
     {"336,224", "unrotated:337,224", "unrotated:338,224", "unrotated:339,224", "340,224"},
     1},
    // Wrong from the first frame on: no lead-in, the mistake named from step 0.
    {"plane-unrotated-first",
     "337,224+1,0x4",
     {"blank", "unrotated:337,224", "unrotated:338,224", "unrotated:339,224", "340,224"},
     1},
    {"meeting-entries", eight, eight_frames, 0, Encoding::zmbv_565, true},
    // A file of positions (written by the test: a CRLF line, no final newline).
    {"path-file", "@steps.txt", {"336,224", "337,224", "336,224", "1000,5"}, 1, Encoding::folder},
    // Without a path: each frame's position found by search, and the motion.
    {"search-sound", "", eight_frames, 0},
    {"search-dropped-held",
     "",
     {"336,224", "337,224", "337,224", "338,224", "340,224", "341,224", "342,224", "342,224",
      "342,224", "343,224"},
     1},
};

class Scrolls : public Bakescroll, public ::testing::WithParamInterface<Case> {};

// Each recording a test of its own: FFmpeg's encoding is most of the time.
TEST_P(Scrolls, Summary) {
    const Case& c = GetParam();
    TempDir dir;
    const std::string rec = record(c, dir.path());
    write_bytes(dir / "steps.txt", "2\n337,224\r\n338,224\n1000,5");
    std::vector<std::string> args = {"-d", data(c.meeting_entries).string(), "-s", "320x240"};
    if (!c.path.empty()) {
        args.insert(args.end(), {"--path", c.path});
    }
    args.push_back(rec);
    const auto run = run_program(BAKESCROLL, args, dir.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err, "");
    expect_golden(c.golden, run.out);
}

INSTANTIATE_TEST_SUITE_P(Recordings, Scrolls, ::testing::ValuesIn(scrolls),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.golden;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A lossy codec's frames differ from the renderer's by the codec's error:
// trouble, never a verdict.
TEST_F(Bakescroll, LossyCodecIsTrouble) {
    TempDir dir;
    const std::string rec = record({"", eight, eight_frames, 2, Encoding::lossy}, dir.path());
    const auto run =
        run_program(BAKESCROLL, {"-d", data(false).string(), "-s", "320x240", "--path", eight, rec},
                    dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "bakescroll: rec.mp4: mpeg4, yuv420p: not a lossless codec, so its frames "
                       "cannot be judged pixel by pixel\n");
}

// bakediff judges a frame taken from a 16-bit recording as DOSBox's colours,
// also where two entries meet.
TEST_F(Bakescroll, BakediffReadsSixteenBitColours) {
    for (const bool meeting : {false, true}) {
        SCOPED_TRACE(meeting ? "entries meeting" : "the default palette");
        TempDir dir;
        const Case c{"", "2+0,0x1", {"336,224"}, 0, Encoding::zmbv_565, meeting};
        const std::string rec = record(c, dir.path());
        const auto extract = run_program(
            ffmpeg_, {"-nostdin", "-loglevel", "error", "-i", rec, "-frames:v", "1", "shot.png"},
            dir.path());
        ASSERT_EQ(extract.status, 0) << extract.err;
        const auto run = run_program(
            BAKEDIFF, {"-d", data(meeting).string(), "-s", "320x240", "shot.png", "2"}, dir.path());
        EXPECT_EQ(run.status, 0) << run.out;
        expect_golden("bakediff-rgb565", run.out);
    }
}

} // namespace

namespace {

// -o: the timeline is one column a frame and as many rows as the view, the
// tear's first rows marked; the page shows the torn frame beside the step it
// should have been, and nothing is written for a sound frame.
TEST_F(Bakescroll, TimelineAndPage) {
    TempDir dir;
    const Case c{"",
                 eight,
                 {"blank", "336,224", "337,224", "338,224", "339,224", "340,224/120/339,224",
                  "340,224", "341,224", "342,224", "343,224"},
                 1,
                 Encoding::folder};
    const std::string rec = record(c, dir.path());
    const auto run = run_program(
        BAKESCROLL,
        {"-d", data(false).string(), "-s", "320x240", "--path", eight, "-o", "out", rec},
        dir.path());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "");
    const png_support::Decoded timeline = png_support::decode(dir / "out" / "timeline.png");
    ASSERT_TRUE(timeline.ok);
    EXPECT_EQ(timeline.width, 10u);
    EXPECT_EQ(timeline.height, 240u);
    // Frame 1 is the lead-in, frame 6 the torn one: red from view row 120.
    const auto rgb = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = timeline.rgb(x, y);
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(rgb(0, 0), (std::vector<int>{0x40, 0x40, 0x40}));
    EXPECT_EQ(rgb(5, 120), (std::vector<int>{0xE5, 0x39, 0x35}));
    EXPECT_NE(rgb(5, 119), rgb(5, 120));
    EXPECT_EQ(rgb(1, 0), rgb(1, 239));
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir / "out")) {
        files.push_back(e.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files,
              (std::vector<std::string>{"frame-000006-expected.png", "frame-000006-recorded.png",
                                        "index.html", "timeline.png"}));
    const std::string page = read_bytes(dir / "out" / "index.html");
    EXPECT_NE(page.find("frame 6: torn: rows 0-119 step 4 (340, 224), rows 120-239 step 3 "
                        "(339, 224) [tear]"),
              std::string::npos);
    const png_support::Decoded expected =
        png_support::decode(dir / "out" / "frame-000006-expected.png");
    ASSERT_TRUE(expected.ok);
    const Bytes& step4 = frame_at(data(false), "340,224");
    EXPECT_EQ(expected.pixels, step4);
}

} // namespace

namespace {

// --tap: a line a step, the faulty ones not ok with what is wrong: a tear
// and a held step; bands of no step where the beam met the drawing.
TEST_F(Bakescroll, Tap) {
    const Case cases[] = {
        {"torn-held.tap",
         eight,
         {"336,224", "337,224", "337,224", "338,224", "340,224/120/339,224", "340,224", "341,224",
          "342,224", "343,224"},
         1,
         Encoding::folder},
        {"torn-band.tap",
         "336,224+4,1x4",
         {"336,224", "340,225/0-5/336,224", "340,225", "344,226/100-106/340,225", "344,226",
          "348,227"},
         1,
         Encoding::folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        TempDir dir;
        const std::string rec = record(c, dir.path());
        const auto run = run_program(
            BAKESCROLL,
            {"-d", data(false).string(), "-s", "320x240", "--path", c.path, "--tap", rec},
            dir.path());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err, "");
        expect_golden(c.golden, run.out);
    }
}

// Trouble before any verdict: the message, the usage line for a usage error,
// status 2 and nothing on standard output. Needs no ffmpeg.
TEST(BakescrollTrouble, MessagesAndStatus) {
    TempDir set;
    frame_model::bake(set.path(), {}, {});
    const std::string usage = "Usage: bakescroll [-d DIR] [-s WxH] [-f png|linear|planar] [--path "
                              "PATH] [--tap | --json] [-o DIR] RECORDING\n";
    struct Trouble {
        std::vector<std::string> args;
        std::string err;
    };
    const Trouble cases[] = {
        {{}, "bakescroll: no RECORDING given\n" + usage},
        {{"a", "b"}, "bakescroll: unexpected operand 'b'; only RECORDING is taken\n" + usage},
        {{"--path", "1,2+3", "rec"},
         "bakescroll: path '1,2+3' is not X,Y+DX,DYxN or @FILE\n" + usage},
        {{"--path", "1,2+3,4x0", "rec"},
         "bakescroll: path '1,2+3,4x0': N must be 1 to 216000\n" + usage},
        {{"--tap", "--json", "rec"},
         "bakescroll: --tap and --json are one output each; give one\n" + usage},
        {{"missing"}, "bakescroll: missing: No such file or directory\n"},
        {{"--path", "@steps.txt", "rec"},
         "bakescroll: steps.txt: line 2: 'here' is not X,Y, @1 or @2\n"},
        {{"-s", "320x240", "-f", "linear", "--path", "2+1,0x2", "rec"},
         "bakescroll: rec/2.raw: 64000 bytes, not 320 x 240 = 76800 (give the view size with "
         "-s)\n"},
        {{"--path", "2+1,0x2", "pngs"},
         "bakescroll: pngs: a frame of 320 x 200 after frames of 320 x 240\n"},
        {{"empty"}, "bakescroll: empty: a folder without frames\n"},
    };
    for (const Trouble& t : cases) {
        SCOPED_TRACE(describe("bakescroll", t.args));
        TempDir dir;
        fs::create_directory(dir / "rec");
        fs::create_directory(dir / "empty");
        write_bytes(dir / "rec" / "1.raw", std::string(320 * 240, '\0'));
        write_bytes(dir / "rec" / "2.raw", std::string(320 * 200, '\0'));
        write_bytes(dir / "steps.txt", "336,224\nhere\n");
        fs::create_directory(dir / "pngs");
        write_bytes(dir / "pngs" / "1.png",
                    png_support::indexed_png(Bytes(320 * 240, 0), 320, 240));
        write_bytes(dir / "pngs" / "2.png",
                    png_support::indexed_png(Bytes(320 * 200, 0), 320, 200));
        std::vector<std::string> args = {"-d", set.path().string()};
        args.insert(args.end(), t.args.begin(), t.args.end());
        const auto run = run_program(BAKESCROLL, args, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, t.err);
    }
}

} // namespace
