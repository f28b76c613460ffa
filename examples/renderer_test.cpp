// A renderer's unit test with GoogleTest: a small renderer draws the frame
// of the data set in $DIAGONAL_DATASET (default: the current directory) in
// 8-bit RGB from the files' bytes, and the test fails with libdiagonal's
// report as its message. The mirrored renderer's test fails, on purpose, so
// it is DISABLED_; --gtest_also_run_disabled_tests shows its report.
#include <diagonal/diagonal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string dataset_dir() {
    const char* dir = std::getenv("DIAGONAL_DATASET");
    return dir != nullptr ? dir : ".";
}

Bytes read_whole(const std::string& name) {
    std::ifstream in(dataset_dir() + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The renderer under test: view pixel (u, v) at map pixel (x, y) shows pixel
// (tx, ty) of the tile its cell names (a record of four planes of 64 bytes)
// in the palette's colour, 6-bit components scaled by rounding.
struct Renderer {
    Bytes tiles = read_whole("DIAGONAL.TIL");
    Bytes map = read_whole("Diagonal.MAP");
    Bytes palette = read_whole("Diagonal.PAL");
    bool mirrored = false;

    unsigned field(int at) const { return map[at] | map[at + 1] << 8; }
    Bytes draw(std::uint32_t w, std::uint32_t h, std::int64_t x, std::int64_t y) const {
        const std::int64_t wrap_x = 16 * std::int64_t{field(26)};
        const std::int64_t wrap_y = 16 * std::int64_t{field(28)};
        Bytes rgb;
        for (std::uint32_t v = 0; v < h; ++v) {
            for (std::uint32_t u = 0; u < w; ++u) {
                const std::int64_t px = ((x + u) % wrap_x + wrap_x) % wrap_x;
                const std::int64_t py = ((y + v) % wrap_y + wrap_y) % wrap_y;
                const unsigned tile = map[32 + (py / 16) * field(12) + px / 16];
                const int tx =
                    mirrored ? 15 - static_cast<int>(px % 16) : static_cast<int>(px % 16);
                const int ty = static_cast<int>(py % 16);
                const unsigned index = tiles[256 * tile + 64 * (tx % 4) + 4 * ty + tx / 4];
                for (int k = 0; k < 3; ++k) {
                    rgb.push_back(
                        static_cast<std::uint8_t>((palette[3 * index + k] * 255 + 31) / 63));
                }
            }
        }
        return rgb;
    }
};

// Passes when rgb is the frame of the view; fails with the library's report.
::testing::AssertionResult shows_the_frame(const Bytes& rgb, std::uint32_t w, std::uint32_t h,
                                           std::int64_t x, std::int64_t y) {
    diagonal_dataset* d = nullptr;
    diagonal_dataset_load(dataset_dir().c_str(), &d);
    const std::unique_ptr<diagonal_dataset, void (*)(diagonal_dataset*)> dataset(
        d, diagonal_dataset_free);
    diagonal_verdict* v = nullptr;
    diagonal_judge_rgb(d, rgb.data(), 3 * std::size_t{w}, w, h, x, y, 0, &v);
    const std::unique_ptr<diagonal_verdict, void (*)(diagonal_verdict*)> verdict(
        v, diagonal_verdict_free);
    if (diagonal_verdict_status(v) == DIAGONAL_IDENTICAL) {
        return ::testing::AssertionSuccess();
    }
    std::size_t length = 0;
    diagonal_verdict_text(v, "frame", nullptr, 0, &length);
    std::string text(length + 1, '\0');
    diagonal_verdict_text(v, "frame", &text[0], text.size(), &length);
    text.resize(length);
    return ::testing::AssertionFailure() << "\n" << text;
}

TEST(Renderer, ShowsTheFrameAcrossTheMapsEdges) {
    const Renderer r;
    EXPECT_TRUE(shows_the_frame(r.draw(320, 200, 0, 0), 320, 200, 0, 0));
    EXPECT_TRUE(shows_the_frame(r.draw(320, 200, -100, -50), 320, 200, -100, -50));
}

TEST(Renderer, DISABLED_MirroredTilesFailWithTheReport) {
    Renderer r;
    r.mirrored = true;
    EXPECT_TRUE(shows_the_frame(r.draw(320, 200, 0, 0), 320, 200, 0, 0));
}

} // namespace
