/*
 * Builds the HTML report of a suite run as a list of outputs, each a path with a function that
 * writes the file later. A failing case gives three PNG pictures, and index.html comes last, with
 * a table of all cases and a section for each that failed or ran into trouble. The page and the
 * picture files meet only through picture_name. The page's scripts share two constants: CASES,
 * filled by each failing case's section, and SETS, written at the end just before the code that
 * comes from page_js. The run, the data sets and the patterns are held by reference, so they must
 * outlive the outputs.
 */
#include "report/page.hpp"

#include "suite/baseline.hpp"

#include "judge/compare.hpp"
#include "report/page_assets.hpp"
#include "report/text.hpp"
#include "write/markup.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace diagonal {

// Used for the file's path and for the page's img src, so the two agree. The number is padded to
// two digits, but not cut: 7 gives 07-shot.png and 123 gives 123-shot.png.
std::string picture_name(int number, const char* what) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%s.png", number, what);
    return text;
}

namespace {

std::string base64(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every started group of three bytes becomes four digits: 4 bytes make 2 groups and so 8
    // digits.
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::uint32_t a = data[i];
        // Bytes past the end count as zero, so that the last group can be packed into 24 bits like
        // the others.
        const std::uint32_t b = i + 1 < size ? data[i + 1] : 0;
        const std::uint32_t c = i + 2 < size ? data[i + 2] : 0;
        const std::uint32_t v = a << 16 | b << 8 | c;
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        // Padding replaces the digits that hold no input bits. A single byte 0x4D gives the
        // six-bit values 19 and 16 and then two pads: TQ==.
        out += i + 1 < size ? digits[v >> 6 & 63] : '=';
        out += i + 2 < size ? digits[v & 63] : '=';
    }
    return out;
}

const char* status_name(CaseStatus s) {
    switch (s) {
    case CaseStatus::pass:
        return "ok";
    case CaseStatus::fail:
        return "not ok";
    case CaseStatus::trouble:
        return "trouble";
    }
    return "";
}

const char* yes_no(bool b) {
    return b ? "yes" : "no";
}

// Said where the pointer would show a pixel when a case's pixels are not in
// the page.
const char no_pixel_data[] = "This view is too large for the page to hold its pixels (more than "
                             "1 MiB a case): pointing says where, not what; the pictures beside "
                             "the page show them.";

// Beside the whole pictures, a window of crop_side view pixels a side (fewer
// in a smaller view) at crop_zoom, centred as far as the view allows on the
// first differing pixel in reading order, which is outlined: it shows what
// the toggle shows, from the case's pictures, so it needs no pixel data in
// the page.
constexpr std::uint32_t crop_side = 32;
// A view pixel becomes a square of 8 CSS pixels, so the window is at most 32 * 8 = 256 CSS pixels
// a side.
constexpr std::uint32_t crop_zoom = 8;

// Takes a signed number because the crop moves its picture by negative offsets.
std::string px(std::int64_t v) {
    return std::to_string(v) + "px";
}

// Returns an empty string, and so adds no figure, when differs does not cover the view or marks no
// pixel.
std::string crop_figure(const CaseResult& r, std::uint32_t width, std::uint32_t height) {
    const Bytes& differs = r.verdict.differs;
    const std::size_t pixels = std::size_t{width} * height;
    // The width is tested by itself because an empty view would match an empty differs, and the
    // width is a divisor below.
    if (differs.size() != pixels || width == 0) {
        return "";
    }
    // differs holds a 1 for each differing pixel, row after row, so the first 1 in memory is the
    // first difference in reading order.
    const void* first = std::memchr(differs.data(), 1, pixels);
    if (first == nullptr) {
        return "";
    }
    // The offset splits into a column and a row: in a view 320 wide, offset 32100 is column 100 of
    // row 100.
    const std::size_t at =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(first) - differs.data());
    const auto u = static_cast<std::uint32_t>(at % width);
    const auto v = static_cast<std::uint32_t>(at / width);
    // Centres the window on p and then holds it inside the view; side must not exceed full, which
    // the min calls below ensure. With side 32 and full 320, p = 100 gives 84, p = 5 gives 0, and
    // p = 315 gives 288 instead of 299.
    const auto corner = [](std::uint32_t p, std::uint32_t side, std::uint32_t full) {
        return std::min(p > side / 2 ? p - side / 2 : 0, full - side);
    };
    const std::uint32_t cw = std::min(crop_side, width);
    const std::uint32_t ch = std::min(crop_side, height);
    const std::uint32_t x0 = corner(u, cw, width);
    const std::uint32_t y0 = corner(v, ch, height);
    const std::string number = std::to_string(r.number);
    // The crop is the whole shot picture enlarged and moved up and left behind a small box. For u
    // = 100 and x0 = 84 the picture's left is -672px and the outline's is 128px. The corner is
    // widened to a signed type before it is negated, as an unsigned negation would wrap to a huge
    // offset.
    return "<figure><div class=\"crop\" id=\"crop-" + number +
           "\" style=\"width: " + px(cw * crop_zoom) + "; height: " + px(ch * crop_zoom) +
           "\"><img class=\"crop\" src=\"" + picture_name(r.number, "shot") +
           "\" alt=\"crop\" data-case=\"" + number + "\" data-w=\"" + std::to_string(width) +
           "\" data-h=\"" + std::to_string(height) + "\" style=\"width: " + px(width * crop_zoom) +
           "; height: " + px(height * crop_zoom) + "; left: " + px(-std::int64_t{x0} * crop_zoom) +
           "; top: " + px(-std::int64_t{y0} * crop_zoom) +
           "\"><div class=\"mark\" style=\"width: " + px(crop_zoom) + "; height: " + px(crop_zoom) +
           "; left: " + px((u - x0) * crop_zoom) + "; top: " + px((v - y0) * crop_zoom) +
           "\"></div></div><figcaption>first difference, view pixel (" + std::to_string(u) + ", " +
           std::to_string(v) + "), " + std::to_string(crop_zoom) + "x</figcaption></figure>\n";
}

