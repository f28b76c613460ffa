// bakeframe run as a user runs it: frames checked pixel for pixel against the
// frame computed here from the file bytes, and every way a run can fail.
#include "frame_model.hpp"
#include "png_support.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;
using frame_model::Bytes;
using frame_model::Files;

namespace {

// Compared byte for byte, newline included: a usage error must print it right after its message,
// and the help text must begin with it.
const std::string usage =
    "Usage: bakeframe [-d DIR] [-s WxH] [-f png|linear|planar] [-o FILE] [POS]\n";

// One data set to bake. The tile list and the map list go to frame_model::bake as they stand; the
// test of the default set passes both empty instead.
struct DataCase {
    const char* what;
    std::vector<std::string> tiles, map;
    // In tiles, not pixels: 7 x 3 tiles of 16 pixels wrap at 112 x 48. Set both or neither,
    // because x_wrap alone decides whether the pair is written, and a y_wrap of 0 in the header
    // fails bakeframe's checks.
    int x_wrap = 0, y_wrap = 0; // patched into the header when not 0
};

// Other tests pick from this array by index, so a new set belongs at the end. Without patched
// wraps the first map repeats at 160 x 80 pixels and the second at 140 x 100.
const DataCase data_sets[] = {
    {"16 tiles, 10 x 5 map", {"16"}, {"10", "5"}},
    {"20 tiles, 7 x 5 map", {"20"}, {"7", "5"}},
    {"16 tiles, 10 x 5 map wrapping at 7 x 3", {"16"}, {"10", "5"}, 7, 3},
};

// Bakes first and patches afterwards, since the patch edits the header of the map file that bake
// has just written. Callers read the files back only after this, so that the model draws with the
// same wraps as the program.
void make(const DataCase& c, const fs::path& dir) {
    frame_model::bake(dir, c.tiles, c.map);
    if (c.x_wrap != 0) {
        // Offsets 26 and 28 are the x_wrap and y_wrap fields; the tests of a failing data set
        // break the same two.
        frame_model::patch_map_field(dir, 26, c.x_wrap);
        frame_model::patch_map_field(dir, 28, c.y_wrap);
    }
}

// Lets a file or captured output, read as a string, be compared with a frame in one EXPECT_EQ. The
// string's own length counts, so index 0 bytes do not end it early.
Bytes as_bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// The frame file of form holds exactly frame (W x H palette indices).
void expect_frame_file(const std::string& file, const std::string& form, const Bytes& frame,
                       std::uint32_t width, std::uint32_t height, const Files& files) {
    // A linear file has no header: it is the indices row by row, so its length is checked along
    // with its content.
    if (form == "linear") {
        EXPECT_EQ(as_bytes(file), frame);
        return;
    }
    if (form == "planar") {
        EXPECT_EQ(as_bytes(file), frame_model::planes(frame, width, height));
        return;
    }
    const png_support::Decoded d = png_support::decode_bytes(file);
    // A failed ASSERT leaves only this function, not the test that called it; the caller goes on
    // to its next run. It must come before the reads below, which mean nothing for a file that did
    // not decode.
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.colour_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(d.bit_depth, 8);
    EXPECT_EQ(d.width, width);
    EXPECT_EQ(d.height, height);
    // Asserted, not expected, because the loop below indexes all 256 entries.
    ASSERT_EQ(d.plte.size(), 256u);
    // The palette in the PNG is widened from the data set's components by rounding, not by the
    // shifting used for DOSBox's colours. ASSERT stops at the first wrong entry and names it,
    // where EXPECT could print up to 768 failures.
    for (int k = 0; k < 256; ++k) {
        ASSERT_EQ(d.plte[k].red, frame_model::by_rounding(files.component(k, 0))) << k;
        ASSERT_EQ(d.plte[k].green, frame_model::by_rounding(files.component(k, 1))) << k;
        ASSERT_EQ(d.plte[k].blue, frame_model::by_rounding(files.component(k, 2))) << k;
    }
    // The sBIT chunk tells a reader that only 6 bits of the 8 in a palette component are
    // significant, as they come from 6-bit values.
    ASSERT_TRUE(d.has_sbit);
    EXPECT_EQ(d.sbit.red, 6);
    EXPECT_EQ(d.sbit.green, 6);
    EXPECT_EQ(d.sbit.blue, 6);
    // Palette indices are compared, not colours, so a pixel drawn with the wrong one of two
    // equal-looking entries still fails.
    EXPECT_EQ(d.pixels, frame);
}

// Lists one level only: a subdirectory shows up as a single name and what it holds does not.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives the entries in no specified order; without the sort, comparing two
    // listings could fail at random.
    std::sort(names.begin(), names.end());
    return names;
}

