/*
 * Checks the tile baker at two levels: its functions called directly, then the built program run
 * in a temporary directory and judged by exit status, console text and the bytes of DIAGONAL.TIL.
 * The expected bytes are worked out here from the hand-typed face, through role_at and
 * expected_tile_set, without calling copy_pattern or transform, so a mistake in those cannot
 * appear on both sides of a comparison. The program tests take a fresh directory for each run, so
 * no result depends on an earlier one.
 */
#include "run_program.hpp"
#include "tiles.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// The face every tile shows, row y = 0 to 15, columns x = 0 to 15 left to right:
// role 0 is the tile's own colour, 1 its lower neighbour's, 2 its upper one's.
const char* const face[16] = {
    "1111100000000000", "1100000000000000", "1000001110000000", "1000110001100000",
    "1001000000020000", "0010011011002000", "0010012012002000", "0100000000000200",
    "0100000000000200", "0100120001200200", "0010121111202000", "0010022222002002",
    "0001000000020002", "0000220002200002", "0000002220000022", "0000000000022222",
};

// Row comes first, as in pattern[y][x]. Taking '0' away turns the digit into a number that can
// index a colour table; x and y must lie in 0 to 15.
int role_at(int x, int y) {
    return face[y][x] - '0';
}

// What a renderer expects record k of an n-tile set to hold: pixel (x, y) at
// byte 64 * (x mod 4) + 4 * y + x div 4, painted by its role in the face.
std::string expected_tile_set(int n) {
    std::string file;
    for (int k = 0; k < n; ++k) {
        // Adding n before taking 1 keeps the dividend from going negative: k = 0 of n = 16 gives
        // 15 % 16 = 15, where (0 - 1) % 16 would be -1. With n = 1 all three colours are 0.
        const BYTE colour_of_role[3] = {static_cast<BYTE>(k), static_cast<BYTE>((k + n - 1) % n),
                                        static_cast<BYTE>((k + 1) % n)};
        std::string record(256, '\0');
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                // Pixel (5, 2) lands at 64 * 1 + 4 * 2 + 1 = 73. The 256 pixels map one to one
                // onto the 256 bytes, so none of the initial zeros survives.
                record[64 * (x % 4) + 4 * y + x / 4] =
                    static_cast<char>(colour_of_role[role_at(x, y)]);
            }
        }
        file += record;
    }
    return file;
}

// Here n is the count after clamping, so an argument of 300 is expected to print 256. A zero or
// negative n skips the loop but still shows in the width line.
std::string expected_console(const std::vector<std::string>& args, int n) {
    std::string out = args.empty() ? "" : "Width = " + std::to_string(n) + "\n";
    for (int i = 0; i < n; ++i) {
        out += "Square " + std::to_string(i) + "\r";
    }
    // The blanks reach past the ten characters of "Square 255", which the carriage return leaves
    // standing on a terminal.
    return out + "All done!     \n";
}

// Plain char may be signed; as BYTE, colours from 128 up compare as the positive numbers they are.
std::vector<BYTE> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

} // namespace

TEST(Pattern, HoldsTheFaceWithItsRoleCounts) {
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(pattern[y][x], role_at(x, y)) << "pixel (" << x << ", " << y << ")";
        }
    }
    int count[3] = {0, 0, 0};
    for (const auto& row : pattern) {
        for (const BYTE role : row) {
            // A fatal check, because role indexes count on the next line.
            ASSERT_LT(role, 3);
            ++count[role];
        }
    }
    // The three counts add up to 256, one role for each pixel.
    EXPECT_EQ(count[0], 180);
    EXPECT_EQ(count[1], 39);
    EXPECT_EQ(count[2], 37);
}

// The colours go in as lower, own, upper, which is not the order of the role numbers: role 0 takes
// the middle argument. Row 0 of the face starts with role 1 and ends with role 0, hence 10 and 20.
TEST(CopyPattern, PaintsEachRoleWithItsColour) {
    BITMAP b{};
    copy_pattern(b, pattern, 10, 20, 30); // l, m, h
    EXPECT_EQ(b[0][0], 10);
    EXPECT_EQ(b[0][15], 20);
    EXPECT_EQ(b[15][15], 30);
    EXPECT_EQ(b[4][11], 30);
    EXPECT_EQ(b[2][6], 10);
}

