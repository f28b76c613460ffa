/*
 * Runs the bakeview program on data sets baked into temporary directories and judges it from
 * outside, by its exit status, its two output streams and the files it leaves behind. The pictures
 * land in the working directory while the data comes from the DIR operand, or from the working
 * directory when there is none, so a test can draw two data sets into one place and see which set
 * survives. expect_pictures_show works out the expected pixels from the raw data files, and
 * any_picture and strays look for output that should not be there. Two tests call the library
 * directly instead, for component scaling and for palette diagnoses.
 */
#include "build_info.hpp"
#include "damaged_maps.hpp"
#include "dataset/dataset.hpp"
#include "frame/faults.hpp"
#include "frame/render.hpp"
#include "frame_model.hpp"
#include "png_support.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// The names come from the build, where they are set once for the programs,
// the tests and the manual pages.
const char* const picture_names[] = {diagonal::map_picture_name, diagonal::tiles_picture_name,
                                     diagonal::palette_picture_name};
// Everything bakeview writes: the pictures and the Tiled map and tileset.
const std::vector<std::string> output_names = {picture_names[0], picture_names[1], picture_names[2],
                                               diagonal::tmx_name, diagonal::tsx_name};

using frame_model::bake;
using png_support::decode;
using png_support::Decoded;

// Pixel (x, y) of tile t as the tile-set file stores it.
std::uint8_t tile_pixel(const std::string& tiles, int t, int x, int y) {
    // A tile is 256 bytes in four planes of 64: plane x % 4 holds every fourth column, four bytes
    // to a row. Pixel (6, 2) of tile 1 is thus at 256 + 128 + 8 + 1 = 393.
    return static_cast<std::uint8_t>(tiles[256 * t + 64 * (x % 4) + 4 * y + x / 4]);
}

// Derives the expected pictures from the raw files in data and compares them with those in dir,
// pixel by pixel. A failed ASSERT leaves this helper but not the test that called it, so the
// caller's later checks still run.
void expect_pictures_show(const fs::path& dir, const fs::path& data) {
    const std::string tiles = read_bytes(data / "DIAGONAL.TIL");
    const std::string map = read_bytes(data / "Diagonal.MAP");
    const std::string pal = read_bytes(data / "Diagonal.PAL");
    // The cast matters where char is signed: a width of 255 would otherwise read as -1. One byte
    // is taken for each side, which covers maps of up to 255 cells a side.
    const int width = static_cast<std::uint8_t>(map[12]);
    const int height = static_cast<std::uint8_t>(map[14]);
    const int count = static_cast<int>(tiles.size() / 256);

    // The three pictures share one palette, so its checks are made on each of them before the
    // pixels are compared.
    for (const char* name : picture_names) {
        SCOPED_TRACE(name);
        const Decoded d = decode(dir / name);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.colour_type, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(d.bit_depth, 8);
        ASSERT_EQ(d.plte.size(), 256u);
        for (int k = 0; k < 256; ++k) {
            const auto v = [&](int c) {
                // Scales 0 to 63 onto 0 to 255, and the added 31 rounds to the nearest: 32 gives
                // (8160 + 31) / 63 = 130, where plain division would give 129.
                return (static_cast<std::uint8_t>(pal[3 * k + c]) * 255 + 31) / 63;
            };
            ASSERT_EQ(d.plte[k].red, v(0)) << "entry " << k;
            ASSERT_EQ(d.plte[k].green, v(1)) << "entry " << k;
            ASSERT_EQ(d.plte[k].blue, v(2)) << "entry " << k;
        }
        // The sBIT chunk records that six bits of each stored 8-bit component are significant, so
        // a reader can get the 6-bit values back.
        ASSERT_TRUE(d.has_sbit);
        EXPECT_EQ(d.sbit.red, 6);
        EXPECT_EQ(d.sbit.green, 6);
        EXPECT_EQ(d.sbit.blue, 6);
    }

    const Decoded m = decode(dir / diagonal::map_picture_name);
    ASSERT_EQ(m.width, 16u * width);
    ASSERT_EQ(m.height, 16u * height);
    for (std::uint32_t y = 0; y < m.height; ++y) {
        for (std::uint32_t x = 0; x < m.width; ++x) {
            // Cells follow a 32-byte header, one byte each, row by row. In a map 7 cells wide,
            // pixel (20, 35) lies in column 1 of row 2, which is byte 32 + 14 + 1 = 47.
            const int cell = static_cast<std::uint8_t>(map[32 + (y / 16) * width + x / 16]);
            ASSERT_EQ(m.at(x, y), tile_pixel(tiles, cell, x % 16, y % 16)) << x << ", " << y;
        }
    }

    const Decoded t = decode(dir / diagonal::tiles_picture_name);
    // The sheet is as wide as its tiles need, up to 16 columns, and its rows are rounded up: 20
    // tiles make 16 columns and 2 rows, or 256 x 32 pixels.
    const int columns = count < 16 ? count : 16;
    ASSERT_EQ(t.width, 16u * columns);
    ASSERT_EQ(t.height, 16u * ((count + 15) / 16));
    for (std::uint32_t y = 0; y < t.height; ++y) {
        for (std::uint32_t x = 0; x < t.width; ++x) {
            // Multiplying by 16 is right for narrower sheets too, because a sheet of fewer than 16
            // tiles has a single row and y / 16 stays 0.
            const int tile = static_cast<int>((y / 16) * 16 + x / 16);
            // Places after the last tile hold colour 0. With 20 tiles these are places 20 to 31 of
            // the second row.
            const int expected = tile < count ? tile_pixel(tiles, tile, x % 16, y % 16) : 0;
            ASSERT_EQ(t.at(x, y), expected) << x << ", " << y;
        }
    }

    const Decoded p = decode(dir / diagonal::palette_picture_name);
    ASSERT_EQ(p.width, 256u);
    ASSERT_EQ(p.height, 256u);
    for (std::uint32_t y = 0; y < 256; ++y) {
        for (std::uint32_t x = 0; x < 256; ++x) {
            // The palette picture is a 16 x 16 grid of squares, 16 pixels a side, with the index
            // rising along each row: pixel (40, 17) shows entry 1 * 16 + 2 = 18.
            ASSERT_EQ(p.at(x, y), (y / 16) * 16 + x / 16) << x << ", " << y;
        }
    }
}

