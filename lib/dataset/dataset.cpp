/*
 * Reads a data set's tiles, map and palette into memory, checks them and derives the decoded
 * header, the tile count and the rearranged tiles. load_dataset drives this: the files go through
 * read_file and read_all, what could be read goes through check_dataset, and the derived fields
 * are filled only when no fault was found. The checks return lists of messages, an empty list
 * meaning a pass, so one load can report several faults. decode_header tests no bounds, so the
 * map's length has to be checked before it is called.
 */
#include "dataset/dataset.hpp"

#include "dataset/layout.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diagonal {

namespace {

// Low byte first: 0x34 0x12 gives 0x1234. The caller must make sure that at + 1 lies inside b.
std::uint16_t word_at(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::string hex_byte(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
}

// "column 3, row 2" for a row given as its byte offset; empty when the pair
// lies outside the grid.
std::string offset_fault(const char* which, unsigned x, unsigned y_offset, unsigned width,
                         unsigned extent) {
    std::string fault;
    if (x >= width) {
        fault = std::string(which) + " column " + std::to_string(x) + " is not below the width " +
                std::to_string(width);
    } else if (y_offset % width != 0 || y_offset >= extent) {
        fault = std::string(which) + " row offset " + std::to_string(y_offset) +
                " is not a multiple of the width " + std::to_string(width) + " below the extent " +
                std::to_string(extent);
    }
    return fault;
}

} // namespace

MapHeader decode_header(const Bytes& map) {
    MapHeader h{};
    std::memcpy(h.name.data(), map.data(), h.name.size());
    // This table must keep the order of the words in the file, since at simply moves on by 2 for
    // each.
    std::uint16_t* const fields[] = {&h.width,  &h.height, &h.extent, &h.off_x1, &h.off_y1,
                                     &h.off_x2, &h.off_y2, &h.x_wrap, &h.y_wrap, &h.magic};
    std::size_t at = h.name.size();
    for (std::uint16_t* f : fields) {
        *f = word_at(map, at);
        at += 2;
    }
    return h;
}

std::string map_name(const MapHeader& header) {
    std::string name;
    // The name ends at its first zero byte or after 8 bytes, so a full-length name needs no
    // terminator.
    for (std::size_t k = 0; k < 8 && header.name[k] != 0; ++k) {
        name += static_cast<char>(header.name[k]);
    }
    return name;
}

std::string printable_name(const MapHeader& header) {
    std::string text;
    for (const char c : map_name(header)) {
        const auto b = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5C, so a backslash in the result always starts an
        // escape.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            text += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            text += escaped;
        }
    }
    return text;
}

bool read_file(const std::string& path, std::size_t limit, Bytes& out, std::string& error) {
    out.clear();
    // O_NONBLOCK keeps open from waiting for a writer when path is a FIFO; the type test below
    // then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    std::string fault;
    // Asks about the open descriptor, not the path, so the file tested is the one that is read.
    if (::fstat(fd, &st) != 0) {
        fault = std::string("cannot read: ") + std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        fault = std::string("cannot read: ") + std::strerror(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        fault = S_ISFIFO(st.st_mode) ? "not a regular file but a FIFO; it is not read"
                                     : "not a regular file; it is not read";
    }
    if (!fault.empty()) {
        ::close(fd);
        error = path + ": " + fault;
        return false;
    }
    const bool ok = read_all(fd, limit, static_cast<std::size_t>(st.st_size), out, error);
    ::close(fd);
    if (!ok) {
        error = path + ": cannot read: " + error;
    }
    return ok;
}

bool read_all(int fd, std::size_t limit, std::size_t expected, Bytes& out, std::string& error) {
    // Sized from what is expected, so a small file is not read into a buffer
    // of the limit's size; one that grows while it is read still stops at it.
    const std::size_t cap = limit + 1;
    // The extra byte leaves room for the read that returns 0 at the end: a 768-byte palette gets a
    // 769-byte buffer, which need not grow.
    out.resize(expected < cap ? expected + 1 : cap);
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            // At the cap there is one byte more than limit, enough for the checks to see that the
            // file is too long without reading the rest.
            if (out.size() == cap) {
                break;
            }
            out.resize(std::min(cap, 2 * out.size()));
        }
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = std::strerror(errno);
            out.clear();
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return true;
}

