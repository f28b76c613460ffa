/*
 * Builds two XML texts in memory: the map with its header values and cells, and the tileset that
 * cuts up the tile picture. The map text points to the tileset through tsx_name, and the tileset
 * points to the picture through tiles_picture_name, so those names must match the files as saved.
 * Neither function keeps state or writes a file.
 */
#include "write/tiled.hpp"

#include "build_info.hpp"
#include "dataset/layout.hpp"
#include "write/markup.hpp"

#include <algorithm>

namespace diagonal {

namespace {

// The name goes in unescaped, so it must hold no XML special characters; the literals passed below
// have none.
std::string int_property(const char* name, unsigned value) {
    return std::string("  <property name=\"") + name + "\" type=\"int\" value=\"" +
           std::to_string(value) + "\"/>\n";
}

const char xml_declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

} // namespace

std::string tmx_document(const Bytes& map) {
    const MapHeader h = decode_header(map);
    const std::string width = std::to_string(h.width);
    const std::string height = std::to_string(h.height);
    std::string out = xml_declaration;
    out += "<map version=\"1.8\" tiledversion=\"1.8.2\" orientation=\"orthogonal\" "
           "renderorder=\"right-down\" width=\"" +
           width + "\" height=\"" + height +
           "\" tilewidth=\"16\" tileheight=\"16\" infinite=\"0\" nextlayerid=\"2\" "
           "nextobjectid=\"1\">\n";
    // In the order Tiled itself keeps properties, so a map saved again by
    // Tiled differs from this one only where it was edited.
    out += " <properties>\n";
    out += "  <property name=\"name\" value=\"" + markup_escaped(printable_name(h)) + "\"/>\n";
    out += int_property("off_x1", h.off_x1);
    out += int_property("off_x2", h.off_x2);
    // Dividing by the width turns a byte offset into a row: 3570 in a map 255 wide is row 14.
    out += int_property("off_y1", h.off_y1 / h.width);
    out += int_property("off_y2", h.off_y2 / h.width);
    out += int_property("x_wrap", h.x_wrap);
    out += int_property("y_wrap", h.y_wrap);
    out += " </properties>\n";
    out += std::string(" <tileset firstgid=\"1\" source=\"") + tsx_name + "\"/>\n";
    out += " <layer id=\"1\" name=\"cells\" width=\"" + width + "\" height=\"" + height + "\">\n";
    out += "  <data encoding=\"csv\">\n";
    for (std::int64_t r = 0; r < h.height; ++r) {
        for (std::int64_t c = 0; c < h.width; ++c) {
            // Tiled reads gid 0 as an empty cell, so tile 0 is written as 1 and tile 255 as 256.
            out += std::to_string(map[static_cast<std::size_t>(cell_offset(h.width, c, r))] + 1);
            if (c + 1 < h.width) {
                out += ",";
            } else if (r + 1 < h.height) {
                // The very last cell gets no separator, since a trailing comma would announce one
                // more value.
                out += ",\n";
            }
        }
    }
    out += "\n</data>\n";
    out += " </layer>\n";
    out += "</map>\n";
    return out;
}

std::string tsx_document(std::size_t tile_count) {
    const std::size_t columns = std::min<std::size_t>(tile_count, 16);
    // Rounds up: 20 tiles need 2 rows, giving a picture 256 by 32 pixels.
    const std::size_t rows = (tile_count + 15) / 16;
    std::string out = xml_declaration;
    out += "<tileset version=\"1.8\" tiledversion=\"1.8.2\" name=\"Diagonal\" tilewidth=\"16\" "
           "tileheight=\"16\" tilecount=\"" +
           std::to_string(tile_count) + "\" columns=\"" + std::to_string(columns) + "\">\n";
    out += std::string(" <image source=\"") + tiles_picture_name + "\" width=\"" +
           std::to_string(16 * columns) + "\" height=\"" + std::to_string(16 * rows) + "\"/>\n";
    out += "</tileset>\n";
    return out;
}

} // namespace diagonal