bool any_picture(const fs::path& dir) {
    for (const std::string& name : output_names) {
        // symlink_status looks at the link itself, so a dangling link counts as present where
        // plain exists would follow it and answer no.
        if (fs::exists(fs::symlink_status(dir / name))) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(BakeviewPictures, ShowEveryPixelOfSmallDataSets) {
    struct Case {
        std::vector<std::string> tiles, map;
    };
    // The tile counts sit around the sheet's row length of 16: a partly filled second row, a
    // single tile, exactly one full row, and 40 tiles with a map wider and taller than the sheet.
    const Case cases[] = {
        {{"20"}, {"7", "5"}},
        {{"1"}, {"1"}},
        {{"16"}, {"3", "1"}},
        {{"40"}, {"40", "25"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe("tilebake", c.tiles) + ", " + describe("gridbake", c.map));
        TempDir dir;
        bake(dir.path(), c.tiles, c.map);
        const auto run = run_program(BAKEVIEW, {}, dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        expect_pictures_show(dir.path(), dir.path());
    }
}

TEST(BakeviewPictures, DefaultDataSetFromAnotherDirectory) {
    TempDir data;
    bake(data.path(), {}, {});
    TempDir out;
    const auto run = run_program(BAKEVIEW, {data.path().string()}, out.path());
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string d = data.path().string() + "/";
    // The paths of the data files carry DIR as it was given, while the picture names stand bare
    // because they are made in the working directory. The map picture is 255 * 16 = 4080 pixels a
    // side.
    EXPECT_EQ(run.out, d + "DIAGONAL.TIL: 256 tiles\n" + d +
                           "Diagonal.MAP: \"Diagonal\", 255 x 255 cells (extent 65025), "
                           "offsets (0, 0) and (21, 14), wrap 255 x 255, magic 100\n" +
                           d + "Diagonal.PAL: 256 colours, 6-bit components (0 to 63)\n" +
                           diagonal::map_picture_name + ": 4080 x 4080 pixels\n" +
                           diagonal::tiles_picture_name + ": 256 x 256 pixels\n" +
                           diagonal::palette_picture_name + ": 256 x 256 pixels\n" +
                           diagonal::tmx_name + ": Tiled map of 255 x 255 cells\n" +
                           diagonal::tsx_name + ": Tiled tileset of the " +
                           diagonal::tiles_picture_name + " tiles\n");
    // Reading a data set from elsewhere must leave that directory without any of the output files.
    EXPECT_FALSE(any_picture(data.path()));
    expect_pictures_show(out.path(), data.path());
}

// The table of damaged data sets that the Tiled extension's and BAKEVGA's
// tests read too: bakeview prints each case's lines and draws nothing.
TEST(BakeviewChecks, DamagedDataSetsAreRefusedWithTheirFault) {
    const damaged_maps::Table table = damaged_maps::read_table(DAMAGED_MAPS);
    ASSERT_TRUE(table.error.empty()) << table.error;
    // An empty table would let the loop below pass without testing anything.
    ASSERT_FALSE(table.cases.empty());
    for (const auto& c : table.cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The sound set is baked first and then damaged in place, so the fault under test is the
        // one the table describes.
        bake(dir.path(), {table.tiles}, {table.width, table.height});
        ASSERT_EQ(damaged_maps::apply(c, dir.path()), "");
        std::string expected;
        // One damaged set can break several checks. The lines are compared as a whole, so their
        // order and number count too.
        for (const std::string& line : c.bakeview) {
            expected += "bakeview: " + line + "\n";
        }
        const auto run = run_program(BAKEVIEW, {}, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  expected + "bakeview: the data set fails its checks; no picture was drawn\n");
        EXPECT_FALSE(any_picture(dir.path()));
    }
}

TEST(BakeviewChecks, EveryFaultOfEveryFileIsListed) {
    // The directory is empty, so all three files are missing. A program that stopped at the first
    // one would print too few lines.
    TempDir dir;
    const auto run = run_program(BAKEVIEW, {}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "bakeview: DIAGONAL.TIL: cannot open: No such file or directory\n"
                       "bakeview: Diagonal.MAP: cannot open: No such file or directory\n"
                       "bakeview: Diagonal.PAL: cannot open: No such file or directory\n"
                       "bakeview: the data set fails its checks; no picture was drawn\n");
}

// Names in dir that are not the given ones: a temporary file left behind.
std::vector<std::string> strays(const fs::path& dir, const std::vector<std::string>& known) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            found.push_back(name);
        }
    }
    // Directory iteration has no set order; sorting lets callers compare the result with a fixed
    // list.
    std::sort(found.begin(), found.end());
    return found;
}

TEST(BakeviewPictures, FailedWriteKeepsThePreviousSet) {
    struct Case {
        const char* what;
        std::vector<std::string> tiles, map; // the second run's data set
        // The limit is in bytes. A 16 x 16 picture passes under 1200 even though its palette alone
        // takes 768.
        long size_limit;
        // What standard output holds after the palette line, and the whole of standard error.
        std::string out, err;
    };
    const Case cases[] = {
        {"file-size limit inside the first picture",
         {},
         {"40", "25"},
         2000,
         "",
         "bakeview: " + std::string(diagonal::map_picture_name) +
             ": cannot write: File too large\n"},
        // A 1 x 1 map's picture fits; the sheet of 256 tiles does not.
        {"file-size limit inside the second picture",
         {},
         {"1"},
         1200,
         std::string(diagonal::map_picture_name) + ": 16 x 16 pixels\n",
         "bakeview: " + std::string(diagonal::tiles_picture_name) +
             ": cannot write: File too large\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir first, second, dir;
        // The earlier set must differ from the second one, or the comparison with before could not
        // tell a kept file from a rewritten one.
        bake(first.path(), {"2"}, {"2"});
        ASSERT_EQ(run_program(BAKEVIEW, {first.path().string()}, dir.path()).status, 0);
        std::vector<std::string> before;
        for (const std::string& name : output_names) {
            before.push_back(read_bytes(dir / name));
        }
        bake(second.path(), c.tiles, c.map);
        const auto run =
            run_program(BAKEVIEW, {second.path().string()}, dir.path(), {c.size_limit});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        // Skips the lines about the data files and then the palette line itself, leaving the lines
        // printed for pictures. If the palette line is missing, find returns npos and substr
        // throws, which fails the test.
        const std::string report = run.out.substr(run.out.find("Diagonal.PAL: 256 colours"));
        EXPECT_EQ(report.substr(report.find('\n') + 1), c.out);
        for (std::size_t k = 0; k < before.size(); ++k) {
            // In the second case the map picture's line has been printed, yet the old map picture
            // must still be there: a printed line does not mean that the file has taken its place.
            // Comparing inside EXPECT_TRUE keeps binary contents out of the failure message.
            EXPECT_TRUE(read_bytes(dir / output_names[k]) == before[k]) << output_names[k];
        }
        EXPECT_EQ(strays(dir.path(), output_names), std::vector<std::string>{});
    }
}

TEST(BakeviewPictures, LinkInThePicturesPlaceIsReplacedNotWrittenThrough) {
    TempDir dir, elsewhere;
    bake(dir.path(), {"2"}, {"2"});
    // If bakeview opened the picture's name and wrote through the link, these bytes would be
    // overwritten.
    write_bytes(elsewhere / "precious", "keep me");
    fs::create_symlink(elsewhere / "precious", dir / diagonal::map_picture_name);
    // A link to a device is written through instead (tests/outputs_test.cpp);
    // a dangling one is replaced, and its target not made.
    fs::create_symlink(elsewhere / "absent", dir / diagonal::palette_picture_name);
    const auto run = run_program(BAKEVIEW, {}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_bytes(elsewhere / "precious"), "keep me");
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere / "absent")));
    // The status is taken without following links, so this proves that the link has gone and a
    // real file stands under the name.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / diagonal::map_picture_name)));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / diagonal::palette_picture_name)));
    expect_pictures_show(dir.path(), dir.path());
}