// The style (report/page.css) and the script (report/page.js: the embedded
// pixel data, for a page opened from the disk may not read the pixels of its
// own pictures; the zoom and the pointing) come from page_assets.hpp.

// The page, written to fp a part at a time: each case's pixel data goes out
// with its section, so that no more than one case's is held at once.
bool write_page(std::FILE* fp, const SuiteRun& run, const std::map<std::string, DataSet>& sets,
                const std::vector<std::string>& patterns) {
    // A failed write is remembered: later calls write nothing more, and the function returns false
    // at the end. The text is cleared either way, so h can be filled again for the next part.
    bool ok = true;
    const auto put = [fp, &ok](std::string& text) {
        ok = ok && std::fwrite(text.data(), 1, text.size(), fp) == text.size();
        text.clear();
    };
    // Counts every case that did not pass, trouble and known failures included; the heading's
    // passed number is what remains.
    std::size_t failing = 0;
    for (const CaseResult& r : run.results) {
        failing += r.status() != CaseStatus::pass ? 1 : 0;
    }
    std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    h += "<link rel=\"icon\" href=\"data:,\">\n<title>bakesuite report</title>\n<style>\n";
    h += page_css;
    h += "</style>\n</head>\n<body>\n";
    h += "<h1>bakesuite: " + std::to_string(run.results.size() - failing) + " passed, " +
         std::to_string(failing) + " failed</h1>\n";
    h += "<p>Case table " + std::to_string(suite_version) + ", " +
         std::to_string(run.results.size()) + " cases at " + std::to_string(run.width) + " x " +
         std::to_string(run.height) + ", " + form_name(run.form) + ".</p>\n";
    // No box at all when nothing fails: an empty one looks like a lost line.
    if (!patterns.empty()) {
        h += "<pre id=\"patterns\">";
        for (const std::string& p : patterns) {
            h += markup_escaped("# " + p) + "\n";
        }
        h += "</pre>\n";
    }
    h += "<table id=\"cases\">\n<tr><th>#</th><th>result</th><th>set</th><th>position</th>"
         "<th>reduced</th><th>X mod 4</th><th>Y mod 16 = 0</th><th>crosses x wrap</th>"
         "<th>crosses y wrap</th><th>wraps smaller</th><th>map smaller</th>"
         "<th>fewer tiles</th><th>negative</th><th>beyond</th><th>diagnosis</th></tr>\n";
    for (const CaseResult& r : run.results) {
        const CaseProperties& p = r.properties;
        const CaseStatus status = r.status();
        std::string row_class = status == CaseStatus::pass   ? "pass"
                                : status == CaseStatus::fail ? "fail"
                                                             : "trouble";
        // With a baseline or retries, known failures, unexpected passes and
        // flaky cases are shown apart, by their mark.
        std::string result = status_name(status);
        const Mark mark = case_mark(r);
        if (run.marked && (mark == Mark::xfail || mark == Mark::xpass || mark == Mark::flake)) {
            result = mark_name(mark);
            row_class = mark == Mark::xfail ? "xfail" : mark == Mark::xpass ? "xpass" : "flake";
        }
        // A case in trouble starts with its error; diagnosis lines from the report follow,
        // separated by semicolons.
        std::string diagnosis;
        if (status == CaseStatus::trouble) {
            diagnosis = r.verdict.error;
        }
        for (const ReportLine& line : report_lines(r.verdict)) {
            if (line.kind == ReportLine::Kind::diagnosis) {
                diagnosis += (diagnosis.empty() ? "" : "; ") + line.label + ": " + line.text;
            }
        }
        const std::string number = std::to_string(r.number);
        // A passing case has no section further down, so its number is not a link. The position is
        // the case's name without the set and the one character after it, which needs case_name to
        // start with exactly those. The limits in the beyond column are tested from the largest
        // down, so that only the largest one that applies is shown.
        h += "<tr class=\"" + row_class + "\"><td>" +
             (status == CaseStatus::pass ? number
                                         : "<a href=\"#case-" + number + "\">" + number + "</a>") +
             "</td><td class=\"verdict\">" + result + "</td><td>" + r.set + "</td><td>" +
             markup_escaped(case_name(r).substr(r.set.size() + 1)) + "</td><td>" +
             std::to_string(r.at.x) + "," + std::to_string(r.at.y) + "</td><td>" +
             std::to_string(p.x_mod_4) + "</td><td>" + yes_no(p.y_on_tile_row) + "</td><td>" +
             yes_no(p.crosses_x) + "</td><td>" + yes_no(p.crosses_y) + "</td><td>" +
             yes_no(p.wraps_smaller) + "</td><td>" + yes_no(p.map_smaller) + "</td><td>" +
             yes_no(p.fewer_tiles) + "</td><td>" + yes_no(p.negative) + "</td><td>" +
             (p.beyond_32   ? "2^32"
              : p.beyond_31 ? "2^31"
              : p.beyond_15 ? "2^15"
                            : "no") +
             "</td><td>" + markup_escaped(diagnosis) + "</td></tr>\n";
    }
    h += "</table>\n";
    h += "<p>Zoom: <button data-zoom=\"1\">1x</button> <button data-zoom=\"2\">2x</button> "
         "<button data-zoom=\"3\">3x</button> <button data-zoom=\"4\">4x</button> "
         "<button data-zoom=\"8\">8x</button> <span id=\"zoom-value\"></span>. "
         "Point at a picture to see what its pixel is.</p>\n";
    // CASES must exist before the first section's script pushes into it, so it is written ahead of
    // them all.
    h += "<script>\nconst CASES = [];\n</script>\n";
    put(h);
    for (const CaseResult& r : run.results) {
        const std::string number = std::to_string(r.number);
        // A case in trouble gets its messages but no pictures, in step with report_outputs, which
        // makes pictures only for failing cases.
        if (r.status() == CaseStatus::trouble) {
            h += "<section class=\"case\" id=\"case-" + number + "\">\n<h2>not ok " + number +
                 " - " + markup_escaped(case_name(r)) +
                 "</h2>\n<pre>trouble: " + markup_escaped(r.verdict.error) +
                 (r.renderer_ran ? "\nstderr: " + markup_escaped(r.stderr_line) : "") +
                 "</pre>\n</section>\n";
            // Nothing is written out here: the section waits in h and goes out with the next
            // failing case or with the end of the page.
            continue;
        }
        if (r.status() != CaseStatus::fail) {
            continue;
        }
        h += "<section class=\"case\" id=\"case-" + number + "\">\n<h2>not ok " + number + " - " +
             markup_escaped(case_name(r)) + "</h2>\n<pre>";
        h += markup_escaped(report_text(r.shot_name, r.verdict));
        // The pointed pixel's line above the pictures, where it stays in sight.
        const std::size_t pixels = std::size_t{run.width} * run.height;
        // Adds the expected frame's one byte a pixel to the shot's bytes, before base64 makes them
        // a third longer. A colour shot of 320 x 200 comes to 64000 + 192000 = 256000 bytes.
        const bool embedded = pixels + r.shot.pixels.size() <= page_pixel_limit;
        h += "</pre>\n<div class=\"info\" id=\"info-" + number + "\">" +
             (embedded ? "" : no_pixel_data) + "</div>\n";
        h += "<div class=\"pictures\">\n";
        const std::string size = "data-w=\"" + std::to_string(run.width) + "\" data-h=\"" +
                                 std::to_string(run.height) + "\"";
        // One picture that shows the shot or the expected frame, so that a
        // click flips between them where the eye already is.
        h += "<figure><img class=\"frame\" src=\"" + picture_name(r.number, "shot") +
             "\" alt=\"toggle\" data-case=\"" + number + "\" data-shows=\"shot\" " + size +
             "><figcaption><button class=\"toggle\" data-case=\"" + number +
             "\">shot: show expected</button></figcaption></figure>\n";
        h += crop_figure(r, run.width, run.height);
        // These words must match the names that report_outputs gives its pictures, or the page
        // would point at files that do not exist.
        for (const char* what : {"shot", "expected", "diff"}) {
            h += "<figure><img class=\"frame\" src=\"" + picture_name(r.number, what) +
                 "\" alt=\"" + what + "\" data-case=\"" + number + "\" " + size + "><figcaption>" +
                 what + "</figcaption></figure>\n";
        }
        h += "</div>\n</section>\n";
        // The position given to the script is the reduced one, and channels tells it how many
        // bytes of the shot make up one pixel.
        h += "<script>\nCASES.push({number: " + number + ", set: \"" + r.set +
             "\", x: " + std::to_string(r.at.x) + ", y: " + std::to_string(r.at.y) +
             ", w: " + std::to_string(run.width) + ", h: " + std::to_string(run.height) +
             ", channels: " + (r.shot.kind == ShotKind::colour ? "3" : "1");
        if (embedded) {
            // The expected frame is rendered again here from the data set instead of being kept
            // for each case, and is released once its text is in h.
            const Bytes expected = render_frame(sets.at(r.set), r.verdict.view);
            h += ",\n expected: \"" + base64(expected.data(), expected.size()) + "\",\n shot: \"" +
                 base64(r.shot.pixels.data(), r.shot.pixels.size()) + "\"";
        }
        h += "});\n</script>\n";
        // Writes this case out and empties h before the next one adds its pixels.
        put(h);
    }
    std::string sets_js = "const SETS = {\n";
    // Each set is written once, under the name that the entries in CASES use, however many cases
    // share it. The map's header is skipped: its width and wraps are given as plain numbers and
    // only the cells are encoded.
    for (const auto& [name, data] : sets) {
        const MapHeader& hd = data.header;
        sets_js += "\"" + name + "\": {width: " + std::to_string(hd.width) +
                   ", xWrap: " + std::to_string(hd.x_wrap) +
                   ", yWrap: " + std::to_string(hd.y_wrap) + ",\n cells: \"" +
                   base64(data.map.data() + header_bytes, data.map.size() - header_bytes) +
                   "\",\n palette: \"" + base64(data.palette.data(), data.palette.size()) +
                   "\"},\n";
    }
    sets_js += "};\n";
    // The page's code goes last, when both constants and the elements of the page are already
    // there.
    h += "<script>\n" + sets_js + "\n" + page_js + "</script>\n</body>\n</html>\n";
    put(h);
    return ok;
}