TEST(CopyPattern, EqualColoursGiveAUniformTile) {
    BITMAP b;
    // The filler differs from the colour painted, so a skipped pixel would show.
    std::memset(b, 0xAB, sizeof b);
    copy_pattern(b, pattern, 7, 7, 7);
    for (const auto& row : b) {
        for (const BYTE pixel : row) {
            ASSERT_EQ(pixel, 7);
        }
    }
}

TEST(CopyPattern, RepaintingLeavesNoTraceOfTheFirstColours) {
    BITMAP first{};
    BITMAP fresh{};
    copy_pattern(first, pattern, 1, 2, 3);
    copy_pattern(first, pattern, 4, 5, 6);
    copy_pattern(fresh, pattern, 4, 5, 6);
    EXPECT_EQ(std::memcmp(first, fresh, sizeof first), 0);
}

TEST(CopyPattern, UnknownRoleLeavesThePixelAlone) {
    BITMAP roles{};
    // Role 9 is outside 0 to 2, so this pixel must keep the 0x55 filler, while its neighbour of
    // role 0 takes the middle colour, 2.
    roles[3][7] = 9;
    BITMAP b;
    std::memset(b, 0x55, sizeof b);
    copy_pattern(b, roles, 1, 2, 3);
    EXPECT_EQ(b[3][7], 0x55);
    EXPECT_EQ(b[3][6], 2);
}

TEST(Transform, StoresEachPixelAtItsPlanarOffset) {
    BITMAP b;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The values run from 0 to 255 without repeats, so each byte of the record tells which
            // pixel it came from.
            b[y][x] = static_cast<BYTE>(16 * y + x);
        }
    }
    BITMAP c;
    transform(b, c);
    const BYTE* record = &c[0][0];
    struct Probe {
        int byte, x, y;
    };
    const Probe probes[] = {{0, 0, 0},    {1, 4, 0},  {3, 12, 0},  {4, 0, 1},
                            {63, 12, 15}, {64, 1, 0}, {128, 2, 0}, {255, 15, 15}};
    for (const auto& p : probes) {
        EXPECT_EQ(record[p.byte], 16 * p.y + p.x) << "record byte " << p.byte;
    }
    // The offset formula run backwards for the whole record: k = 70 gives plane 1, row 1, column 4
    // * 2 + 1 = 9, so the value is 25.
    for (int k = 0; k < 256; ++k) {
        const int p = k / 64;
        const int y = (k % 64) / 4;
        const int x = 4 * (k % 4) + p;
        ASSERT_EQ(record[k], 16 * y + x) << "record byte " << k;
    }
}

TEST(Transform, ColumnNumbersGroupIntoPlanes) {
    BITMAP b;
    for (auto& row : b) {
        for (int x = 0; x < 16; ++x) {
            row[x] = static_cast<BYTE>(x);
        }
    }
    BITMAP c;
    transform(b, c);
    const BYTE* record = &c[0][0];
    for (int k = 0; k < 256; ++k) {
        ASSERT_EQ(record[k], k / 64 + 4 * (k % 4)) << "record byte " << k;
    }
}

// In a set of one, a tile is its own neighbour on both sides; 256 is the largest count tile_count
// returns.
TEST(TileColours, NeighboursWrapAtBothEnds) {
    EXPECT_EQ(lower_neighbour(0, 16), 15);
    EXPECT_EQ(upper_neighbour(15, 16), 0);
    EXPECT_EQ(lower_neighbour(5, 16), 4);
    EXPECT_EQ(upper_neighbour(5, 16), 6);
    EXPECT_EQ(lower_neighbour(0, 1), 0);
    EXPECT_EQ(upper_neighbour(0, 1), 0);
    EXPECT_EQ(lower_neighbour(0, 256), 255);
    EXPECT_EQ(upper_neighbour(255, 256), 0);
}