TEST(BakeviewPictures, DirectoryInThePicturesPlace) {
    TempDir dir;
    bake(dir.path(), {"2"}, {"2"});
    // A file cannot replace a directory, so this run must fail, name the picture concerned and
    // leave the directory standing.
    fs::create_directory(dir / diagonal::tiles_picture_name);
    const auto run = run_program(BAKEVIEW, {}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "bakeview: " + std::string(diagonal::tiles_picture_name) +
                           ": cannot create: Is a directory\n");
    EXPECT_TRUE(fs::is_directory(dir / diagonal::tiles_picture_name));
}

TEST(BakeviewUsage, OptionsAndOperands) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_start; // empty: nothing on standard error
    };
    // Wrong usage ends with 2 and a failed run with 1. After "--" the word -h is an operand, so it
    // is taken as DIR and the run fails on opening its files instead of printing the help.
    const Case cases[] = {
        {{"-h"}, 0, ""},
        {{"--help"}, 0, ""},
        {{"-x"}, 2, "bakeview: unknown option '-x'\nUsage: bakeview [-h] [--version] [DIR]\n"},
        {{"a", "b"},
         2,
         "bakeview: unexpected operand 'b'; only one DIR is taken\nUsage: bakeview [-h] "
         "[--version] [DIR]\n"},
        {{"--", "-h"}, 1, "bakeview: -h/DIAGONAL.TIL: cannot open"},
        {{""}, 2, "bakeview: DIR must not be empty\nUsage: bakeview [-h] [--version] [DIR]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe("bakeview", c.args));
        TempDir dir;
        const auto run = run_program(BAKEVIEW, c.args, dir.path());
        EXPECT_EQ(run.status, c.status);
        // Compares just the start, since the case with "--" goes on with system text and further
        // lines. An empty err_start matches anything here, which is why the branch below checks
        // standard error again.
        EXPECT_EQ(run.err.substr(0, c.err_start.size()), c.err_start);
        if (c.status == 0) {
            // rfind with position 0 can match only at the very start, so the usage line must come
            // first.
            EXPECT_EQ(run.out.rfind("Usage: bakeview [-h] [--version] [DIR]\n", 0), 0u);
            EXPECT_EQ(run.err, "");
        }
        EXPECT_FALSE(any_picture(dir.path()));
    }
}