// Must match the report line's own spelling, with a space after the comma: (109, 46).
std::string at_text(const frame_model::Point& p) {
    return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}

// "X,Y" or "@N" as the position the frame starts at, reduced.
frame_model::Point position_of(const Files& files, const std::string& pos) {
    frame_model::Point p;
    // Reads a single digit after the @, which is enough for @1 and @2. There is no check of the
    // text here, so callers pass well-formed positions only.
    if (pos[0] == '@') {
        p = frame_model::named_position(files, pos[1] - '0');
    } else {
        // Parsed as long long because the positions tested reach 10^12, far past 32 bits.
        const std::size_t comma = pos.find(',');
        p = {std::stoll(pos.substr(0, comma)), std::stoll(pos.substr(comma + 1))};
    }
    // The result must lie from 0 to the wrapped size less 1, also for negative input, where C++'s
    // % would keep the sign: -1,-1 on the 160 x 80 map becomes 159,79.
    return {frame_model::modulo(p.x, files.wrapped_width()),
            frame_model::modulo(p.y, files.wrapped_height())};
}

} // namespace

// Runs the full cross of sets, positions, sizes and forms. Planar drops out for two of the five
// widths, which leaves 13 runs a position and 3 x 7 x 13 = 273 in all.
TEST(BakeframeFrames, SmallDataSetsAtWrappingPositionsInEveryForm) {
    // Negative, far past both edges in each direction, just before the wrap,
    // and the header's two offset pairs (the second is not 0, 0 on each set).
    const std::vector<std::string> positions = {
        "0,0", "-1,-1", "-1000,37", "159,79", "1000000000000,-999999999999", "@1", "@2"};
    struct Size {
        std::uint32_t width, height;
    };
    // 1 x 1, a default view (no -s), one wider and taller than each map, and
    // one whose width is no multiple of 4 (not for planar).
    const Size sizes[] = {{1, 1}, {320, 200}, {500, 300}, {7, 9}, {8, 3}};
    for (const DataCase& data_case : data_sets) {
        SCOPED_TRACE(data_case.what);
        TempDir data;
        make(data_case, data.path());
        const Files files = frame_model::read_files(data.path());
        for (const std::string& pos : positions) {
            const frame_model::Point at = position_of(files, pos);
            for (const Size& size : sizes) {
                // The loop variable is a std::string so that == below compares text; with const
                // char* it would compare pointers.
                for (const std::string form : {"png", "linear", "planar"}) {
                    // bakeframe refuses such widths as a usage error, tested further down. Widths
                    // 1 and 7 are skipped; 320, 500 and 8 stay.
                    if (form == "planar" && size.width % 4 != 0) {
                        continue;
                    }
                    std::vector<std::string> args = {"-d", data.path().string(), "-f", form};
                    // The default size is left out of the arguments, so these runs also prove that
                    // the default is 320 x 200.
                    if (size.width != 320 || size.height != 200) {
                        args.insert(args.end(), {"-s", std::to_string(size.width) + "x" +
                                                           std::to_string(size.height)});
                    }
                    // In the same way, @1 is tested as the position taken when none is given. The
                    // negative positions go in without a "--" before them, so -1,-1 must be read
                    // as a position and not as an option.
                    if (pos != "@1") {
                        args.push_back(pos);
                    }
                    SCOPED_TRACE(describe("bakeframe", args));
                    // A new directory for each run: the listing below can then hold nothing but
                    // what this run wrote.
                    TempDir dir;
                    const auto run = run_program(BAKEFRAME, args, dir.path());
                    const std::string name =
                        form == "png" ? "Diagonal-frame.png" : "Diagonal-frame.raw";
                    // Ends the whole test on failure, since there would be no frame file to read
                    // below.
                    ASSERT_EQ(run.status, 0) << run.err;
                    EXPECT_EQ(run.err, "");
                    // The report gives the reduced position, not the one typed: -1,-1 on the first
                    // set is reported as (159, 79).
                    EXPECT_EQ(run.out, name + ": " + std::to_string(size.width) + " x " +
                                           std::to_string(size.height) + " frame at " +
                                           at_text(at) + ", " + form + "\n");
                    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
                    expect_frame_file(
                        read_bytes(dir / name), form,
                        frame_model::frame(files, at.x, at.y, size.width, size.height), size.width,
                        size.height, files);
                }
            }
        }
    }
}