Bytes linear_tiles(const Bytes& records) {
    Bytes linear(records.size());
    // Tile t stays at t * tile_bytes and only its inside is rearranged, which is why linear_offset
    // is given tile 0. Bytes after the last whole tile would stay zero.
    for (std::size_t t = 0; t < records.size() / tile_bytes; ++t) {
        const std::uint8_t* rec = &records[t * tile_bytes];
        std::uint8_t* out = &linear[t * tile_bytes];
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                out[linear_offset(0, x, y)] = rec[record_offset(x, y)];
            }
        }
    }
    return linear;
}

std::vector<std::string> check_tiles(const std::string& label, const Bytes& tiles) {
    if (tiles.empty()) {
        return {label + ": empty; a tile set holds at least one 256-byte tile"};
    }
    // Comes before the whole-tile test because read_all cuts an overlong file at 65537 bytes,
    // which would otherwise be reported as an uneven size.
    if (tiles.size() > max_tiles * tile_bytes) {
        return {label + ": longer than 256 tiles of 256 bytes"};
    }
    if (tiles.size() % tile_bytes != 0) {
        return {label + ": " + std::to_string(tiles.size()) +
                " bytes is not a whole number of 256-byte tiles"};
    }
    return {};
}

std::vector<std::string> check_map(const std::string& label, const Bytes& map) {
    if (map.size() < header_bytes) {
        return {label + ": " + std::to_string(map.size()) +
                " bytes is shorter than the 32-byte header"};
    }
    const MapHeader h = decode_header(map);
    std::vector<std::string> faults;
    const auto fault = [&](const std::string& text) { faults.push_back(label + ": " + text); };
    if (h.magic != map_magic) {
        fault("magic is " + std::to_string(h.magic) + ", not 100; this is not a map file");
        return faults;
    }
    if (h.name[8] != 0x00 || h.name[9] != 0x1A) {
        fault("name field bytes 8 and 9 are " + hex_byte(h.name[8]) + " " + hex_byte(h.name[9]) +
              ", not 0x00 0x1A");
    }
    const bool width_ok = h.width >= 1 && h.width <= max_side;
    const bool height_ok = h.height >= 1 && h.height <= max_side;
    if (!width_ok) {
        fault("width " + std::to_string(h.width) + " is not 1 to 255");
    }
    if (!height_ok) {
        fault("height " + std::to_string(h.height) + " is not 1 to 255");
    }
    // The tests below divide by the width, so they run only on a usable size.
    if (!width_ok || !height_ok) {
        return faults;
    }
    // At most 255 x 255 = 65025, which a 16-bit extent can still hold.
    const unsigned cells = unsigned{h.width} * h.height;
    if (h.extent != cells) {
        fault("extent " + std::to_string(h.extent) +
              " is not width x height = " + std::to_string(h.width) + " x " +
              std::to_string(h.height) + " = " + std::to_string(cells));
        return faults;
    }
    const std::size_t expected = header_bytes + cells;
    if (map.size() != expected) {
        const std::size_t have = map.size() - header_bytes;
        if (map.size() < expected) {
            // The missing bytes are rounded up to rows: 100 cells at width 10 with 85 present lack
            // 15, and (15 + 9) / 10 gives 2 rows.
            fault("cell area is " + std::to_string(have) + " bytes, extent says " +
                  std::to_string(cells) + " (the last " +
                  std::to_string((cells - have + h.width - 1) / h.width) +
                  " row(s) are missing or cut short)");
        } else {
            // The length is left out because a file from disk may have been cut one byte past its
            // limit.
            fault(std::string("file is longer than the 32-byte header and ") +
                  std::to_string(cells) + " cells");
        }
    }
    if (h.x_wrap < 1 || h.x_wrap > h.width) {
        fault("x_wrap " + std::to_string(h.x_wrap) + " is not 1 to the width " +
              std::to_string(h.width));
    }
    if (h.y_wrap < 1 || h.y_wrap > h.height) {
        fault("y_wrap " + std::to_string(h.y_wrap) + " is not 1 to the height " +
              std::to_string(h.height));
    }
    // An offset's row is stored as a cell offset: with width 10 and 100 cells, 30 is row 3, while
    // 35 and 100 are faults.
    for (const std::string& f :
         {offset_fault("offset pair 1", h.off_x1, h.off_y1, h.width, cells),
          offset_fault("offset pair 2", h.off_x2, h.off_y2, h.width, cells)}) {
        if (!f.empty()) {
            fault(f);
        }
    }
    return faults;
}

