#include "palette.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

std::string expected_console() {
    std::string out;
    for (int i = 0; i < 256; ++i) {
        out += "Palette " + std::to_string(i) + "\r";
    }
    return out + "All done!    \n";
}

struct Entry {
    int index, r, g, b;
};

// Entries where the ramps start, bounce once or twice, and end.
const Entry telling_entries[] = {
    {0, 0, 0, 0},     {1, 2, 3, 5},     {2, 4, 6, 10},    {12, 24, 36, 60}, {13, 26, 39, 63},
    {14, 28, 42, 58}, {21, 42, 63, 23}, {22, 44, 63, 18}, {26, 52, 51, 0},  {27, 54, 48, 5},
    {31, 62, 36, 25}, {32, 63, 33, 30}, {33, 61, 30, 35}, {43, 41, 0, 43},  {44, 39, 0, 38},
    {64, 0, 60, 60},  {128, 0, 9, 8},   {255, 1, 24, 23},
};

} // namespace

TEST(Ramp, StoresBeforeSteppingAndBouncesOnTheLimit) {
    RAMP green{60, 3};
    EXPECT_EQ(advance(green), 60);
    EXPECT_EQ(advance(green), 63); // lands on the limit...
    EXPECT_EQ(advance(green), 63); // ...and is clamped there once more
    EXPECT_EQ(advance(green), 60);
    RAMP red{2, -2};
    EXPECT_EQ(advance(red), 2);
    EXPECT_EQ(advance(red), 0);
    EXPECT_EQ(advance(red), 0);
    EXPECT_EQ(advance(red), 2);
}

TEST(Ramp, TellingEntriesOfThePalette) {
    RAMPS ramps;
    std::vector<COLOR> palette;
    for (int i = 0; i < 256; ++i) {
        palette.push_back(next_color(ramps));
    }
    for (const auto& e : telling_entries) {
        const COLOR c = palette[static_cast<std::size_t>(e.index)];
        EXPECT_EQ((std::vector<int>{c.r, c.g, c.b}), (std::vector<int>{e.r, e.g, e.b}))
            << "entry " << e.index;
    }
}

TEST(HuebakeProgram, WritesThePaletteWhateverTheArguments) {
    const std::vector<std::vector<std::string>> arg_lists = {{}, {"16"}, {"0", "abc"}};
    for (const auto& args : arg_lists) {
        SCOPED_TRACE(describe("huebake", args));
        TempDir dir;
        write_bytes(dir / "Diagonal.PAL", std::string(2000, '\x7f'));
        const auto run = run_program(HUEBAKE, args, dir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, expected_console());
        EXPECT_EQ(run.err, "");
        const std::string file = read_bytes(dir / "Diagonal.PAL");
        ASSERT_EQ(file.size(), 768u);
        for (std::size_t k = 0; k < file.size(); ++k) {
            ASSERT_LE(static_cast<unsigned char>(file[k]), 63) << "byte " << k;
        }
        for (const auto& e : telling_entries) {
            const auto at = static_cast<std::size_t>(3 * e.index);
            EXPECT_EQ(file.substr(at, 3),
                      (std::string{static_cast<char>(e.r), static_cast<char>(e.g),
                                   static_cast<char>(e.b)}))
                << "entry " << e.index;
        }
    }
}
