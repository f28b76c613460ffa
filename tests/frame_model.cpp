/*
 * Runs the baking programs, loads their files into a Files, and computes from those bytes the
 * pixels a renderer would show. each_pixel does the shared work: it maps each view pixel to a
 * cell, a tile and a tile pixel, applying the Renderer's deviations on the way. frame collects its
 * output and frame_is compares it as it comes. planes and colours then rearrange a finished frame
 * or turn it into RGB bytes.
 */
#include "frame_model.hpp"

#include "run_program.hpp"

#include <gtest/gtest.h>

namespace frame_model {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::run_program;

// A failed ASSERT returns from bake only; the caller carries on unless it checks for a fatal
// failure itself.
void bake(const fs::path& dir, const std::vector<std::string>& tile_args,
          const std::vector<std::string>& map_args) {
    ASSERT_EQ(run_program(TILEBAKE, tile_args, dir).status, 0);
    ASSERT_EQ(run_program(GRIDBAKE, map_args, dir).status, 0);
    ASSERT_EQ(run_program(HUEBAKE, {}, dir).status, 0);
}

// The low byte comes first: 300 (0x012C) is stored as 2C 01.
void patch_map_field(const fs::path& dir, std::size_t offset, int value) {
    std::string map = read_bytes(dir / "Diagonal.MAP");
    map[offset] = static_cast<char>(value & 0xFF);
    map[offset + 1] = static_cast<char>(value >> 8 & 0xFF);
    testing_support::write_bytes(dir / "Diagonal.MAP", map);
}

Files read_files(const fs::path& dir) {
    Files f;
    f.tiles = read_bytes(dir / "DIAGONAL.TIL");
    f.map = read_bytes(dir / "Diagonal.MAP");
    f.palette = read_bytes(dir / "Diagonal.PAL");
    // A tile takes 256 bytes; a partial record at the end is not counted.
    f.count = static_cast<int>(f.tiles.size() / 256);
    const auto field = [&f](std::size_t at) { return f.map_byte(at) | f.map_byte(at + 1) << 8; };
    f.width = field(12);
    f.height = field(14);
    f.off_x[0] = field(18);
    f.off_y[0] = field(20);
    f.off_x[1] = field(22);
    f.off_y[1] = field(24);
    f.x_wrap = field(26);
    f.y_wrap = field(28);
    return f;
}

// C++'s % keeps the sign of v, hence the second step: -3 modulo 16 gives -3, then 13. m must be
// positive.
std::int64_t modulo(std::int64_t v, std::int64_t m) {
    return (v % m + m) % m;
}

// The division drops any column part of off_y before scaling: 510 with width 255 is row 2, so Y =
// 32.
Point named_position(const Files& files, int pair) {
    return {16 * std::int64_t{files.off_x[pair - 1]},
            16 * std::int64_t{files.off_y[pair - 1] / files.width}};
}

// Cells follow the 32-byte header row by row, one byte each: at width 255, cell (3, 2) is byte 32
// + 510 + 3 = 545.
int sound_cell(const Files& files, std::int64_t c, std::int64_t r) {
    return files.map_byte(static_cast<std::size_t>(32 + r * files.width + c));
}

// Each tile holds four 64-byte planes of 4 bytes a row: pixel (5, 2) is in plane 1 at 64 + 8 + 1 =
// 73.
std::uint8_t sound_tile_pixel(const Files& files, int t, int x, int y) {
    return files.tile_byte(static_cast<std::size_t>(256 * t + 64 * (x % 4) + 4 * y + x / 4));
}

namespace {

// Calls each(pixel) for the frame's pixels in reading order while it returns true.
template <typename Each>
void each_pixel(const Files& files, std::int64_t x, std::int64_t y, std::uint32_t width,
                std::uint32_t height, const Renderer& renderer, Each each) {
    // Reducing the position first keeps px and py non-negative, so the plain % and / below are
    // enough.
    const std::int64_t at_x = modulo(x, files.wrapped_width());
    const std::int64_t at_y = modulo(y, files.wrapped_height());
    const std::int64_t mw =
        renderer.wraps_at_size ? 16 * std::int64_t{files.width} : files.wrapped_width();
    const std::int64_t mh =
        renderer.wraps_at_size ? 16 * std::int64_t{files.height} : files.wrapped_height();
    // An empty function selects the sound step.
    const auto& cell = renderer.cell ? renderer.cell : sound_cell;
    const auto& tile_pixel = renderer.tile_pixel ? renderer.tile_pixel : sound_tile_pixel;
    for (std::uint32_t v = 0; v < height; ++v) {
        for (std::uint32_t u = 0; u < width; ++u) {
            // With one_plane, each group of four columns repeats its first: u = 4 to 7 all use 4.
            const std::int64_t px = at_x + (renderer.one_plane ? 4 * (u / 4) : u);
            const std::int64_t py = at_y + v;
            std::uint8_t pixel = 0;
            if (renderer.wraps || (px < mw && py < mh)) {
                const std::int64_t mx = px % mw;
                const std::int64_t my = py % mh;
                // modulo also handles a negative shift: cell 0 shifted by -1 with 256 tiles gives
                // 255.
                const int t = static_cast<int>(
                    modulo(cell(files, mx / 16, my / 16) + renderer.tile_shift, files.count));
                int tx = static_cast<int>(mx % 16);
                if (renderer.plane_unrotated) {
                    tx = 4 * (tx / 4) + static_cast<int>(u % 4);
                }
                pixel = tile_pixel(files, t, tx, static_cast<int>(my % 16));
            }
            if (!each(pixel)) {
                return;
            }
        }
    }
}

} // namespace

Bytes frame(const Files& files, std::int64_t x, std::int64_t y, std::uint32_t width,
            std::uint32_t height, const Renderer& renderer) {
    Bytes out;
    out.reserve(std::size_t{width} * height);
    each_pixel(files, x, y, width, height, renderer, [&out](std::uint8_t p) {
        out.push_back(p);
        return true;
    });
    return out;
}

bool frame_is(const Files& files, std::int64_t x, std::int64_t y, std::uint32_t width,
              std::uint32_t height, const Renderer& renderer, const std::vector<int>& pixels) {
    std::size_t i = 0;
    // i advances only on a match, so a mismatch, or a frame that ends before pixels does, leaves
    // it short of the size.
    each_pixel(files, x, y, width, height, renderer,
               [&](std::uint8_t p) { return pixels[i] == p && ++i < pixels.size(); });
    return i == pixels.size();
}

Bytes planes(const Bytes& frame, std::uint32_t width, std::uint32_t height) {
    Bytes out;
    for (std::uint32_t p = 0; p < 4; ++p) {
        for (std::uint32_t v = 0; v < height; ++v) {
            // Planes differ in length when width is no multiple of 4: at width 6, plane 0 takes
            // columns 0 and 4, plane 3 only column 3.
            for (std::uint32_t u = p; u < width; u += 4) {
                out.push_back(frame[std::size_t{v} * width + u]);
            }
        }
    }
    return out;
}

// Adding 31, half the divisor, rounds to nearest: 12 gives 3091 / 63 = 49, where by_shifting gives
// 48.
std::uint8_t by_rounding(std::uint8_t v) {
    return static_cast<std::uint8_t>((v * 255 + 31) / 63);
}
// The top two bits refill the low ones, so 63 reaches 255; by_times_4 stops at 252.
std::uint8_t by_shifting(std::uint8_t v) {
    return static_cast<std::uint8_t>(v << 2 | v >> 4);
}
std::uint8_t by_times_4(std::uint8_t v) {
    return static_cast<std::uint8_t>(v * 4);
}
std::uint8_t unscaled(std::uint8_t v) {
    return v;
}

std::array<std::uint8_t, 3> sound_dac(const Files& files, int k) {
    return {files.component(k, 0), files.component(k, 1), files.component(k, 2)};
}

Bytes colours(const Files& files, const Bytes& frame, Scale scale, const Dac& dac) {
    Bytes out;
    out.reserve(3 * frame.size());
    for (const std::uint8_t index : frame) {
        for (const std::uint8_t v : dac(files, index)) {
            out.push_back(scale(v));
        }
    }
    return out;
}

} // namespace frame_model