// Needs a map that passed check_map, since it divides by the header's width. One message covers
// all the bad cells and places the first: cell 23 at width 10 is column 3, row 2.
std::vector<std::string> check_cells(const std::string& label, const Bytes& map,
                                     std::size_t tile_count, const std::string& tiles_label) {
    const MapHeader h = decode_header(map);
    std::size_t bad = 0;
    std::size_t first = 0;
    for (std::size_t k = header_bytes; k < map.size(); ++k) {
        if (map[k] >= tile_count) {
            if (bad++ == 0) {
                first = k - header_bytes;
            }
        }
    }
    if (bad == 0) {
        return {};
    }
    return {label + ": " + std::to_string(bad) + (bad == 1 ? " cell names" : " cells name") +
            " a tile that " + tiles_label + " does not have (it has " + std::to_string(tile_count) +
            "); the first is column " + std::to_string(first % h.width) + ", row " +
            std::to_string(first / h.width) + ", value " +
            std::to_string(map[header_bytes + first])};
}

std::vector<std::string> check_palette(const std::string& label, const Bytes& palette) {
    if (palette.size() != palette_bytes) {
        const std::string size = palette.size() > palette_bytes
                                     ? "longer than 768 bytes"
                                     : std::to_string(palette.size()) + " bytes";
        return {label + ": " + size +
                "; a palette is exactly 768 bytes (256 entries of red, green, blue)"};
    }
    static const char* const component[] = {"red", "green", "blue"};
    // Stops at the first value that is too high: byte 7 is entry 2 (7 / 3), green (7 % 3 = 1).
    for (std::size_t k = 0; k < palette.size(); ++k) {
        if (palette[k] > 63) {
            return {label + ": entry " + std::to_string(k / 3) + " has " + component[k % 3] + " " +
                    std::to_string(palette[k]) + ", above the 6-bit limit 63"};
        }
    }
    return {};
}

// A null pointer leaves that part unchecked, so a file that could not be read gets no second
// fault. Cells are compared with the tile count only when both tiles and map passed.
std::vector<std::string> check_dataset(const Bytes* tiles, const Bytes* map, const Bytes* palette,
                                       const Labels& labels) {
    std::vector<std::string> faults;
    const auto add = [&faults](const std::vector<std::string>& more) {
        faults.insert(faults.end(), more.begin(), more.end());
        return more.empty();
    };
    const bool tiles_ok = tiles != nullptr && add(check_tiles(labels.tiles, *tiles));
    const bool map_ok = map != nullptr && add(check_map(labels.map, *map));
    if (tiles_ok && map_ok) {
        add(check_cells(labels.map, *map, tiles->size() / tile_bytes, labels.tiles));
    }
    if (palette != nullptr) {
        add(check_palette(labels.palette, *palette));
    }
    return faults;
}

std::string in_dir(const std::string& dir, const char* name) {
    if (dir == ".") {
        return name;
    }
    // dir must not be empty, because of back(). A slash is added only when dir does not end in
    // one.
    return dir + (dir.back() == '/' ? "" : "/") + name;
}

bool load_dataset(const std::string& dir, DataSet& data, std::vector<std::string>& faults) {
    // Set first, because the labels serve both as the paths to read and as the names in the
    // messages.
    data.labels = {in_dir(dir, tiles_file), in_dir(dir, map_file), in_dir(dir, palette_file)};
    faults.clear();
    std::string error;
    const auto read = [&](const std::string& path, std::size_t limit, Bytes& out) {
        const bool ok = read_file(path, limit, out, error);
        if (!ok) {
            faults.push_back(error);
        }
        return ok;
    };
    // All three files are tried even after one fails, so a single load reports the trouble with
    // each.
    const bool have_tiles = read(data.labels.tiles, max_tiles * tile_bytes, data.tiles);
    const bool have_map = read(data.labels.map, max_map_bytes, data.map);
    const bool have_palette = read(data.labels.palette, palette_bytes, data.palette);
    const auto check_faults =
        check_dataset(have_tiles ? &data.tiles : nullptr, have_map ? &data.map : nullptr,
                      have_palette ? &data.palette : nullptr, data.labels);
    faults.insert(faults.end(), check_faults.begin(), check_faults.end());
    // On false the bytes that were read stay in data, but header, tile_count and linear are not
    // updated.
    if (!faults.empty()) {
        return false;
    }
    data.header = decode_header(data.map);
    data.tile_count = data.tiles.size() / tile_bytes;
    data.linear = linear_tiles(data.tiles);
    return true;
}

} // namespace diagonal