// Here the data set is found without -d: the program runs inside its directory, and the frame is
// written beside the data files.
TEST(BakeframeFrames, DefaultDataSetAtItsNamedPositions) {
    TempDir dir;
    frame_model::bake(dir.path(), {}, {});
    const Files files = frame_model::read_files(dir.path());
    struct Case {
        std::vector<std::string> args;
        frame_model::Point at;
    };
    // A bare 1 or 2 means the same as @1 or @2. On the 4080-pixel map -16 reduces to 4080 - 16 =
    // 4064, and -10^18 to 4080 - 1120 = 2960.
    const Case cases[] = {
        {{}, {0, 0}},
        {{"@2"}, {336, 224}},
        {{"2"}, {336, 224}},
        {{"1"}, {0, 0}},
        {{"-s", "320x240", "@2"}, {336, 224}},
        {{"--", "-16,-16"}, {4064, 4064}},
        // The limits: 10^18 is 1120 past a multiple of the 4080-pixel map.
        {{"--", "-1000000000000000000,1000000000000000000"}, {2960, 1120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe("bakeframe", c.args));
        std::vector<std::string> args = {"-f", "linear"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = run_program(BAKEFRAME, args, dir.path());
        // Told by the number of arguments: only the case with -s has three. A new case with three
        // arguments must also ask for 320x240, or this needs another test.
        const std::uint32_t height = c.args.size() == 3 ? 240 : 200;
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "Diagonal-frame.raw: 320 x " + std::to_string(height) + " frame at " +
                               at_text(c.at) + ", linear\n");
        EXPECT_EQ(as_bytes(read_bytes(dir / "Diagonal-frame.raw")),
                  frame_model::frame(files, c.at.x, c.at.y, 320, height));
    }
}

TEST(BakeframeOutput, NamesAndStandardOutput) {
    TempDir data;
    // The third set, the one with patched wraps; the numbers below hold for it alone.
    make(data_sets[2], data.path());
    const Files files = frame_model::read_files(data.path());
    // At -3,-2 the 12 x 6 view crosses both wrap lines of the 112 x 48 map.
    const Bytes frame = frame_model::frame(files, -3, -2, 12, 6);
    struct Case {
        std::vector<std::string> args;
        std::string file; // where the frame goes; empty: standard output
        std::string form;
    };
    // The form comes from -f alone, never from the output's name: shot.bin holds a PNG and
    // sub/frame.png raw indices. Values are given both apart from their option and joined to it,
    // as in -fplanar and -o-.
    const Case cases[] = {
        {{}, "Diagonal-frame.png", "png"},
        {{"-f", "linear"}, "Diagonal-frame.raw", "linear"},
        {{"-fplanar"}, "Diagonal-frame.raw", "planar"},
        {{"-o", "shot.bin"}, "shot.bin", "png"},
        {{"-f", "linear", "-o", "sub/frame.png"}, "sub/frame.png", "linear"},
        {{"-o", "-"}, "", "png"},
        {{"-o-", "-f", "linear"}, "", "linear"},
        {{"-f", "planar", "-o", "-"}, "", "planar"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-d", data.path().string(), "-s", "12x6", "-3,-2"};
        // Added after the position, so options must also be accepted behind the operand.
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(describe("bakeframe", args));
        TempDir dir;
        // Made beforehand because bakeframe does not create missing directories for -o. It exists
        // in every case, which is why the listing for standard output is exactly "sub".
        fs::create_directory(dir / "sub");
        const auto run = run_program(BAKEFRAME, args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        // -3 and -2 reduce to 112 - 3 = 109 and 48 - 2 = 46. The view therefore has 3 columns
        // before the wrap line and 9 after it, and 2 rows before and 4 after.
        const std::string line = ": 12 x 6 frame at (109, 46), " + c.form + "\n";
        if (c.file.empty()) {
            // With the frame on standard output the report moves to standard error; in one stream
            // it would corrupt the frame's bytes.
            EXPECT_EQ(run.err, "standard output" + line);
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sub"});
            expect_frame_file(run.out, c.form, frame, 12, 6, files);
        } else {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out, c.file + line);
            expect_frame_file(read_bytes(dir / c.file), c.form, frame, 12, 6, files);
        }
    }
}

TEST(BakeframeUsage, ErrorsRefuseTheRunAndTouchNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The planar width is refused with -f before or after -s, so it cannot be judged while the
    // options are still being read. Well-formed numbers past the limit get the range message, even
    // one too long for 64 bits, while 1e19 is no position at all. 10^18 + 1 is the first value
    // refused; 10^18 itself is drawn in the test of the default set.
    const Case cases[] = {
        {{"-f", "planar", "-s", "6x4"}, "a planar frame's width must be a multiple of 4, not 6"},
        {{"-s", "322x2", "-fplanar"}, "a planar frame's width must be a multiple of 4, not 322"},
        {{"-s", "0x200"}, "size '0x200' is not WxH with each side from 1 to 4096"},
        {{"-s", "4097x1"}, "size '4097x1' is not WxH with each side from 1 to 4096"},
        {{"-s", "320x4097"}, "size '320x4097' is not WxH with each side from 1 to 4096"},
        {{"-s", "320"}, "size '320' is not WxH with each side from 1 to 4096"},
        {{"-s", "320x"}, "size '320x' is not WxH with each side from 1 to 4096"},
        {{"-s", "x200"}, "size 'x200' is not WxH with each side from 1 to 4096"},
        {{"-s", "+320x200"}, "size '+320x200' is not WxH with each side from 1 to 4096"},
        {{"-s", "320x-2"}, "size '320x-2' is not WxH with each side from 1 to 4096"},
        {{"-s", "320X200"}, "size '320X200' is not WxH with each side from 1 to 4096"},
        {{"-s", "320x200x1"}, "size '320x200x1' is not WxH with each side from 1 to 4096"},
        {{"-f", "jpeg"}, "form 'jpeg' is not png, linear or planar"},
        {{"-f", "PNG"}, "form 'PNG' is not png, linear or planar"},
        {{"3"}, "position '3' is not X,Y, @1 or @2"},
        {{"01"}, "position '01' is not X,Y, @1 or @2"},
        {{"1,"}, "position '1,' is not X,Y, @1 or @2"},
        {{",1"}, "position ',1' is not X,Y, @1 or @2"},
        {{"1,2,3"}, "position '1,2,3' is not X,Y, @1 or @2"},
        {{"1.5,2"}, "position '1.5,2' is not X,Y, @1 or @2"},
        {{"1, 2"}, "position '1, 2' is not X,Y, @1 or @2"},
        {{"@3"}, "position '@3' is not X,Y, @1 or @2"},
        {{"1000000000000000001,0"},
         "position '1000000000000000001,0' is out of range: X and Y are each from -10^18 to "
         "10^18"},
        {{"--", "0,-1000000000000000001"},
         "position '0,-1000000000000000001' is out of range: X and Y are each from -10^18 to "
         "10^18"},
        {{"+99999999999999999999999,0"},
         "position '+99999999999999999999999,0' is out of range: X and Y are each from -10^18 "
         "to 10^18"},
        {{"1e19,0"}, "position '1e19,0' is not X,Y, @1 or @2"},
        {{"@0"}, "position '@0' is not X,Y, @1 or @2"},
        {{"1,2", "3,4"}, "unexpected operand '3,4'; only one POS is taken"},
        {{"@1", "@2"}, "unexpected operand '@2'; only one POS is taken"},
        {{"-d", ""}, "the data-set directory must not be empty"},
        {{"-o", ""}, "the output name must not be empty"},
        {{"-d"}, "option -d needs a value"},
        {{"-x"}, "unknown option '-x'"},
        {{"--frame"}, "unknown option '--frame'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe("bakeframe", c.args));
        TempDir dir;
        // A sound data set lies in the run's directory, so the arguments are the only reason left
        // to refuse.
        frame_model::bake(dir.path(), {"16"}, {"10", "5"});
        // Old frames under both default names. The listing alone would not show one being
        // overwritten, so their content is compared too.
        write_bytes(dir / "Diagonal-frame.png", "previous");
        write_bytes(dir / "Diagonal-frame.raw", "previous");
        const auto before = names_in(dir.path());
        const auto run = run_program(BAKEFRAME, c.args, dir.path());
        // Status 2 marks a usage error; a bad data set or a failed write gives 1.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "bakeframe: " + c.message + "\n" + usage);
        EXPECT_EQ(names_in(dir.path()), before);
        EXPECT_EQ(read_bytes(dir / "Diagonal-frame.png"), "previous");
        EXPECT_EQ(read_bytes(dir / "Diagonal-frame.raw"), "previous");
    }
}

TEST(BakeframeUsage, HelpAndVersion) {
    TempDir dir;
    for (const std::string arg : {"-h", "--help"}) {
        // The unknown option after it must go unreported: help is given as soon as it is met.
        const auto run = run_program(BAKEFRAME, {arg, "-x"}, dir.path());
        EXPECT_EQ(run.status, 0);
        // rfind from position 0 can match only at the very start, so this tests for a prefix and
        // lets the rest of the help text change freely.
        EXPECT_EQ(run.out.rfind(usage, 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    const auto run = run_program(BAKEFRAME, {"--version"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("bakeframe (Diagonal) ") + DIAGONAL_VERSION + "\n");
    // The directory held no data set either, so help and version must work without one.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(BakeframeChecks, DataSetFailingItsChecksDrawsNoFrame) {
    using Edit = std::function<void(const fs::path&)>;
    // Makes an edit that runs later, after this call has returned; hence the capture by copy, as
    // references to at and value would dangle.
    const auto field = [](std::size_t at, int value) {
        return [=](const fs::path& d) { frame_model::patch_map_field(d, at, value); };
    };
    struct Case {
        const char* what;
        Edit edit;
        bool elsewhere; // the data set is read with -d from another directory
        // One line a fault, each ending in a newline, without the program's prefix. A leading "D"
        // stands for the directory given with -d, whose name is known only once it is made.
        std::string faults;
    };
    // The map is 10 x 5 tiles, so 11 and 6 are the first values too large and 0 the first too
    // small. With both wraps wrong both must be reported: the checks do not stop at the first
    // fault.
    const Case cases[] = {
        {"x_wrap above the width", field(26, 11), false,
         "Diagonal.MAP: x_wrap 11 is not 1 to the width 10\n"},
        {"y_wrap 0", field(28, 0), false, "Diagonal.MAP: y_wrap 0 is not 1 to the height 5\n"},
        {"both wraps out of range",
         [](const fs::path& d) {
             frame_model::patch_map_field(d, 26, 0);
             frame_model::patch_map_field(d, 28, 6);
         },
         true,
         "D/Diagonal.MAP: x_wrap 0 is not 1 to the width 10\n"
         "D/Diagonal.MAP: y_wrap 6 is not 1 to the height 5\n"},
        {"no palette", [](const fs::path& d) { fs::remove(d / "Diagonal.PAL"); }, true,
         "D/Diagonal.PAL: cannot open: No such file or directory\n"},
        {"no tile set", [](const fs::path& d) { fs::remove(d / "DIAGONAL.TIL"); }, false,
         "DIAGONAL.TIL: cannot open: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir, data;
        frame_model::bake(data.path(), {"16"}, {"10", "5"});
        c.edit(data.path());
        write_bytes(dir / "Diagonal-frame.png", "previous");
        // Where the program runs, and so where a frame would land. Without -d that is the data
        // set's own directory.
        const fs::path where = c.elsewhere ? dir.path() : data.path();
        std::vector<std::string> args;
        std::string faults = c.faults;
        if (c.elsewhere) {
            args = {"-d", data.path().string()};
            // Searched on from after each replacement: the path may hold "D/".
            for (std::size_t at = 0; (at = faults.find("D/", at)) != std::string::npos;
                 at += data.path().string().size()) {
                // Replaces the "D" alone and keeps the slash, so D/Diagonal.MAP becomes the
                // directory's path followed by /Diagonal.MAP.
                faults.replace(at, 1, data.path().string());
            }
        } else {
            write_bytes(data / "Diagonal-frame.png", "previous");
        }
        const auto run = run_program(BAKEFRAME, args, where);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        std::string expected;
        // Puts the program's prefix before each line. The newline is copied with its line; text
        // after the last newline would be dropped, so a case's faults must end in one.
        for (std::size_t from = 0, end; (end = faults.find('\n', from)) != std::string::npos;
             from = end + 1) {
            expected += "bakeframe: " + faults.substr(from, end + 1 - from);
        }
        EXPECT_EQ(run.err,
                  expected + "bakeframe: the data set fails its checks; no frame was drawn\n");
        EXPECT_EQ(read_bytes(where / "Diagonal-frame.png"), "previous");
        EXPECT_FALSE(fs::exists(where / "Diagonal-frame.raw"));
    }
}

TEST(BakeframeOutput, FailedWriteLeavesNoFrameAndThePreviousOneWhole) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<void(const fs::path&)> setup;
        long size_limit;
        std::string err;
        std::string kept; // the file that must still hold "previous"
    };
    // The first two cases fail when the file is created, the others part way through writing: a
    // raw frame of 320 x 200 is 64000 bytes against a limit of 1000. The old frame has to survive
    // that, so the new one cannot be written straight over it.
    const Case cases[] = {
        {"directory in the frame's place",
         {},
         [](const fs::path& d) { fs::create_directory(d / "Diagonal-frame.png"); },
         -1,
         "bakeframe: Diagonal-frame.png: cannot create: Is a directory\n",
         ""},
        {"no such directory for -o",
         {"-o", "none/frame.png"},
         {},
         -1,
         "bakeframe: none/frame.png: cannot create: No such file or directory\n",
         ""},
        {"file-size limit inside a raw frame",
         {"-f", "linear"},
         [](const fs::path& d) { write_bytes(d / "Diagonal-frame.raw", "previous"); },
         1000,
         "bakeframe: Diagonal-frame.raw: cannot write: File too large\n",
         "Diagonal-frame.raw"},
        {"file-size limit inside a PNG frame",
         {"-s", "640x400"},
         [](const fs::path& d) { write_bytes(d / "Diagonal-frame.png", "previous"); },
         1000,
         "bakeframe: Diagonal-frame.png: cannot write: File too large\n",
         "Diagonal-frame.png"},
        {"file-size limit inside a large PNG frame, deflated in pieces",
         {"-s", "2048x2048"},
         [](const fs::path& d) { write_bytes(d / "Diagonal-frame.png", "previous"); },
         2000,
         "bakeframe: Diagonal-frame.png: cannot write: File too large\n",
         "Diagonal-frame.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        frame_model::bake(dir.path(), {"16"}, {"10", "5"});
        // Calling an empty std::function throws, and the case of the missing directory has no
        // setup.
        if (c.setup) {
            c.setup(dir.path());
        }
        // Taken after the setup, so that the old frame or the directory in its place counts as
        // already there.
        const auto before = names_in(dir.path());
        RunOptions options;
        options.file_size_limit = c.size_limit;
        const auto run = run_program(BAKEFRAME, c.args, dir.path(), options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(names_in(dir.path()), before); // no temporary file left
        if (!c.kept.empty()) {
            EXPECT_EQ(read_bytes(dir / c.kept), "previous");
        }
    }
}

TEST(BakeframeOutput, StandardOutputThatCannotTakeTheFrame) {
    // As a shell sets it up: the frame or the line goes to a full device or a
    // closed descriptor. The frame written to a file is whole all the same.
    struct Case {
        const char* redirect;
        std::string err;
        bool file_written;
    };
    // In the last case the frame goes to its file and only the report line is lost; the run must
    // still fail with status 1.
    const Case cases[] = {
        {"-o - >/dev/full", "bakeframe: standard output: cannot write: No space left on device\n",
         false},
        {"-o - >&-", "bakeframe: standard output: cannot write: Bad file descriptor\n", false},
        {">/dev/full", "bakeframe: standard output: cannot write: No space left on device\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirect);
        TempDir dir;
        frame_model::bake(dir.path(), {"16"}, {"10", "5"});
        const Files files = frame_model::read_files(dir.path());
        // The program's path is passed as $0 and quoted, so spaces in it do no harm. Because of
        // exec the program replaces the shell, and the status and messages seen here are its own.
        const auto run = run_program(
            "/bin/sh", {"-c", std::string("exec \"$0\" -f linear ") + c.redirect, BAKEFRAME},
            dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        if (c.file_written) {
            EXPECT_EQ(as_bytes(read_bytes(dir / "Diagonal-frame.raw")),
                      frame_model::frame(files, 0, 0, 320, 200));
        } else {
            EXPECT_FALSE(fs::exists(dir / "Diagonal-frame.raw"));
        }
    }
}
