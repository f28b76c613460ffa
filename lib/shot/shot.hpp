// Reading a renderer's frame (a "shot"): a PNG, or raw frame bytes.
#pragma once

#include "dataset/dataset.hpp"
#include "frame/render.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace diagonal {

// indexed: an indexed PNG whose PLTE is the data set's palette under one
// scaling, entry for entry, or raw frame bytes; grey: a grey PNG whose level
// is the index; colour: every other PNG, compared by the colour it shows.
enum class ShotKind { indexed, grey, colour };

struct Shot {
    std::uint32_t width = 0, height = 0;
    ShotKind kind = ShotKind::indexed;
    // One byte a pixel, row after row: the index (indexed, grey), or for a
    // colour shot an entry of colours. Empty when ids or wide hold them.
    Bytes pixels;
    // Colour shots: the colours the pixels show, as rgb_key numbers.
    std::vector<std::uint32_t> colours;
    // Colour shots of 257 to 65536 colours: every pixel's entry of colours,
    // or while few pixels show an entry past 255, pixels with a 255 at those
    // and their places (in increasing order) and entries here.
    std::vector<std::uint16_t> ids;
    std::vector<std::uint32_t> spill_at;
    std::vector<std::uint16_t> spill_ids;
    // Colour shots of more colours: every pixel's rgb_key.
    std::vector<std::uint32_t> wide;
    // Colour shots decoded from RGB samples, of up to 65536 colours: the
    // pixels of each entry of colours, counted as they were decoded (empty:
    // not counted). At least as many as colours.
    std::vector<std::uint64_t> counts;
    // Scaled shots: the picture was kx x ky times the view; mixed has one
    // byte a view pixel, 1 where its block is not one colour (empty: none).
    std::uint32_t kx = 1, ky = 1;
    std::uint64_t mixed_blocks = 0;
    Bytes mixed;
    // An indexed PNG: colours is its PLTE, pixels its indices.
    bool plte = false;
    // How many colours the picture shows (colour shots).
    std::uint64_t colour_count = 0;

    // More than 256 colours, numbered (ids or spilled pixels).
    bool many_colours() const { return !ids.empty() || !spill_at.empty(); }
    // The entry of colours pixel i shows (shots without wide).
    std::uint32_t id_at(std::size_t i) const {
        if (!ids.empty()) {
            return ids[i];
        }
        if (pixels[i] != 255 || spill_at.empty()) {
            return pixels[i];
        }
        const auto at = std::lower_bound(spill_at.begin(), spill_at.end(), i);
        return at != spill_at.end() && *at == i ? spill_ids[at - spill_at.begin()] : 255;
    }
    std::uint32_t colour_at(std::size_t i) const {
        return !wide.empty() ? wide[i] : colours[id_at(i)];
    }
};

// A colour as one number: red, green, blue from the high byte down.
inline std::uint32_t rgb_key(const std::uint8_t* rgb) {
    return std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2];
}

// The largest shot file read: a 4096 x 4096 RGBA picture stored without
// compression, with room for its chunks.
inline constexpr std::size_t max_shot_bytes = std::size_t{80} << 20;

// Where a shot's bytes come from: a file read as it is decoded (never whole),
// or bytes in memory.
class ShotSource {
  public:
    explicit ShotSource(int fd) : fd_(fd) {}
    explicit ShotSource(const Bytes& bytes) : bytes_(&bytes) {}
    // Up to n bytes into out; fewer only at the end. False (with error set)
    // on a read error or past max_shot_bytes.
    bool read(std::uint8_t* out, std::size_t n, std::size_t& got, std::string& error);

  private:
    int fd_ = -1;
    const Bytes* bytes_ = nullptr;
    std::size_t at_ = 0;
};

// Decodes a whole PNG (through its end chunk): indexed, grey (8 or 16 bits),
// grey with alpha, RGB or RGBA (8 or 16 bits, each 16-bit sample an 8-bit
// value times 257), at most 4096 pixels a side; signature_read: the first
// 8 bytes are already taken and checked. False with error (without the
// file's name) on anything else.
bool decode_png_shot(ShotSource& source, bool signature_read, Shot& shot, std::string& error);
bool decode_png_shot(const Bytes& file, Shot& shot, std::string& error);

bool has_png_signature(const std::uint8_t* bytes, std::size_t size);
bool has_png_signature(const Bytes& file);

// A colour shot of RGB pixels (three bytes a pixel, row after row), as a
// colour PNG of them decodes.
Shot rgb_shot(const Bytes& rgb, std::uint32_t width, std::uint32_t height);

// Raw frame bytes in linear or planar form; exactly width x height bytes.
bool decode_raw_shot(const Bytes& file, Form form, std::uint32_t width, std::uint32_t height,
                     Shot& shot, std::string& error);

// Reads the shot at path ("-": standard input) in form; a PNG's view size is
// its own, or with size_given width x height, of which its sides must be
// whole multiples kx, ky from 1 to 8. False with error naming the file.
bool read_shot(const std::string& path, Form form, bool size_given, std::uint32_t width,
               std::uint32_t height, Shot& shot, std::string& error);

// The shot taken as a picture of the view scaled kx x ky (which divide its
// sides): one pixel a block, the block's first; mixed marks the blocks that
// are not one colour.
Shot unscale_shot(const Shot& shot, std::uint32_t kx, std::uint32_t ky);

// The largest kx x ky > 1 (each 1 to 8, dividing the sides) whose every
// block is one colour; false when there is none.
bool find_block_scale(const Shot& shot, std::uint32_t& kx, std::uint32_t& ky);
// Whether the shot's rows (or columns) come in runs of equal ones whose
// lengths are two neighbouring numbers, as a frame stretched by a scale that
// is not whole shows: from is the number of runs, shortest and longest their
// lengths.
bool find_stretch(const Shot& shot, bool rows, std::uint32_t& from, std::uint32_t& shortest,
                  std::uint32_t& longest);

} // namespace diagonal