// Describes the shot without copying its pixels: fill copies the rows asked for when the picture
// is written. It refers to the shot, which must therefore outlive the Picture.
Picture shot_picture(const Shot& shot) {
    Picture p;
    p.width = shot.width;
    p.height = shot.height;
    p.channels = shot.kind == ShotKind::colour ? 3 : 1;
    // Bytes in a row, with no padding between rows: a colour shot 320 wide has 960, so row 10
    // starts at byte 9600.
    const std::size_t row = std::size_t{p.width} * p.channels;
    p.fill = [&shot, row](std::uint32_t first, std::uint32_t rows, std::uint8_t* out) {
        std::memcpy(out, &shot.pixels[first * row], rows * row);
    };
    return p;
}

} // namespace

// Writes nothing itself. The functions it returns refer to the elements of run and sets, not to
// copies, so neither may be changed or destroyed until every output has been written.
std::vector<Output> report_outputs(const std::string& dir, const SuiteRun& run,
                                   const std::map<std::string, DataSet>& sets,
                                   const std::vector<std::string>& patterns) {
    std::vector<Output> outputs;
    for (const CaseResult& r : run.results) {
        if (r.status() != CaseStatus::fail) {
            continue;
        }
        // A failing case whose set is missing from sets makes at throw here, before any output has
        // been returned.
        const DataSet& data = sets.at(r.set);
        outputs.push_back({in_dir(dir, picture_name(r.number, "shot").c_str()),
                           [&r, &data](std::FILE* fp, std::string& why) {
                               // The palette is scaled inside the function, so it is made only
                               // when the file is written and lives as long as write_png needs the
                               // pointer.
                               const Colours colours = scaled_palette(data.palette);
                               return write_png(fp, shot_picture(r.shot), &colours, why);
                           }});
        outputs.push_back({in_dir(dir, picture_name(r.number, "expected").c_str()),
                           [&r, &data](std::FILE* fp, std::string& why) {
                               const Colours colours = scaled_palette(data.palette);
                               return write_png(fp, frame_picture(data, r.verdict.view), &colours,
                                                why);
                           }});
        outputs.push_back({in_dir(dir, picture_name(r.number, "diff").c_str()),
                           [&r, &data](std::FILE* fp, std::string& why) {
                               // The diff picture is written without a palette, unlike the two
                               // before it.
                               return write_png(fp, diff_picture(data, r.verdict), nullptr, why);
                           }});
    }
    // The page is added even when no case failed; a run that passes still gets its table.
    outputs.push_back(
        {in_dir(dir, "index.html"), [&run, &sets, &patterns](std::FILE* fp, std::string&) {
             return write_page(fp, run, sets, patterns);
         }});
    return outputs;
}

} // namespace diagonal