TEST(ScaleComponent, RoundsSixBitsToEight) {
    // The values agree with the formula in expect_pictures_show: 1 gives (255 + 31) / 63 = 4 in
    // whole numbers, and 63 gives exactly 255.
    EXPECT_EQ(diagonal::scale_component(0), 0);
    EXPECT_EQ(diagonal::scale_component(1), 4);
    EXPECT_EQ(diagonal::scale_component(32), 130);
    EXPECT_EQ(diagonal::scale_component(63), 255);
}

// A palette dump is the 768 bytes a renderer loaded into the DAC; each
// palette fault is named by its own, built here from its definition.
TEST(PaletteDumps, NameThePaletteFaultWhoseDacTheyHold) {
    TempDir dir;
    frame_model::bake(dir.path(), {}, {});
    diagonal::DataSet data;
    std::vector<std::string> faults;
    ASSERT_TRUE(diagonal::load_dataset(dir.path().string(), data, faults));
    const std::vector<std::uint8_t>& pal = data.palette;
    using Make = std::function<std::uint8_t(std::size_t k, std::size_t c)>;
    struct Case {
        const char* what;
        Make component; // of entry k, component c
        std::vector<std::string> names;
    };
    const auto at = [&pal](std::size_t k, std::size_t c) { return pal[3 * k + c]; };
    // Each maker yields the dump a faulty load would leave. Loading from entry 1 moves the colours
    // up one place and starting one entry early moves them down, and both bear the same name. A
    // component of 20 scaled to 8 bits is 80; a DAC that keeps six bits holds 80 % 64 = 16, while
    // the renderer's own table holds 80, and either form must be recognised.
    const Case cases[] = {
        {"as loaded", at, {}},
        {"from entry 1",
         [&](std::size_t k, std::size_t c) { return k == 0 ? 0 : at(k - 1, c); },
         {"palette-off-by-one"}},
        {"one entry early",
         [&](std::size_t k, std::size_t c) { return k == 255 ? 0 : at(k + 1, c); },
         {"palette-off-by-one"}},
        {"blue, green, red", [&](std::size_t k, std::size_t c) { return at(k, 2 - c); }, {"bgr"}},
        {"8-bit in a 6-bit DAC",
         [&](std::size_t k, std::size_t c) { return static_cast<std::uint8_t>(4 * at(k, c) % 64); },
         {"dac-8-bit"}},
        {"the renderer's 8-bit table",
         [&](std::size_t k, std::size_t c) { return static_cast<std::uint8_t>(4 * at(k, c)); },
         {"dac-8-bit"}},
        {"one entry changed",
         [&](std::size_t k, std::size_t c) {
             // Flips the lowest bit of entry 7's red, the smallest possible difference from the
             // loaded palette. It matches none of the known faults, so no name may be given.
             return static_cast<std::uint8_t>(k == 7 && c == 0 ? at(k, c) ^ 1 : at(k, c));
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> dump;
        for (std::size_t k = 0; k < 256; ++k) {
            // Components go in the order red, green, blue, making 256 * 3 = 768 bytes, the length
            // a dump must have.
            for (std::size_t i = 0; i < 3; ++i) {
                dump.push_back(c.component(k, i));
            }
        }
        std::vector<std::string> names;
        for (const diagonal::FaultVariant& d : diagonal::palette_diagnoses(data, dump)) {
            names.push_back(d.fault->name);
        }
        // Comparing whole vectors also rules out extra diagnoses: a faulty dump must get exactly
        // one name, and a correct one none.
        EXPECT_EQ(names, c.names);
    }
    // A dump one byte short gets no diagnosis.
    EXPECT_TRUE(diagonal::palette_diagnoses(data, std::vector<std::uint8_t>(767, 0)).empty());
}

TEST(BakeviewReport, OneTileAndANameThatHoldsControlBytes) {
    TempDir dir;
    bake(dir.path(), {"1"}, {"1"});
    std::string map = read_bytes(dir / "Diagonal.MAP");
    // The replacement is exactly eight bytes, so the header fields after the name stay where they
    // are. The report must show control and high bytes as \x escapes, so that the name cannot
    // drive a terminal. The backslash is escaped as well, which keeps a name that spells out an
    // escape apart from one that holds the byte.
    map.replace(0, 8, "\x1b[2J\\a\"\x80");
    write_bytes(dir / "Diagonal.MAP", map);
    const auto run = run_program(BAKEVIEW, {}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find("Diagonal.PAL")),
              "DIAGONAL.TIL: 1 tile\n"
              "Diagonal.MAP: \"\\x1B[2J\\x5Ca\"\\x80\", 1 x 1 cells (extent 1), offsets (0, 0) and "
              "(0, 0), wrap 1 x 1, magic 100\n");
}

// A console that is closed, full or gone does not stop the pictures; one
// that cannot be written is reported, as tools that check their output do.
TEST(BakeviewConsole, ClosedFullOrGoneConsole) {
    struct Case {
        const char* what;
        RunOptions options;
        int status;
        std::string err;
    };
    // Builds the options for a run that starts with one standard descriptor closed.
    const auto closed = [](int fd) {
        RunOptions o;
        o.closed_descriptor = fd;
        return o;
    };
    RunOptions full;
    full.stdout_path = "/dev/full";
    RunOptions gone;
    gone.stdout_reader_gone = true;
    // A closed descriptor counts as a choice not to listen and the run succeeds, but output that
    // is attempted and lost gives status 1. With the reader gone, the program must outlive the
    // broken pipe to report it, not be ended by SIGPIPE.
    const Case cases[] = {
        {"standard input closed", closed(0), 0, ""},
        {"standard output closed", closed(1), 0, ""},
        {"standard error closed", closed(2), 0, ""},
        {"standard output on a full device", full, 1,
         "bakeview: standard output: cannot write: No space left on device\n"},
        {"standard output's reader gone", gone, 1,
         "bakeview: standard output: cannot write: Broken pipe\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        bake(dir.path(), {"20"}, {"7", "5"});
        const auto run = run_program(BAKEVIEW, {}, dir.path(), c.options);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        // The pictures must be whole even when the status is 1. This also guards the closed cases:
        // a newly opened file takes the lowest free descriptor, so a picture opened as 1 or 2
        // could receive console text.
        expect_pictures_show(dir.path(), dir.path());
        // The inputs live in the same directory and so count as strays; anything beyond these
        // three would be a leftover.
        EXPECT_EQ(strays(dir.path(), output_names),
                  (std::vector<std::string>{"DIAGONAL.TIL", "Diagonal.MAP", "Diagonal.PAL"}));
    }
}

// Stopped in the console write that follows the map picture, when the
// picture is whole in its temporary file: the signal ends bakeview by the
// same signal, no temporary file is left, and the previous set stays.
TEST(BakeviewSignals, EndingSignalMidRunKeepsThePreviousSet) {
    if (!can_see_blocked_system_calls()) {
        GTEST_SKIP() << "/proc/PID/syscall is not available to see where bakeview waits";
    }
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir first, second, dir, probe;
        bake(first.path(), {"2"}, {"2"});
        ASSERT_EQ(run_program(BAKEVIEW, {first.path().string()}, dir.path()).status, 0);
        std::vector<std::string> before;
        for (const std::string& name : output_names) {
            before.push_back(read_bytes(dir / name));
        }
        bake(second.path(), {"16"}, {"10", "5"});
        // A trial run in its own directory gives the text printed before the map picture's line.
        // It must use the same DIR operand as the real run, because that path is part of the text
        // and so of its length.
        const std::string out = run_program(BAKEVIEW, {second.path().string()}, probe.path()).out;
        const std::string report = out.substr(0, out.find(diagonal::map_picture_name));

        RunOptions options;
        options.signal_at_first_write = sig;
        // Leaves room for exactly the report on the data, so the next write, the map picture's
        // line, is the one that blocks.
        options.stdout_room = report.size();
        std::vector<std::string> at_stop;
        // Looks at the directory while bakeview is held in that write, before the signal can lead
        // to any cleaning up.
        options.when_stopped = [&] { at_stop = strays(dir.path(), output_names); };
        const auto run = run_program(BAKEVIEW, {second.path().string()}, dir.path(), options);
        // The end by a signal shows as 128 plus its number, so SIGTERM, which is 15, gives 143. An
        // ordinary exit with status 1 would fail here.
        EXPECT_EQ(run.status, 128 + sig);
        // The picture being written has no name yet (O_TMPFILE): nothing to
        // remove, nothing a signal, even SIGKILL, could leave.
        EXPECT_EQ(at_stop, std::vector<std::string>{});
        EXPECT_EQ(strays(dir.path(), output_names), std::vector<std::string>{});
        for (std::size_t k = 0; k < before.size(); ++k) {
            EXPECT_TRUE(read_bytes(dir / output_names[k]) == before[k]) << output_names[k];
        }
    }
}
