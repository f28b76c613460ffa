// The TMX and TSX documents bakeview writes for Tiled, checked as text.
#include "write/tiled.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using diagonal::Bytes;

namespace {

// A map file from its fields and cells, laid out by hand from the format
// (little-endian words after the 12-byte name field).
Bytes map_file(const std::vector<std::uint8_t>& name_field, unsigned width, unsigned height,
               std::vector<unsigned> words, const std::vector<std::uint8_t>& cells) {
    Bytes map(name_field);
    map.resize(12, 0xFF);
    words.insert(words.begin(), {width, height, width * height});
    words.push_back(100);
    for (const unsigned w : words) {
        map.push_back(static_cast<std::uint8_t>(w & 0xFF));
        map.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    map.insert(map.end(), cells.begin(), cells.end());
    return map;
}

Bytes named_map(std::vector<std::uint8_t> name) {
    name.push_back(0);
    name.resize(12, 0xFF);
    name[8] = 0x00;
    name[9] = 0x1A;
    return map_file(name, 1, 1, {0, 0, 0, 0, 1, 1}, {0});
}

// The text of the map's name property as the document holds it.
std::string name_value(const std::string& tmx) {
    const std::string start = "<property name=\"name\" value=\"";
    const std::size_t from = tmx.find(start);
    if (from == std::string::npos) {
        return "<no name property>";
    }
    const std::size_t begin = from + start.size();
    return tmx.substr(begin, tmx.find("\"/>", begin) - begin);
}

TEST(TmxDocument, SmallMapExactly) {
    // 3 x 2 cells; offset pair 1 at column 2, row 1 (byte offset 3), pair 2 at
    // column 1, row 0; wraps 7 and 300. Cells include 255, whose gid is 256.
    const Bytes map = map_file({'A', 'b', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x1A, 0xFF, 0xFF}, 3,
                               2, {2, 3, 1, 0, 7, 300}, {0, 1, 255, 9, 10, 2});
    EXPECT_EQ(diagonal::tmx_document(map),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<map version=\"1.8\" tiledversion=\"1.8.2\" orientation=\"orthogonal\" "
              "renderorder=\"right-down\" width=\"3\" height=\"2\" tilewidth=\"16\" "
              "tileheight=\"16\" infinite=\"0\" nextlayerid=\"2\" nextobjectid=\"1\">\n"
              " <properties>\n"
              "  <property name=\"name\" value=\"Ab\"/>\n"
              "  <property name=\"off_x1\" type=\"int\" value=\"2\"/>\n"
              "  <property name=\"off_x2\" type=\"int\" value=\"1\"/>\n"
              "  <property name=\"off_y1\" type=\"int\" value=\"1\"/>\n"
              "  <property name=\"off_y2\" type=\"int\" value=\"0\"/>\n"
              "  <property name=\"x_wrap\" type=\"int\" value=\"7\"/>\n"
              "  <property name=\"y_wrap\" type=\"int\" value=\"300\"/>\n"
              " </properties>\n"
              " <tileset firstgid=\"1\" source=\"Diagonal.tsx\"/>\n"
              " <layer id=\"1\" name=\"cells\" width=\"3\" height=\"2\">\n"
              "  <data encoding=\"csv\">\n"
              "1,2,256,\n"
              "10,11,3\n"
              "</data>\n"
              " </layer>\n"
              "</map>\n");
}

TEST(TmxDocument, OneCellAndOneColumnMaps) {
    const Bytes cell = map_file({'D', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x1A, 0xFF, 0xFF},
                                1, 1, {0, 0, 0, 0, 1, 1}, {0});
    EXPECT_NE(diagonal::tmx_document(cell).find("<data encoding=\"csv\">\n1\n</data>\n"),
              std::string::npos);
    const Bytes column = map_file({'D', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x1A, 0xFF, 0xFF},
                                  1, 3, {0, 0, 0, 2, 1, 3}, {4, 5, 6});
    const std::string tmx = diagonal::tmx_document(column);
    EXPECT_NE(tmx.find("<data encoding=\"csv\">\n5,\n6,\n7\n</data>\n"), std::string::npos);
    // The row offset 2 of a one-column map is row 2.
    EXPECT_NE(tmx.find("<property name=\"off_y2\" type=\"int\" value=\"2\"/>"), std::string::npos);
}

// Bytes XML gives meaning to become entities; bytes that XML 1.0 cannot hold
// at all (controls), bytes that are not UTF-8 on their own (0x80 and up, even
// when two of them happen to form a UTF-8 sequence) and the backslash that
// introduces the escape become \xHH.
TEST(TmxDocument, NamePropertyHoldsEveryByteSafely) {
    const struct {
        std::vector<std::uint8_t> name;
        const char* value;
    } cases[] = {
        {{'D', 'i', 'a', 'g', 'o', 'n', 'a', 'l'}, "Diagonal"},
        {{}, ""},
        {{'&', '<', '>', '"', '\''}, "&amp;&lt;&gt;&quot;&apos;"},
        {{' ', '~', 'a'}, " ~a"},
        {{0x01, 0x09, 0x0A, 0x0D, 0x1A, 0x1F, 0x7F}, "\\x01\\x09\\x0A\\x0D\\x1A\\x1F\\x7F"},
        {{'a', '\\', 'b'}, "a\\x5Cb"},
        {{0x80, 0xC3, 0xA9, 0xFF}, "\\x80\\xC3\\xA9\\xFF"},
        {{'<', 0xFF, '&', 0x00, 'x'}, "&lt;\\xFF&amp;"}, // the name ends at its NUL
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(name_value(diagonal::tmx_document(named_map(c.name))), c.value);
    }
}

TEST(TmxDocument, NameOfEightBytesWithoutNulEndsAtByteEight) {
    // Bytes 8 and 9 are the 00 1A mark, so the name is bytes 0 to 7.
    const Bytes map = map_file({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0, 0x1A, 'I', 'J'}, 1, 1,
                               {0, 0, 0, 0, 1, 1}, {0});
    EXPECT_EQ(name_value(diagonal::tmx_document(map)), "ABCDEFGH");
}

// Whatever byte a name holds, the whole document stays printable ASCII and
// newlines: valid UTF-8 and valid XML 1.0 text.
TEST(TmxDocument, EveryNameByteGivesPrintableAscii) {
    for (unsigned b = 1; b < 256; ++b) {
        const std::string tmx =
            diagonal::tmx_document(named_map({static_cast<std::uint8_t>(b), 'x'}));
        for (const char c : tmx) {
            const auto u = static_cast<unsigned char>(c);
            ASSERT_TRUE(u == '\n' || (u >= 0x20 && u <= 0x7E)) << "name byte " << b;
        }
    }
}

TEST(TsxDocument, ExactText) {
    EXPECT_EQ(diagonal::tsx_document(20),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<tileset version=\"1.8\" tiledversion=\"1.8.2\" name=\"Diagonal\" "
              "tilewidth=\"16\" tileheight=\"16\" tilecount=\"20\" columns=\"16\">\n"
              " <image source=\"Diagonal-tiles.png\" width=\"256\" height=\"32\"/>\n"
              "</tileset>\n");
}

// The sheet is bakeview's tile picture: up to 16 tiles a row.
TEST(TsxDocument, SheetSizeFollowsTileCount) {
    const struct {
        std::size_t tiles;
        const char* counts;
        const char* image;
    } cases[] = {
        {1, "tilecount=\"1\" columns=\"1\"", "width=\"16\" height=\"16\""},
        {15, "tilecount=\"15\" columns=\"15\"", "width=\"240\" height=\"16\""},
        {16, "tilecount=\"16\" columns=\"16\"", "width=\"256\" height=\"16\""},
        {17, "tilecount=\"17\" columns=\"16\"", "width=\"256\" height=\"32\""},
        {256, "tilecount=\"256\" columns=\"16\"", "width=\"256\" height=\"256\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tiles);
        const std::string tsx = diagonal::tsx_document(c.tiles);
        EXPECT_NE(tsx.find(c.counts), std::string::npos) << tsx;
        EXPECT_NE(tsx.find(c.image), std::string::npos) << tsx;
    }
}

} // namespace
