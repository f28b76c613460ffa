// Reading and checking a Diagonal data set (tile set, map, palette), shared by
// every view program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace diagonal {

using Bytes = std::vector<std::uint8_t>;

inline constexpr char tiles_file[] = "DIAGONAL.TIL";
inline constexpr char map_file[] = "Diagonal.MAP";
inline constexpr char palette_file[] = "Diagonal.PAL";

inline constexpr std::size_t tile_bytes = 256;
inline constexpr std::size_t max_tiles = 256;
inline constexpr std::size_t header_bytes = 32;
inline constexpr int max_side = 255;
inline constexpr std::size_t max_map_bytes = header_bytes + 255 * 255;
inline constexpr std::size_t palette_bytes = 768;
inline constexpr std::uint16_t map_magic = 100;

// The map header's fields, decoded from their little-endian bytes.
struct MapHeader {
    std::array<std::uint8_t, 12> name;
    std::uint16_t width, height, extent;
    std::uint16_t off_x1, off_y1, off_x2, off_y2; // off_y* are row byte offsets
    std::uint16_t x_wrap, y_wrap, magic;
};

// Decodes the first 32 bytes of map (which must have them).
MapHeader decode_header(const Bytes& map);

// The map's name: the name field up to its NUL, at most 8 characters.
std::string map_name(const MapHeader& header);

// The map name for a console line: bytes outside printable ASCII as \xNN, so
// a name read from a file cannot drive the terminal.
std::string printable_name(const MapHeader& header);

// Reads at most limit + 1 bytes of path into out, so that an oversized file is
// seen as one without being read whole. Only a regular file is read: the open
// does not block (a FIFO in the file's place) and anything else is refused.
// False, with error set, when the file cannot be opened or read.
bool read_file(const std::string& path, std::size_t limit, Bytes& out, std::string& error);
// Reads fd to its end, but at most limit + 1 bytes, starting with room for
// expected. False with error (the reason alone) when a read fails.
bool read_all(int fd, std::size_t limit, std::size_t expected, Bytes& out, std::string& error);

// Each check returns its faults, every one starting "LABEL: "; none when the
// file is sound. The cell check needs a map and a tile set that passed theirs.
std::vector<std::string> check_tiles(const std::string& label, const Bytes& tiles);
std::vector<std::string> check_map(const std::string& label, const Bytes& map);
std::vector<std::string> check_cells(const std::string& label, const Bytes& map,
                                     std::size_t tile_count, const std::string& tiles_label);
std::vector<std::string> check_palette(const std::string& label, const Bytes& palette);

// All checks of a data set, in file order. A null file was not read (its read
// error is reported elsewhere) and is not checked; the cells are checked only
// when both the map and the tile set are sound.
struct Labels {
    std::string tiles = tiles_file;
    std::string map = map_file;
    std::string palette = palette_file;
};
std::vector<std::string> check_dataset(const Bytes* tiles, const Bytes* map, const Bytes* palette,
                                       const Labels& labels = {});

// Tile pixels in reading order, pixel (x, y) of tile t at 256 t + 16 y + x,
// from the planar records (pixel (x, y) at 64 (x mod 4) + 4 y + x div 4).
Bytes linear_tiles(const Bytes& records);

// DIR/NAME, or NAME alone for ".". dir must not be empty.
std::string in_dir(const std::string& dir, const char* name);

// A data set that passed every check, with what the renderers need of it.
struct DataSet {
    Bytes tiles, map, palette;
    MapHeader header{};
    std::size_t tile_count = 0;
    Bytes linear; // tile pixels in reading order: pixel (x, y) of tile t at 256 t + 16 y + x
    Labels labels;
};

// Reads the three files of dir and checks them. False with faults set (every
// read error and check fault, each to be printed on a line of its own) when
// the data set is not sound.
bool load_dataset(const std::string& dir, DataSet& data, std::vector<std::string>& faults);

} // namespace diagonal
