// The frames a renderer shows of a data set, computed in the tests straight
// from the file bytes and the layouts in the README, for checking what
// bakeframe writes and what bakediff says of a shot.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace frame_model {

using Bytes = std::vector<std::uint8_t>;

// Makes a data set with the generators in dir.
void bake(const std::filesystem::path& dir, const std::vector<std::string>& tile_args,
          const std::vector<std::string>& map_args);
// Sets the 16-bit little-endian map header field at byte offset.
void patch_map_field(const std::filesystem::path& dir, std::size_t offset, int value);

struct Files {
    std::string tiles, map, palette;
    int count = 0; // tiles
    int width = 0, height = 0, x_wrap = 0, y_wrap = 0;
    int off_x[2] = {0, 0}, off_y[2] = {0, 0}; // as the header holds them
    std::uint8_t map_byte(std::size_t at) const { return static_cast<std::uint8_t>(map[at]); }
    std::uint8_t tile_byte(std::size_t at) const { return static_cast<std::uint8_t>(tiles[at]); }
    std::uint8_t component(int index, int k) const {
        return static_cast<std::uint8_t>(palette[3 * index + k]);
    }
    std::int64_t wrapped_width() const { return 16 * std::int64_t{x_wrap}; }
    std::int64_t wrapped_height() const { return 16 * std::int64_t{y_wrap}; }
};
Files read_files(const std::filesystem::path& dir);

std::int64_t modulo(std::int64_t v, std::int64_t m);

struct Point {
    std::int64_t x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
// Offset pair 1 or 2 as a position: X = 16 off_x, Y = 16 (off_y / width).
Point named_position(const Files& files, int pair);

// A renderer, sound or with one mistake: each step defaults to the layout's.
struct Renderer {
    // The tile number at cell (c, r), before it is taken modulo the tile count.
    std::function<int(const Files&, std::int64_t c, std::int64_t r)> cell;
    int tile_shift = 0;
    // Pixel (x, y) of tile t.
    std::function<std::uint8_t(const Files&, int t, int x, int y)> tile_pixel;
    bool wraps = true;
    bool one_plane = false;
    // Wraps at 16 width and 16 height, after the position was taken modulo
    // the true wraps.
    bool wraps_at_size = false;
    // The tile record's plane chosen by the screen plane: view pixel (u, v)
    // shows tile pixel (4 (tx div 4) + u mod 4, ty).
    bool plane_unrotated = false;
};
int sound_cell(const Files& files, std::int64_t c, std::int64_t r);
std::uint8_t sound_tile_pixel(const Files& files, int t, int x, int y);

// The W x H frame at (x, y), positions taken modulo the wrapped map first.
Bytes frame(const Files& files, std::int64_t x, std::int64_t y, std::uint32_t width,
            std::uint32_t height, const Renderer& renderer = {});

// True when that frame is pixels, every one; stops at the first that is not.
bool frame_is(const Files& files, std::int64_t x, std::int64_t y, std::uint32_t width,
              std::uint32_t height, const Renderer& renderer, const std::vector<int>& pixels);

// The four planes one after the other: plane p holds pixels with u mod 4 = p.
Bytes planes(const Bytes& frame, std::uint32_t width, std::uint32_t height);

// The ways of turning a 6-bit component into 8 bits.
std::uint8_t by_rounding(std::uint8_t v);
std::uint8_t by_shifting(std::uint8_t v);
std::uint8_t by_times_4(std::uint8_t v);
std::uint8_t unscaled(std::uint8_t v);
using Scale = std::uint8_t (*)(std::uint8_t);
// The 6-bit components index k shows on a renderer's DAC (black for an entry
// never loaded); the sound one shows palette entry k.
using Dac = std::function<std::array<std::uint8_t, 3>(const Files&, int k)>;
std::array<std::uint8_t, 3> sound_dac(const Files& files, int k);
// Three bytes a pixel: each index's colour on the DAC under scale.
Bytes colours(const Files& files, const Bytes& frame, Scale scale, const Dac& dac = sound_dac);

} // namespace frame_model
