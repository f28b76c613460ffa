#include "mapfile.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

void put_word(std::string& s, int w) {
    s += static_cast<char>(w & 0xFF);
    s += static_cast<char>((w >> 8) & 0xFF);
}

// The map a renderer expects, built from the file layout alone.
std::string expected_map(int w, int h) {
    std::string file("Diagonal\0\x1a\xff\xff", 12);
    for (const int field : {w, h, w * h, 0, 0, 21 % w, (14 % h) * w, w, h, 100}) {
        put_word(file, field);
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int cell = x == 0 ? (y == 0 ? 0 : 1) : (x + y) % w;
            file += static_cast<char>(cell);
        }
    }
    return file;
}

std::string expected_console(std::size_t argc, int w, int h) {
    std::string out;
    if (argc >= 1) {
        out += "Width = " + std::to_string(w) + "\n";
    }
    if (argc >= 2) {
        out += "Height = " + std::to_string(h) + "\n";
    }
    for (int i = 0; i < h; ++i) {
        out += "Map row " + std::to_string(i) + "\r";
    }
    return out + "All done!    \n";
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char b : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

} // namespace

TEST(MapHeader, TenByFiveIsStoredLowByteFirst) {
    BYTE out[32];
    encode_header(make_header("Diagonal", 10, 5), out);
    const std::string bytes(reinterpret_cast<const char*>(out), sizeof out);
    EXPECT_EQ(hex(bytes.substr(0, 12)), "44 69 61 67 6F 6E 61 6C 00 1A FF FF");
    EXPECT_EQ(hex(bytes.substr(12)), "0A 00 05 00 32 00 00 00 00 00 01 00 28 00 0A 00 05 00 64 00");
}

TEST(MapHeader, ShortNameKeepsFillBytesUpToByteEight) {
    BYTE out[32];
    encode_header(make_header("Dia", 1, 1), out);
    const std::string bytes(reinterpret_cast<const char*>(out), 12);
    EXPECT_EQ(hex(bytes), "44 69 61 00 FF FF FF FF 00 1A FF FF");
}

TEST(MapHeader, LargestMapExtentNeedsAllSixteenBits) {
    const MAPHEADER mh = make_header("Diagonal", 255, 255);
    EXPECT_EQ(mh.extent, 65025);
    EXPECT_EQ(mh.off_x2, 21);
    EXPECT_EQ(mh.off_y2, 14 * 255);
}

TEST(MapRows, StripesStartOneLaterEachRowWithColumnZeroMarked) {
    ROW r;
    const std::vector<std::vector<int>> ten = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 0},
        {1, 3, 4, 5, 6, 7, 8, 9, 0, 1},
    };
    for (int i = 0; i < 3; ++i) {
        fill_row(r, static_cast<std::int16_t>(i), 10);
        EXPECT_EQ(std::vector<int>(r, r + 10), ten[static_cast<std::size_t>(i)]) << "row " << i;
    }
    fill_row(r, 5, 5);
    EXPECT_EQ(std::vector<int>(r, r + 5), (std::vector<int>{1, 1, 2, 3, 4}));
    fill_row(r, 7, 1);
    EXPECT_EQ(r[0], 1); // the mark stays 1 even where every other cell would be 0
}

TEST(SideLength, ReadsDecimalAndSaturates) {
    struct Case {
        const char* arg;
        std::int16_t side;
    };
    const Case cases[] = {
        {"10", 10},
        {"255", 255},
        {"300", 255},
        {"0", 0},
        {"-3", -3},
        {"abc", 0},
        {"12abc", 12},
        {" +4", 4},
        {"99999", 255},
        {"-99999", -32768},
        {"65546", 255}, // would wrap to 10 in a 16-bit conversion
        {"99999999999999999999", 255},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(side_length(c.arg), c.side) << '"' << c.arg << '"';
    }
}

TEST(GridbakeProgram, WritesTheMapForEachSize) {
    struct Case {
        std::vector<std::string> args;
        int width, height;
        std::size_t bytes;
    };
    const Case cases[] = {
        {{}, 255, 255, 32 + 255 * 255},
        {{"10"}, 10, 10, 132},
        {{"10", "5"}, 10, 5, 82},
        {{"5", "10"}, 5, 10, 82},
        {{"3", "1"}, 3, 1, 35},
        {{"300", "2"}, 255, 2, 542},
        {{"40", "25"}, 40, 25, 1032},
        {{"1"}, 1, 1, 33},
        {{"255", "255"}, 255, 255, 32 + 255 * 255},
        {{"12abc", "4"}, 12, 4, 80},
        {{"99999", "2"}, 255, 2, 542},
        {{" +4", "3", "ignored"}, 4, 3, 44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe("gridbake", c.args));
        TempDir dir;
        const auto run = run_program(GRIDBAKE, c.args, dir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, expected_console(c.args.size(), c.width, c.height));
        EXPECT_EQ(run.err, "");
        const std::string file = read_bytes(dir / "Diagonal.MAP");
        EXPECT_EQ(file.size(), c.bytes);
        EXPECT_EQ(file, expected_map(c.width, c.height));
    }
}

TEST(GridbakeProgram, RefusesSidesBelowOneAndKeepsTheOlderMap) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"0"}, "Width = 0\nWidth must be at least 1.\n"},
        {{"-3"}, "Width = -3\nWidth must be at least 1.\n"},
        {{"abc"}, "Width = 0\nWidth must be at least 1.\n"},
        {{"-99999", "5"}, "Width = -32768\nHeight = 5\nWidth must be at least 1.\n"},
        {{"5", "0"}, "Width = 5\nHeight = 0\nHeight must be at least 1.\n"},
        {{"5", "-1"}, "Width = 5\nHeight = -1\nHeight must be at least 1.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe("gridbake", c.args));
        TempDir fresh;
        auto run = run_program(GRIDBAKE, c.args, fresh.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_FALSE(fs::exists(fresh / "Diagonal.MAP"));

        TempDir older;
        const std::string old_map = expected_map(3, 2);
        write_bytes(older / "Diagonal.MAP", old_map);
        run = run_program(GRIDBAKE, c.args, older.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(read_bytes(older / "Diagonal.MAP"), old_map);
    }
}
