// The writers of lib/report/ given one verdict made here, with a fault that
// is no row of the table: each output carries its name and its words (in
// that output's escaping), so every one is written from the verdict itself.
#include "judge/verdict.hpp"
#include "report/json.hpp"
#include "report/junit.hpp"
#include "report/page.hpp"
#include "report/tap.hpp"
#include "report/text.hpp"
#include "utf8_decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace diagonal;

namespace {

// The map gridbake 10 5 writes, with 16 tiles of a few indices and a small
// palette: enough for the page to draw the expected frame.
DataSet small_set() {
    DataSet d;
    d.tiles.resize(16 * tile_bytes);
    for (std::size_t k = 0; k < d.tiles.size(); ++k) {
        d.tiles[k] = static_cast<std::uint8_t>((k / tile_bytes + k % 3) % 16);
    }
    d.map = {'D', 'i', 'a', 'g', 'o', 'n', 'a', 'l', 0,  0x1A, 0xFF, 0xFF, 10, 0, 5,   0,
             50,  0,   0,   0,   0,   0,   1,   0,   40, 0,    10,   0,    5,  0, 100, 0};
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 10; ++c) {
            d.map.push_back(static_cast<std::uint8_t>(c == 0 ? (r == 0 ? 0 : 1) : (c + r) % 10));
        }
    }
    d.palette.resize(palette_bytes);
    for (std::size_t k = 0; k < d.palette.size(); ++k) {
        d.palette[k] = static_cast<std::uint8_t>(k * 7 % 64);
    }
    d.header = decode_header(d.map);
    d.tile_count = 16;
    d.linear = linear_tiles(d.tiles);
    return d;
}

// A mistake no renderer makes, whose words need escaping in every format.
const Fault made_up{"made-up-fault",
                    "a fault only this test knows",
                    {{Renderer{}, "paints <tile> 7 & \"its\" pixels sideways"}}};

// Two of the 8 x 4 view's pixels differ; the made-up fault explains them.
CaseResult failing_case() {
    CaseResult r;
    r.number = 1;
    r.set = "small";
    r.given = {3, 5};
    r.at = {3, 5};
    r.shot_name = "SHOT.PNG";
    Verdict& v = r.verdict;
    v = Verdict{};
    v.status = Status::different;
    v.view = View{8, 4, {3, 5}};
    v.differing = 2;
    v.total = 32;
    v.first.u = 1;
    v.first.v = 0;
    v.first.map_pixel = {4, 5};
    v.first.tile = 1;
    v.first.tile_pixel = {4, 5};
    v.first.expected_index = 2;
    v.first.shown_index = 9;
    Diagnosis d;
    d.fault = &made_up;
    d.variant = &made_up.variants[0];
    v.diagnoses = {d};
    v.differs.assign(32, 0);
    v.differs[1] = v.differs[2] = 1;
    r.shot.width = 8;
    r.shot.height = 4;
    r.shot.pixels.assign(32, 9);
    return r;
}

