// bakediff on a data set whose palette repeats its colours: a PNG shot
// shows colours, which cannot tell two entries of one colour apart, so it is
// compared by colour (an indexed PNG too, through its PLTE), while a grey
// shot, whose level is the index, is still compared index by index.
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

namespace {

// Entry k has the colour of entry k mod 8: (9j, 63 - 9j, 11) with j = k mod 8.
// Blue 11 rounds to 45 but shifts to 44, so the shots below are "rounding".
std::string repeating_palette() {
    std::string palette;
    for (int k = 0; k < 256; ++k) {
        const int j = k % 8;
        palette += static_cast<char>(9 * j);
        palette += static_cast<char>(63 - 9 * j);
        palette += static_cast<char>(11);
    }
    return palette;
}

// A 64 x 48 view of the 16-tile, 10 x 5 map at (128, 0): cells 8, 9, 0, 1 of
// row 0 (wrapping at 160), so tiles 8 and 9 draw indices 7 to 10, of which 8,
// 9 and 10 share their colours with 0, 1 and 2.
constexpr std::uint32_t width = 64, height = 48;
// View pixel (15, 0) is tile 8's pixel (15, 0): role 0, index 8.
constexpr std::size_t odd_pixel = 15;

struct Case {
    const char* what;
    std::string shot; // PNG bytes
    int status;
    std::string out;
};

// The frame drawn with the other entry of each colour: 8 to 15 for 0 to 7 and back.
Bytes twin_swapped(Bytes frame) {
    for (auto& index : frame) {
        index ^= 8;
    }
    return frame;
}

} // namespace

TEST(BakediffRepeatedColours, ColourShotsCompareByColourIndexedShotsByIndex) {
    TempDir data;
    frame_model::bake(data.path(), {"16"}, {"10", "5"});
    write_bytes(data / "Diagonal.PAL", repeating_palette());
    const frame_model::Files f = frame_model::read_files(data.path());
    const Bytes frame = frame_model::frame(f, 128, 0, width, height);
    ASSERT_EQ(frame[odd_pixel], 8);

    const Bytes twins = twin_swapped(frame);
    Bytes other_colour = frame_model::colours(f, frame, frame_model::by_rounding);
    other_colour[3 * odd_pixel] = 0x6D; // entry 3's colour, #6D922D, where entry 8's belongs
    other_colour[3 * odd_pixel + 1] = 0x92;
    other_colour[3 * odd_pixel + 2] = 0x2D;
    Bytes twin_index = frame;
    twin_index[odd_pixel] = 0;
    std::vector<png_color> plte(256);
    for (int k = 0; k < 256; ++k) {
        plte[k] = {frame_model::by_rounding(f.component(k, 0)),
                   frame_model::by_rounding(f.component(k, 1)),
                   frame_model::by_rounding(f.component(k, 2))};
    }

    const std::string identical = "shot.png: 64 x 48 at (128, 0): identical\n"
                                  "colours: scaled by rounding\n";
    // Map pixel (143, 0): tile column 15, tile row 0; view column 15: plane 3.
    const std::string unknown = "diagnosis: unknown: the frame is not that of any renderer "
                                "mistake known to bakediff\n"
                                "by screen plane: 0 0 0 1\n"
                                "by tile column: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1\n"
                                "by tile row: 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                                "diff picture: Diagonal-diff.png\n";
    const Case cases[] = {
        {"colour shot of the frame",
         png_support::colour_png(frame_model::colours(f, frame, frame_model::by_rounding), width,
                                 height),
         0, identical},
        {"colour shot of the frame drawn with the other entry of each colour",
         png_support::colour_png(frame_model::colours(f, twins, frame_model::by_rounding), width,
                                 height),
         0, identical},
        {"colour shot with one pixel of another colour",
         png_support::colour_png(other_colour, width, height), 1,
         "shot.png: 64 x 48 at (128, 0): 1 of 3072 pixels differ\n"
         "colours: scaled by rounding\n"
         "first difference at view pixel (15, 0): expected index 8 (#00FF2D), got #6D922D "
         "(index 3); map pixel (143, 0), cell (8, 0), tile 8, tile pixel (15, 0)\n" +
             unknown},
        {"indexed shot, the palette as PLTE, with one pixel at the other entry of its colour",
         png_support::indexed_png(twin_index, width, height, plte), 0,
         "shot.png: 64 x 48 at (128, 0): identical\n"},
        {"grey shot with one pixel at the other entry of its colour",
         png_support::grey_png(twin_index, width, height), 1,
         "shot.png: 64 x 48 at (128, 0): 1 of 3072 pixels differ\n"
         "first difference at view pixel (15, 0): expected index 8, got index 0; map pixel "
         "(143, 0), cell (8, 0), tile 8, tile pixel (15, 0)\n" +
             unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_bytes(dir / "shot.png", c.shot);
        const auto run =
            run_program(BAKEDIFF, {"-d", data.path().string(), "shot.png", "128,0"}, dir.path());
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        if (c.status == 0) {
            EXPECT_FALSE(fs::exists(dir / "Diagonal-diff.png"));
            continue;
        }
        // Only the one pixel is marked (magenta), not every pixel whose
        // index has a twin.
        const png_support::Decoded diff = png_support::decode(dir / "Diagonal-diff.png");
        ASSERT_TRUE(diff.ok);
        ASSERT_EQ(diff.width, width);
        ASSERT_EQ(diff.height, height);
        for (std::uint32_t v = 0; v < height; ++v) {
            for (std::uint32_t u = 0; u < width; ++u) {
                const std::uint8_t* rgb = diff.rgb(u, v);
                const bool magenta = rgb[0] == 255 && rgb[1] == 0 && rgb[2] == 255;
                EXPECT_EQ(magenta, v == 0 && u == odd_pixel) << "(" << u << ", " << v << ")";
            }
        }
    }
}