// Leading blanks and trailing text are accepted, text without a number counts as 0, and the result
// is held within -32768 to 256.
TEST(TileCount, ReadsDecimalAndSaturates) {
    struct Case {
        const char* arg;
        std::int16_t count;
    };
    const Case cases[] = {
        {"16", 16},
        {"0", 0},
        {"-5", -5},
        {"256", 256},
        {"300", 256},
        {"12abc", 12},
        {" +7", 7},
        {"\t9", 9},
        {"abc", 0},
        {"", 0},
        {"99999", 256},
        {"-99999", -32768},
        {"32767", 256},
        {"-32768", -32768},
        {"-32769", -32768},
        {"99999999999999999999", 256},
        {"-99999999999999999999", -32768},
        // 65536 + 16 would wrap to 16 in a 16-bit conversion.
        {"65552", 256},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tile_count(c.arg), c.count) << '"' << c.arg << '"';
    }
}

TEST(TilebakeProgram, WritesTheTileSetForEachCount) {
    struct Case {
        std::vector<std::string> args;
        int tiles;
    };
    const Case cases[] = {
        {{}, 256},        {{"0"}, 0},
        {{"1"}, 1},       {{"2"}, 2},
        {{"16"}, 16},     {{"256"}, 256},
        {{"300"}, 256},   {{"-5"}, -5},
        {{"12abc"}, 12},  {{" +7"}, 7},
        {{"99999"}, 256}, {{"-99999"}, -32768},
        {{"abc"}, 0},     {{"3", "ignored"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe("tilebake", c.args));
        TempDir dir;
        const auto run = run_program(TILEBAKE, c.args, dir.path());
        // A negative count is printed as it is but bakes no tiles, so the file must exist and be
        // empty.
        const int made = c.tiles < 0 ? 0 : c.tiles;
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, expected_console(c.args, c.tiles));
        EXPECT_EQ(run.err, "");
        ASSERT_TRUE(fs::is_regular_file(dir / "DIAGONAL.TIL"));
        EXPECT_EQ(read_bytes(dir / "DIAGONAL.TIL"), expected_tile_set(made));
    }
}

TEST(TilebakeProgram, SixteenTilesMatchTheWorkedExample) {
    TempDir dir;
    ASSERT_EQ(run_program(TILEBAKE, {"16"}, dir.path()).status, 0);
    const auto file = bytes_of(read_bytes(dir / "DIAGONAL.TIL"));
    // The iterators below reach up to byte 1536, so a short file has to stop the test here.
    ASSERT_EQ(file.size(), 4096u);
    const std::vector<BYTE> tile5_head(file.begin() + 5 * 256, file.begin() + 5 * 256 + 8);
    const std::vector<BYTE> tile5_tail(file.begin() + 6 * 256 - 4, file.begin() + 6 * 256);
    // Columns 0, 4, 8 and 12 of row 0 have roles 1, 1, 0, 0, giving 4, 4, 5, 5; the same columns
    // of row 1 have roles 1, 0, 0, 0.
    EXPECT_EQ(tile5_head, (std::vector<BYTE>{4, 4, 5, 5, 4, 5, 5, 5}));
    // The last four bytes are plane 3 of row 15: columns 3, 7, 11 and 15, with roles 0, 0, 2, 2.
    EXPECT_EQ(tile5_tail, (std::vector<BYTE>{5, 5, 6, 6}));
    EXPECT_EQ(file[0], 15);             // tile 0, pixel (0, 0): role 1 wraps to 15
    EXPECT_EQ(file[15 * 256 + 255], 0); // tile 15, pixel (15, 15): role 2 wraps to 0
}

TEST(TilebakeProgram, TruncatesAnOlderLargerFile) {
    TempDir dir;
    write_bytes(dir / "DIAGONAL.TIL", std::string(100000, 'x'));
    // Two tiles take 512 bytes, so any of the old 100000 left behind would make the comparison
    // fail.
    ASSERT_EQ(run_program(TILEBAKE, {"2"}, dir.path()).status, 0);
    EXPECT_EQ(read_bytes(dir / "DIAGONAL.TIL"), expected_tile_set(2));
}

TEST(TilebakeProgram, SizeLimitThatFitsTheFileIsNoFailure) {
    TempDir dir;
    // Sixteen records of 256 bytes come to exactly 4096, so the limit is reached but not passed.
    const auto run = run_program(TILEBAKE, {"16"}, dir.path(), {4096});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_bytes(dir / "DIAGONAL.TIL"), expected_tile_set(16));
}