TEST(Writers, EachCarriesAMadeUpFaultFromTheVerdict) {
    SuiteRun run;
    run.width = 8;
    run.height = 4;
    run.results = {failing_case()};
    const std::vector<std::string> patterns = {"pattern: fails in every case"};
    const std::map<std::string, DataSet> sets = {{"small", small_set()}};
    std::string page;
    for (const Output& o : report_outputs("report", run, sets, patterns)) {
        if (o.name == "report/index.html") {
            char* text = nullptr;
            std::size_t size = 0;
            std::FILE* fp = open_memstream(&text, &size);
            std::string why;
            ASSERT_TRUE(o.write(fp, why)) << why;
            std::fclose(fp);
            page.assign(text, size);
            std::free(text);
        }
    }
    struct Case {
        const char* writer;
        std::string output;
        std::vector<std::string> holds;
    };
    const Case cases[] = {
        {"text",
         report_text("SHOT.PNG", run.results[0].verdict),
         {"SHOT.PNG: 8 x 4 at (3, 5): 2 of 32 pixels differ\n",
          "\ndiagnosis: made-up-fault: paints <tile> 7 & \"its\" pixels sideways\n"}},
        {"TAP",
         tap_case(run.results[0]),
         {"not ok 1 - small 3,5\n",
          "  diagnosis:\n    made-up-fault: \"paints <tile> 7 & \\\"its\\\" pixels sideways\"\n"}},
        {"JUnit",
         junit_text(run, patterns),
         {"<failure message=\"SHOT.PNG: 8 x 4 at (3, 5): 2 of 32 pixels differ; diagnosis: "
          "made-up-fault: paints &lt;tile&gt; 7 &amp; &quot;its&quot; pixels sideways\">"}},
        {"page",
         page,
         {"<td>made-up-fault: paints &lt;tile&gt; 7 &amp; &quot;its&quot; pixels sideways</td>",
          "\ndiagnosis: made-up-fault: paints &lt;tile&gt; 7 &amp; &quot;its&quot; pixels "
          "sideways\n"}},
        {"JSON",
         suite_json(run, patterns),
         {"\"diagnoses\": [{\"fault\": \"made-up-fault\", \"variant\": 0, \"text\": \"paints "
          "<tile> 7 & \\\"its\\\" pixels sideways\"}]",
          "\"first_difference\": {\"view_pixel\": [1, 0], "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        for (const std::string& want : c.holds) {
            EXPECT_NE(c.output.find(want), std::string::npos) << c.output;
        }
    }
}

// The page's index.html for run, as written.
std::string page_of(const SuiteRun& run) {
    const std::map<std::string, DataSet> sets = {{"small", small_set()}};
    const std::vector<std::string> patterns; // the outputs keep a reference
    for (const Output& o : report_outputs("report", run, sets, patterns)) {
        if (o.name == "report/index.html") {
            char* text = nullptr;
            std::size_t size = 0;
            std::FILE* fp = open_memstream(&text, &size);
            std::string why;
            EXPECT_TRUE(o.write(fp, why)) << why;
            std::fclose(fp);
            std::string page(text, size);
            std::free(text);
            return page;
        }
    }
    return "";
}

// The page's crop is 32 x 32 view pixels at 8x (fewer in a smaller view),
// centred on the first difference as far as the view allows: its picture's
// offset and the outlined pixel's place, worked out by hand.
TEST(Writers, ThePageCropsAroundTheFirstDifference) {
    struct Case {
        std::uint32_t w, h, u, v;
        const char* crop; // the crop's window, picture and outline styles
    };
    const Case cases[] = {
        {64, 40, 40, 20,
         "width: 256px; height: 256px\"><img class=\"crop\" src=\"01-shot.png\" alt=\"crop\" "
         "data-case=\"1\" data-w=\"64\" data-h=\"40\" style=\"width: 512px; height: 320px; "
         "left: -192px; top: -32px\"><div class=\"mark\" style=\"width: 8px; height: 8px; left: "
         "128px; top: 128px\"></div></div><figcaption>first difference, view pixel (40, 20), "
         "8x</figcaption>"},
        {64, 40, 5, 2,
         "style=\"width: 512px; height: 320px; left: 0px; top: 0px\"><div class=\"mark\" "
         "style=\"width: 8px; height: 8px; left: 40px; top: 16px\">"},
        {64, 40, 63, 39,
         "style=\"width: 512px; height: 320px; left: -256px; top: -64px\"><div class=\"mark\" "
         "style=\"width: 8px; height: 8px; left: 248px; top: 248px\">"},
        {8, 4, 6, 3,
         "width: 64px; height: 32px\"><img class=\"crop\" src=\"01-shot.png\" alt=\"crop\" "
         "data-case=\"1\" data-w=\"8\" data-h=\"4\" style=\"width: 64px; height: 32px; left: "
         "0px; top: 0px\"><div class=\"mark\" style=\"width: 8px; height: 8px; left: 48px; "
         "top: 24px\">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " at " +
                     std::to_string(c.u) + "," + std::to_string(c.v));
        SuiteRun run;
        run.width = c.w;
        run.height = c.h;
        CaseResult r = failing_case();
        r.verdict.view = View{c.w, c.h, {3, 5}};
        r.verdict.total = c.w * c.h;
        r.verdict.differing = 2;
        r.verdict.differs.assign(std::size_t{c.w} * c.h, 0);
        // The first difference, and one after it in reading order.
        r.verdict.differs[std::size_t{c.v} * c.w + c.u] = 1;
        r.verdict.differs.back() = 1;
        r.verdict.first.u = c.u;
        r.verdict.first.v = c.v;
        r.shot.width = c.w;
        r.shot.height = c.h;
        r.shot.pixels.assign(std::size_t{c.w} * c.h, 9);
        run.results = {r};
        const std::string page = page_of(run);
        EXPECT_NE(page.find(c.crop), std::string::npos) << page.substr(page.find("<figure>"), 900);
    }
}

// A row added to the fault table is a name the verdict's schema must know.
TEST(Writers, TheSchemaNamesEveryFaultOfTheTable) {
    std::ifstream in(SCHEMA_DIR "/verdict-1.schema.json");
    const std::string schema{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t start = schema.find("\"enum\": [", schema.find("\"fault\": {"));
    ASSERT_NE(start, std::string::npos);
    const std::string names = schema.substr(start, schema.find(']', start) - start);
    std::size_t listed = 0;
    for (const Fault& f : fault_table()) {
        EXPECT_NE(names.find("\"" + std::string(f.name) + "\""), std::string::npos) << f.name;
        ++listed;
    }
    EXPECT_EQ(static_cast<std::size_t>(std::count(names.begin(), names.end(), ',')) + 1, listed);
}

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

// Whether text is UTF-8, decoded strictly here, of characters a YAML document
// may hold and that no YAML reader, 1.1 or 1.2, takes for a line break.
bool only_yaml_chars(const std::string& text) {
    return testing_support::all_code_points(text, [](std::uint32_t cp) {
        const bool printable = (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xD7FF) ||
                               (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        return printable && cp != 0x2028 && cp != 0x2029;
    });
}

// What a renderer's message of any bytes becomes in the TAP's YAML.
TEST(YamlQuoted, EachKindOfTextBecomesWhatYamlAllows) {
    struct Case {
        const char* what;
        std::string in, out;
    };
    const Case cases[] = {
        {"plain text", "renderer fails", R"("renderer fails")"},
        {"empty", "", R"("")"},
        {"quote and backslash escaped", R"(say "C:\DOS")", R"("say \"C:\\DOS\"")"},
        {"markup as it is", "<a href='x'>&", R"("<a href='x'>&")"},
        {"tab, CR and LF as blanks", "a\tb\rc\nd", R"("a b c d")"},
        {"NUL and other C0 controls", std::string("a\0b\x01\x1f", 5), R"("a\x00b\x01\x1F")"},
        {"an escape sequence", "\x1b[31mred", R"("\x1B[31mred")"},
        {"DEL", "a\x7f", R"("a\x7F")"},
        {"last before DEL", "~", R"("~")"},
        {"C1 controls, NEL among them", utf8(0x80) + utf8(0x85) + utf8(0x9F), R"("\x80\x85\x9F")"},
        {"first after the C1 controls", utf8(0xA0), "\"" + utf8(0xA0) + "\""},
        {"the line and paragraph separators", utf8(0x2028) + utf8(0x2029), R"("\u2028\u2029")"},
        {"last before the surrogates", utf8(0xD7FF), "\"" + utf8(0xD7FF) + "\""},
        {"a surrogate, three bad bytes", utf8(0xD800), R"("\uFFFD\uFFFD\uFFFD")"},
        {"first after the surrogates", utf8(0xE000), "\"" + utf8(0xE000) + "\""},
        {"U+FFFD kept", utf8(0xFFFD), "\"" + utf8(0xFFFD) + "\""},
        {"U+FFFE", "a" + utf8(0xFFFE) + "b", R"("a\uFFFEb")"},
        {"U+FFFF at the end", "a" + utf8(0xFFFF), R"("a\uFFFF")"},
        {"U+FFFE cut short", "\xef\xbf", R"("\uFFFD\uFFFD")"},
        {"first beyond the basic plane", utf8(0x10000), "\"" + utf8(0x10000) + "\""},
        {"U+10FFFF, the last", utf8(0x10FFFF), "\"" + utf8(0x10FFFF) + "\""},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\uFFFD\uFFFD\uFFFD\uFFFD")"},
        {"a lone continuation byte", "a\x80z", R"("a\uFFFDz")"},
        {"an overlong NUL", "\xc0\x80", R"("\uFFFD\uFFFD")"},
        {"bytes that never start UTF-8", "\xfe\xff", R"("\uFFFD\uFFFD")"},
        {"valid UTF-8 kept", "\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = yaml_quoted(c.in);
        EXPECT_EQ(out, c.out);
        EXPECT_TRUE(only_yaml_chars(out));
    }
}

// Every code point, surrogates included, leaves only characters YAML allows.
TEST(YamlQuoted, NoCodePointLeavesAForbiddenCharacter) {
    for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        const std::string out = yaml_quoted("x" + utf8(cp) + "y");
        if (!only_yaml_chars(out)) {
            ADD_FAILURE() << "U+" << std::hex << cp;
        }
    }
}

} // namespace
