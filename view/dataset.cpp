/*
 * Decodes the map header and checks the three parts of a data set: tiles, map and palette. Each
 * check returns its faults as a list of messages, and an empty list means it passed. check_dataset
 * runs the checks in an order that lets later ones rely on earlier ones: cells are compared with
 * the tile count only after both the tile set and the map have passed. read_file supplies bytes
 * without judging their content, and leaves it to the caller to notice a file that is too long.
 */
#include "dataset.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace bakeview {

namespace {

// Low byte first: 0x40 0x01 reads as 320. There is no bounds check, so the caller must know that
// at + 1 lies inside b.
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
        // Only one fault is named per pair, the column first. A row is stored as row times width:
        // with width 20 and extent 200, 40 is row 2, 45 falls inside a row and 200 lies past the
        // last one. width must not be 0, because of the remainder.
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

// The caller must have made sure that the map holds a whole header, as check_map does before its
// call; nothing is checked here.
MapHeader decode_header(const Bytes& map) {
    MapHeader h{};
    std::memcpy(h.name.data(), map.data(), h.name.size());
    // The words are read in the order of this list, so the list is the file layout: moving an
    // entry changes what is decoded.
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
    // A name of full length has no zero among its first 8 bytes, so the count ends the loop as
    // well.
    for (std::size_t k = 0; k < 8 && header.name[k] != 0; ++k) {
        name += static_cast<char>(header.name[k]);
    }
    return name;
}

bool read_file(const std::string& path, std::size_t limit, Bytes& out, std::string& error) {
    out.clear();
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> fp(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
    if (!fp) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    // Asks for one byte more than the limit. A longer file still returns true, but with limit + 1
    // bytes, which is how a caller can tell it from one of exactly limit bytes.
    out.resize(limit + 1);
    const std::size_t got = std::fread(out.data(), 1, out.size(), fp.get());
    if (std::ferror(fp.get())) {
        error = path + ": cannot read: " + std::strerror(errno);
        out.clear();
        return false;
    }
    out.resize(got);
    return true;
}

std::vector<std::string> check_tiles(const std::string& label, const Bytes& tiles) {
    if (tiles.empty()) {
        return {label + ": empty; a tile set holds at least one 256-byte tile"};
    }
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
    // Without the right magic the other fields mean nothing, so this fault is reported alone. A
    // wrong name field, by contrast, does not stop the checks.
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
    // Going on with a width of 0 would divide by zero in the row count and in offset_fault.
    if (!width_ok || !height_ok) {
        return faults;
    }
    // At most 255 x 255 = 65025, which still fits the 16-bit extent field.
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
            // The missing cells are rounded up to whole rows. With width 20, 200 cells and 165
            // present, 35 are missing, and (35 + 19) / 20 = 2 rows are affected.
            fault("cell area is " + std::to_string(have) + " bytes, extent says " +
                  std::to_string(cells) + " (the last " +
                  std::to_string((cells - have + h.width - 1) / h.width) +
                  " row(s) are missing or cut short)");
        } else {
            fault(std::string("file is longer than the 32-byte header and ") +
                  std::to_string(cells) + " cells");
        }
    }
    // The offset pairs depend on the header alone, so they are checked even when the cell area has
    // the wrong length.
    for (const std::string& f :
         {offset_fault("offset pair 1", h.off_x1, h.off_y1, h.width, cells),
          offset_fault("offset pair 2", h.off_x2, h.off_y2, h.width, cells)}) {
        if (!f.empty()) {
            fault(f);
        }
    }
    return faults;
}

// Expects a map that check_map has passed: the header is decoded unchecked and its width is a
// divisor below. All bad cells are counted, but only the first is located: cell 45 at width 20 is
// column 5, row 2.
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
    for (std::size_t k = 0; k < palette.size(); ++k) {
        // Stops at the first component that is too large. Byte 10 is entry 10 / 3 = 3, component
        // 10 % 3 = 1, green.
        if (palette[k] > 63) {
            return {label + ": entry " + std::to_string(k / 3) + " has " + component[k % 3] + " " +
                    std::to_string(palette[k]) + ", above the 6-bit limit 63"};
        }
    }
    return {};
}

// A null pointer skips the checks of that part and adds no fault, so reporting a part that could
// not be read is up to the caller.
std::vector<std::string> check_dataset(const Bytes* tiles, const Bytes* map, const Bytes* palette,
                                       const Labels& labels) {
    std::vector<std::string> faults;
    // Returns whether the check passed, so that one call both collects the faults and sets the
    // flag which guards check_cells.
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

} // namespace bakeview
