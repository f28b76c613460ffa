// Text put into XML and HTML: what a renderer's message of any bytes becomes.
#include "write/markup.hpp"

#include "utf8_decode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// The UTF-8 bytes of code point cp, surrogates too, as a careless writer
// would encode them.
std::string utf8(std::uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// XML 1.0's Char production.
bool xml_char(std::uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Whether text is UTF-8 of XML characters only, decoded strictly here.
bool only_xml_chars(const std::string& text) {
    return testing_support::all_code_points(text, xml_char);
}

} // namespace

TEST(MarkupEscaped, EachKindOfTextBecomesWhatXmlAllows) {
    struct Case {
        const char* what;
        std::string in, out;
    };
    const Case cases[] = {
        {"plain text", "renderer fails", "renderer fails"},
        {"the five markup characters", "<a href=\"x\">&'",
         "&lt;a href=&quot;x&quot;&gt;&amp;&apos;"},
        {"newline kept", "one\ntwo", "one\ntwo"},
        {"tab and CR as blanks", "a\tb\rc", "a b c"},
        {"NUL and other C0 controls as blanks", std::string("a\0b\x01\x1f", 5), "a b  "},
        {"DEL and C1 controls are XML characters", "\x7f" + utf8(0x85) + utf8(0x9F),
         "\x7f" + utf8(0x85) + utf8(0x9F)},
        {"last before the surrogates", utf8(0xD7FF), utf8(0xD7FF)},
        {"a surrogate, three bad bytes", utf8(0xD800), "???"},
        {"first after the surrogates", utf8(0xE000), utf8(0xE000)},
        {"U+FFFD kept", utf8(0xFFFD), utf8(0xFFFD)},
        {"U+FFFE", "a" + utf8(0xFFFE) + "b", "a?b"},
        {"U+FFFF", "a" + utf8(0xFFFF) + "b", "a?b"},
        {"U+FFFE and U+FFFF at the end", utf8(0xFFFE) + utf8(0xFFFF), "??"},
        {"U+FFFE cut short", "\xef\xbf", "??"},
        {"first beyond the basic plane", utf8(0x10000), utf8(0x10000)},
        {"U+10FFFF, the last", utf8(0x10FFFF), utf8(0x10FFFF)},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "????"},
        {"a lone continuation byte", "a\x80z", "a?z"},
        {"an overlong NUL", "\xc0\x80", "??"},
        {"a sequence cut short by the end", "\xe2\x82", "??"},
        {"bytes that never start UTF-8", "\xfe\xff", "??"},
        {"valid UTF-8 kept", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = diagonal::markup_escaped(c.in);
        EXPECT_EQ(out, c.out);
        EXPECT_TRUE(only_xml_chars(out));
    }
}

// Every code point, surrogates included, leaves only XML characters.
TEST(MarkupEscaped, NoCodePointLeavesAForbiddenCharacter) {
    for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        const std::string out = diagonal::markup_escaped("x" + utf8(cp) + "y");
        if (!only_xml_chars(out)) {
            ADD_FAILURE() << "U+" << std::hex << cp;
        }
    }
}
