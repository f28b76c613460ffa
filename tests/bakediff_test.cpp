// bakediff run as a user runs it, on shots made here from the frames the
// test computes from the file bytes: sound ones, ones with each renderer
// mistake built from its own definition, shifted, recoloured and broken ones.
// The names bakediff gives, its status, its first difference and its diff
// picture are checked against those frames; the report's wording against
// the literal reports in golden/ (BAKEDIFF_WRITE_GOLDEN=1 writes them anew).
#include "frame_model.hpp"
#include "png_support.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;
using frame_model::Bytes;
using frame_model::Files;
using frame_model::Point;
using frame_model::Renderer;
using Triple = std::array<std::uint8_t, 3>;

namespace {

// Expected in full after each usage error's message, and at the start of the --help text, so a
// change to bakediff's option line has to be made here as well.
const std::string usage =
    "Usage: bakediff [-d DIR] [-s WxH] [-f png|linear|planar] [-p DAC] [-o DIFF] [-v] SHOT [POS]\n";

// A data set and the view the shots are taken of.
struct Scene {
    // Also the key under which made() caches the data set: scenes with the same text share one set
    // on disk, so their tiles, map and wraps must be equal. The three gallery scenes rely on this;
    // wrapped needs a name of its own because its header is patched.
    const char* what;
    std::vector<std::string> tiles, map;
    std::string pos; // as given to bakediff
    // Reduced by the wrapped size in pixels: for small, 10 x 5 tiles are 160 x 80, so -20,-10
    // becomes (140, 70). expect() compares it with canvas positions and the report's first line
    // prints it, so it must be within the map here.
    Point at;        // pos reduced
    std::uint32_t width = 320, height = 200;
    // In tiles, not pixels. made() tests x_wrap alone and then patches both, so a scene that sets
    // one has to set the other.
    int x_wrap = 0, y_wrap = 0; // patched into the header when not 0
};

// The gallery's: the view crosses the right and bottom edges and shows
// column 0 and row 0, so nearly every mistake shows.
const Scene gallery{"gallery data set", {}, {"40", "25"}, "480,300", {480, 300}};
// The same at 640 x 480: large enough that the faults' frames are tried on
// several threads.
const Scene gallery_large{"gallery data set", {}, {"40", "25"}, "480,300", {480, 300}, 640, 480};
// The same with a fine scroll X mod 4 = 2.
const Scene gallery_fine{"gallery data set", {}, {"40", "25"}, "482,301", {482, 301}};
// Wraps smaller than the map (30 x 20 of 40 x 25), crossed by the view.
const Scene wrapped{"wrapped data set", {}, {"40", "25"}, "400,250", {400, 250}, 320, 200, 30, 20};
// 64 x 48 of a 160 x 80 map, crossing both edges from a negative position.
const Scene small{"16 tiles, 10 x 5 map", {"16"}, {"10", "5"}, "-20,-10", {140, 70}, 64, 48};
// The default set at its second offset pair: far from the edges.
const Scene default_at_2{"default data set", {}, {}, "@2", {336, 224}};

// The renderer mistakes whose frames differ in indices, as bakediff's
// manual defines them, each with its variants.
struct FrameFault {
    std::string name;
    std::vector<Renderer> variants;
};

// Lets a faulty renderer run past the end of the map file and still give a defined frame. Only the
// upper end is checked, so at must be 0 or more.
int cell_or_0(const Files& f, std::int64_t at) {
    return at < static_cast<std::int64_t>(f.map.size()) ? f.map_byte(static_cast<std::size_t>(at))
                                                        : 0;
}

// Takes a plain function pointer, so the lambdas given to it cannot capture. What is not set here
// stays as in a default Renderer, so the frame differs from the sound one by this mistake alone.
Renderer with_tile_pixel(std::uint8_t (*pixel)(const Files&, int, int, int)) {
    Renderer r;
    r.tile_pixel = pixel;
    return r;
}

Renderer with_cell(int (*cell)(const Files&, std::int64_t, std::int64_t)) {
    Renderer r;
    r.cell = cell;
    return r;
}

// Cell (c, r) from map byte h + r width + c.
Renderer with_header(int h) {
    // The lambda keeps its own copy of h, because the renderers live in a static list long after
    // this call returns. With h = 33 cell (c, r) shows the byte of the cell to its right; h = 32
    // is the sound layout.
    Renderer r;
    r.cell = [h](const Files& f, std::int64_t c, std::int64_t row) {
        return cell_or_0(f, h + row * f.width + c);
    };
    return r;
}

// Built on first use and kept for the whole run, so frame_fault() can hand out references. The
// names are compared with the NAME in bakediff's diagnosis lines and must match them exactly. The
// order of the variants matters too, as tests pick them by number.
const std::vector<FrameFault>& frame_faults() {
    using frame_model::sound_tile_pixel;
    static const std::vector<FrameFault> faults = [] {
        Renderer one_plane, plane_unrotated, no_wrap, at_size, minus_one, plus_one;
        one_plane.one_plane = true;
        plane_unrotated.plane_unrotated = true;
        no_wrap.wraps = false;
        at_size.wraps_at_size = true;
        minus_one.tile_shift = -1;
        plus_one.tile_shift = 1;
        std::vector<Renderer> headers;
        for (int h = 0; h <= 64; ++h) {
            // 32 is the sound header length and would be no mistake. Leaving it out shifts the
            // numbering: variant k is a header of k bytes up to 31 and of k + 1 bytes from 32 on,
            // so variant 30 is 30 bytes, variant 32 is 33 and variant 63 is 64.
            if (h != 32) {
                headers.push_back(with_header(h));
            }
        }
        return std::vector<FrameFault>{
            {"planes-as-rows", {with_tile_pixel([](const Files& f, int t, int x, int y) {
                 // Takes a tile's 256 bytes as 16 rows of 16 pixels: pixel (5, 2) comes from byte
                 // 16 * 2 + 5 = 37 of the tile.
                 return f.tile_byte(static_cast<std::size_t>(256 * t + 16 * y + x));
             })}},
            {"plane-order", {with_tile_pixel([](const Files& f, int t, int x, int y) {
                 // Takes the four 64-byte planes in reverse: pixel (5, 2) is in plane 5 % 4 = 1
                 // but is read from 3 - 1 = 2, at byte 64 * 2 + 4 * 2 + 1 = 137 of the tile.
                 return f.tile_byte(
                     static_cast<std::size_t>(256 * t + 64 * (3 - x % 4) + 4 * y + x / 4));
             })}},
            {"one-plane", {one_plane}},
            {"plane-unrotated", {plane_unrotated}},
            {"header", headers},
            {"row-stride", {with_cell([](const Files& f, std::int64_t c, std::int64_t r) {
                 // The stride is fixed at 255 whatever the map's width, so on a map 255 cells
                 // wide, like the default one, this frame is the sound one.
                 return cell_or_0(f, 32 + 255 * r + c);
             })}},
            {"transposed", {with_cell([](const Files& f, std::int64_t c, std::int64_t r) {
                 // Swaps column and row. On a map that is not square this can pass the last cell:
                 // at 40 x 25, cell (39, 24) asks for byte 32 + 39 * 40 + 24 = 1616, while header
                 // and cells take 1032. cell_or_0 then gives tile 0.
                 return cell_or_0(f, 32 + c * f.width + r);
             })}},
            {"no-wrap", {no_wrap}},
            {"wrap-at-size", {at_size}},
            {"tile-off-by-one", {minus_one, plus_one}},
            {"mirrored", {with_tile_pixel([](const Files& f, int t, int x, int y) {
                 // Mirrors inside each tile, pixel 0 taking the value of pixel 15; the cells keep
                 // their places, so this is not the whole view mirrored.
                 return sound_tile_pixel(f, t, 15 - x, y);
             })}},
            {"upside-down", {with_tile_pixel([](const Files& f, int t, int x, int y) {
                 return sound_tile_pixel(f, t, x, 15 - y);
             })}},
        };
    }();
    return faults;
}

// An unknown name throws instead of giving an empty fault, so a misspelt name fails its test
// rather than letting it pass with nothing tried. The reference stays valid because the list is
// static.
const FrameFault& frame_fault(const std::string& name) {
    for (const FrameFault& f : frame_faults()) {
        if (f.name == name) {
            return f;
        }
    }
    throw std::logic_error("no fault " + name);
}

// The mistakes in what colour an index shows.
struct ColourFault {
    std::string name;
    // Each one maps an index to 6-bit components; the scaling to 8 bits is applied afterwards, by
    // colour_table() or frame_model::colours(), so one mistake can be tried under several
    // scalings.
    std::vector<frame_model::Dac> dacs;
};

// The neighbours of entries 0 and 255 fall outside the palette: index 0 one entry early asks for
// -1, index 255 one late asks for 256, and both show black.
Triple entry_or_black(const Files& f, int k) {
    return k < 0 || k > 255 ? Triple{0, 0, 0} : frame_model::sound_dac(f, k);
}

const std::vector<ColourFault>& colour_faults() {
    // Within palette-off-by-one, variant 0 shows entry k - 1 and variant 1 entry k + 1;
    // EqualCausesAreAllNamed and the colour-equal-causes report take variant 1 by number.
    static const std::vector<ColourFault> faults = {
        {"palette-off-by-one",
         {[](const Files& f, int k) { return entry_or_black(f, k - 1); },
          [](const Files& f, int k) { return entry_or_black(f, k + 1); }}},
        {"bgr", {[](const Files& f, int k) {
             const Triple e = frame_model::sound_dac(f, k);
             return Triple{e[2], e[1], e[0]};
         }}},
        {"dac-8-bit", {[](const Files& f, int k) {
             Triple e = frame_model::sound_dac(f, k);
             for (std::uint8_t& v : e) {
                 // Components already multiplied by 4 are written to a DAC that keeps six bits, so
                 // the upper two are lost: 20 becomes 80 and then 80 % 64 = 16, and 63 becomes 252
                 // and then 60.
                 v = static_cast<std::uint8_t>(4 * v % 64);
             }
             return e;
         }}},
    };
    return faults;
}

const ColourFault& colour_fault(const std::string& name) {
    for (const ColourFault& f : colour_faults()) {
        if (f.name == name) {
            return f;
        }
    }
    throw std::logic_error("no fault " + name);
}

std::string point_text(std::int64_t x, std::int64_t y) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

// The shot a renderer made: palette indices, or colours with the scaling it
// used (scale unscaled: the 6-bit components as they are).
struct Shot {
    std::uint32_t width = 0, height = 0;
    Bytes indices;
    bool colour = false;
    frame_model::Scale scale = nullptr;
    Bytes rgb;
};

Shot index_shot(const Bytes& frame, const Scene& s) {
    return {s.width, s.height, frame, false, nullptr, {}};
}

// Turns a frame of indices into colours in two steps, first the DAC and then the scaling. The
// scaling is kept in the shot because expect() needs it to turn the colours back into indices.
Shot colour_shot(const Files& f, const Bytes& frame, const Scene& s, frame_model::Scale scale,
                 const frame_model::Dac& dac = frame_model::sound_dac) {
    return {s.width, s.height, {}, true, scale, frame_model::colours(f, frame, scale, dac)};
}

// Packs a colour into one number that can serve as a map key: (1, 2, 3) gives 0x010203. The
// components are widened before the shift so that no bits are lost.
std::uint32_t key(const std::uint8_t* rgb) {
    return std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2];
}

// The wrapped map, every pixel, for looking for the shot at every position.
struct Canvas {
    // Both sizes must be set before the constructor's body runs, as it reserves and loops by them.
    // They are the wrapped size, so cells beyond a wrap smaller than the map are not drawn.
    std::int64_t width, height;
    Bytes pixels;
    explicit Canvas(const Files& f) : width(f.wrapped_width()), height(f.wrapped_height()) {
        pixels.reserve(static_cast<std::size_t>(width * height));
        for (std::int64_t y = 0; y < height; ++y) {
            for (std::int64_t x = 0; x < width; ++x) {
                pixels.push_back(frame_model::sound_tile_pixel(
                    f, frame_model::sound_cell(f, x / 16, y / 16), static_cast<int>(x % 16),
                    static_cast<int>(y % 16)));
            }
        }
    }
    // True when the sound view with its top-left corner at (x, y) is the shot. Rows and columns
    // wrap separately, so a view across an edge or larger than the map works: at x = 480 on a
    // width of 640, view column 160 is canvas column 0. It stops at the first difference, which
    // keeps trying each position affordable.
    bool shows(const std::vector<int>& shot, std::uint32_t w, std::uint32_t h, std::int64_t x,
               std::int64_t y) const {
        for (std::uint32_t v = 0; v < h; ++v) {
            const std::uint8_t* row = &pixels[static_cast<std::size_t>((y + v) % height * width)];
            for (std::uint32_t u = 0; u < w; ++u) {
                if (row[(x + u) % width] != shot[std::size_t{v} * w + u]) {
                    return false;
                }
            }
        }
        return true;
    }
};

// Drawn once for each data set: the default one is 4080 x 4080 pixels.
const Canvas& canvas_of(const Files& f) {
    // Keyed by the bytes of both files, not by the scene's name, so a patched wrap, being part of
    // the map file, gets a canvas of its own. The unique_ptr keeps a canvas in place as others are
    // added, so returned references stay valid.
    static std::map<std::string, std::unique_ptr<Canvas>> drawn;
    auto& canvas = drawn[f.tiles + f.map];
    if (!canvas) {
        canvas = std::make_unique<Canvas>(f);
    }
    return *canvas;
}

// The shorter way round a wrapping map, with its sign: on a size of 640 a shift of 624 is -16,
// while 320, exactly half, stays positive.
std::int64_t half_shift(std::int64_t d, std::int64_t size) {
    d = frame_model::modulo(d, size);
    return d > size / 2 ? d - size : d;
}

// What bakediff must say of a shot at the scene's view: which pixels differ,
// the first of them, and the faults whose frame is the shot.
struct Expected {
    Bytes reference;
    // One flag for each view pixel, row by row. The diff picture is checked against it, so it has
    // to be filled even where only the counts seem of interest.
    std::vector<bool> differs;
    std::size_t differing = 0;
    // Index of the first differing pixel in row order, or the number of pixels when none differs;
    // read it as a pixel only when differing is not 0.
    std::size_t first = 0;
    std::set<std::string> named;
    // Positions other than the scene's own that show the shot. The nearest shift below means
    // something only when this is above 0.
    std::uint64_t offset_matches = 0;
    std::int64_t nearest_dx = 0, nearest_dy = 0;
};

// Each index's colour on a DAC under a scaling.
std::vector<Triple> colour_table(const Files& f, frame_model::Scale scale,
                                 const frame_model::Dac& dac = frame_model::sound_dac) {
    std::vector<Triple> table;
    for (int k = 0; k < 256; ++k) {
        Triple c = dac(f, k);
        for (std::uint8_t& v : c) {
            // The scaling comes after the DAC because the colour mistakes are defined on the 6-bit
            // components; the other way round, dac-8-bit would give different colours.
            v = scale(v);
        }
        table.push_back(c);
    }
    return table;
}

// i counts pixels, not bytes; each pixel takes three bytes of rgb.
bool pixel_shows(const Bytes& rgb, std::size_t i, const Triple& colour) {
    return rgb[3 * i] == colour[0] && rgb[3 * i + 1] == colour[1] && rgb[3 * i + 2] == colour[2];
}

// True when every pixel of the colour shot is its frame index's colour in table.
bool shows_colours(const Bytes& rgb, const Bytes& frame, const std::vector<Triple>& table) {
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (!pixel_shows(rgb, i, table[frame[i]])) {
            return false;
        }
    }
    return true;
}

// Works out bakediff's answer without running it. It draws the sound frame, turns the shot into
// indices, marks the differing pixels, then tries each frame mistake, each other position and each
// colour mistake, and names those whose picture is exactly the shot. The search over positions
// takes most of the time on a large map, so callers that need the result twice pass it on.
Expected expect(const Files& f, const Shot& shot, const Scene& s) {
    Expected e;
    const std::uint32_t w = shot.width, h = shot.height;
    const std::size_t total = std::size_t{w} * h;
    e.reference = frame_model::frame(f, s.at.x, s.at.y, w, h);
    // Recognised by the function the shot was made with, so an unscaled shot must be built with
    // frame_model::unscaled itself and not with a lambda that does the same.
    const bool unscaled = shot.colour && shot.scale == frame_model::unscaled;
    // The shot as indices; -1 for a colour that is no palette entry's.
    std::vector<int> idx(total);
    bool all_known = true;
    if (shot.colour) {
        std::map<std::uint32_t, int> by_colour;
        // Counting down lets a lower index overwrite a higher one, so a colour that two entries
        // share is taken as the lowest of them.
        for (int k = 255; k >= 0; --k) {
            const std::uint8_t rgb[3] = {shot.scale(f.component(k, 0)),
                                         shot.scale(f.component(k, 1)),
                                         shot.scale(f.component(k, 2))};
            by_colour[key(rgb)] = k;
        }
        for (std::size_t i = 0; i < total; ++i) {
            const auto it = by_colour.find(key(&shot.rgb[3 * i]));
            idx[i] = it == by_colour.end() ? -1 : it->second;
            all_known = all_known && idx[i] >= 0;
        }
    } else {
        idx.assign(shot.indices.begin(), shot.indices.end());
    }
    e.differs.resize(total);
    e.first = total;
    const std::vector<Triple> rounded = colour_table(f, frame_model::by_rounding);
    for (std::size_t i = 0; i < total; ++i) {
        // An unscaled shot should have shown the rounded colours.
        const bool d = unscaled ? !pixel_shows(shot.rgb, i, rounded[e.reference[i]])
                                : idx[i] != e.reference[i];
        e.differs[i] = d;
        e.differing += d;
        e.first = d && e.first == total ? i : e.first;
    }
    // A sound shot gets no names, although a mistake that does not show in this view has the very
    // same frame.
    if (e.differing == 0) {
        return e;
    }
    // A pixel of no palette colour is -1 in idx, which no frame of indices contains, so the
    // searches could not succeed and are left out.
    if (!unscaled && all_known) {
        for (const FrameFault& fault : frame_faults()) {
            for (const Renderer& r : fault.variants) {
                if (frame_model::frame_is(f, s.at.x, s.at.y, w, h, r, idx)) {
                    e.named.insert(fault.name);
                    // One matching variant is enough for the name; which one matched is not
                    // recorded.
                    break;
                }
            }
        }
        // The sound frame at another position.
        const Canvas& canvas = canvas_of(f);
        std::int64_t best_distance = -1;
        for (std::int64_t y = 0; y < canvas.height; ++y) {
            for (std::int64_t x = 0; x < canvas.width; ++x) {
                // At the scene's own position the canvas shows the reference, which is already
                // known to differ. The position is compared before shows() is called.
                if (Point{x, y} == s.at || !canvas.shows(idx, w, h, x, y)) {
                    continue;
                }
                ++e.offset_matches;
                const std::int64_t dx = half_shift(x - s.at.x, canvas.width);
                const std::int64_t dy = half_shift(y - s.at.y, canvas.height);
                // Nearest means the smallest sum of the two shifts. As only a smaller sum replaces
                // the best one, the first position in row order wins a tie.
                const std::int64_t distance = std::abs(dx) + std::abs(dy);
                if (best_distance < 0 || distance < best_distance) {
                    e.nearest_dx = dx;
                    e.nearest_dy = dy;
                    best_distance = distance;
                }
            }
        }
        if (e.offset_matches > 0) {
            e.named.insert("offset");
        }
    }
    // The colour mistakes are tried on the reference's indices, that is, on a frame drawn rightly
    // and shown wrongly. They do not depend on all_known, since a picture with red and blue
    // swapped may hold colours the palette lacks.
    if (shot.colour) {
        if (shows_colours(shot.rgb, e.reference, colour_table(f, frame_model::unscaled))) {
            e.named.insert("palette-unscaled");
        }
        for (const ColourFault& fault : colour_faults()) {
            for (const auto& dac : fault.dacs) {
                // A mistake counts under whichever scaling gives the picture, as a colour shot
                // does not say how it was scaled.
                for (const frame_model::Scale scale :
                     {frame_model::by_rounding, frame_model::by_shifting,
                      frame_model::by_times_4}) {
                    if (shows_colours(shot.rgb, e.reference, colour_table(f, scale, dac))) {
                        e.named.insert(fault.name);
                    }
                }
            }
        }
    }
    return e;
}

// The faults a report names, from its "diagnosis: NAME: ..." lines; none
// for "unknown".
std::set<std::string> named_in(const std::string& report) {
    std::set<std::string> names;
    for (std::size_t at = report.find("diagnosis: "); at != std::string::npos;
         at = report.find("\ndiagnosis: ", at + 1)) {
        const std::size_t from = report.find(' ', at + 1) + 1;
        const std::string name = report.substr(from, report.find(':', from) - from);
        if (name != "unknown") {
            names.insert(name);
        }
    }
    return names;
}

// The set is sorted, so comparing two such texts does not depend on the order in which bakediff
// lists its diagnoses, and a failure shows both lists in full.
std::string names_text(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& n : names) {
        text += (text.empty() ? "" : ", ") + n;
    }
    return "{" + text + "}";
}

// The diff picture: the expected frame dimmed, the differing pixels magenta.
void expect_diff_picture(const fs::path& file, const Files& f, const Expected& e,
                         std::uint32_t width, std::uint32_t height) {
    // A failed ASSERT leaves this function only; the test that called it goes on.
    const png_support::Decoded d = png_support::decode(file);
    ASSERT_TRUE(d.ok) << file;
    EXPECT_EQ(d.colour_type, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(d.bit_depth, 8);
    ASSERT_EQ(d.width, width);
    ASSERT_EQ(d.height, height);
    for (std::uint32_t v = 0; v < height; ++v) {
        for (std::uint32_t u = 0; u < width; ++u) {
            const std::size_t i = std::size_t{v} * width + u;
            const std::uint8_t* got = d.rgb(u, v);
            for (int k = 0; k < 3; ++k) {
                // A differing pixel is (255, 0, 255). Another one has 32 plus a quarter of its
                // rounded component: 0 gives 32 and 255 gives 32 + 63 = 95. Dimmed components
                // therefore stay within 32 to 95 and cannot be taken for magenta.
                const int want =
                    e.differs[i]
                        ? (k == 1 ? 0 : 255)
                        : 32 + frame_model::by_rounding(f.component(e.reference[i], k)) / 4;
                // ASSERT rather than EXPECT, so that a wrong picture is reported once and not for
                // each of its pixels.
                ASSERT_EQ(got[k], want) << "view pixel " << point_text(u, v) << ", component " << k;
            }
        }
    }
}

// The PLTE of an indexed shot: the data set's palette scaled by rounding, so
// that its indices show the colours they stand for.
std::vector<png_color> plte_of(const Files& f) {
    std::vector<png_color> plte(256);
    for (int k = 0; k < 256; ++k) {
        plte[k] = {frame_model::by_rounding(f.component(k, 0)),
                   frame_model::by_rounding(f.component(k, 1)),
                   frame_model::by_rounding(f.component(k, 2))};
    }
    return plte;
}

// alpha matters only for a colour shot: -1 writes RGB, any other value used here writes RGBA with
// that alpha throughout. An indexed shot ignores it.
std::string png_of(const Files& f, const Shot& shot, int alpha = -1) {
    return shot.colour
               ? png_support::colour_png(shot.rgb, shot.width, shot.height, alpha)
               : png_support::indexed_png(shot.indices, shot.width, shot.height, plte_of(f));
}

// Runs bakediff on shot (written as shot.png, or raw with -f) in a fresh
// directory and checks its status, the count and first of the differing
// pixels, the faults it names and the diff picture against e. The report.
std::string expect_bakediff(const fs::path& data, const Files& f, const Scene& s, const Shot& shot,
                            const Expected& e, const std::string& file_bytes,
                            std::vector<std::string> options = {},
                            const std::string& shot_name = "shot.png") {
    // Each run gets an empty directory, so a diff picture found afterwards can only come from this
    // run.
    TempDir dir;
    write_bytes(dir / shot_name, file_bytes);
    std::vector<std::string> args = {"-d", data.string()};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {shot_name, s.pos});
    SCOPED_TRACE(describe("bakediff", args));
    const auto run = run_program(BAKEDIFF, args, dir.path());
    EXPECT_EQ(run.err, "");
    const std::string first_line = shot_name + ": " + std::to_string(shot.width) + " x " +
                                   std::to_string(shot.height) + " at " +
                                   point_text(s.at.x, s.at.y) + ": ";
    // Only the first line is compared, because the report of a colour shot goes on with a line
    // about its scaling; the whole report is returned for callers that check the rest. Without a
    // newline npos + 1 is 0, the text taken is empty and the comparison fails.
    if (e.differing == 0) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), first_line + "identical\n");
        EXPECT_FALSE(fs::exists(dir / "Diagonal-diff.png"));
        return run.out;
    }
    EXPECT_EQ(run.status, 1);
    const std::size_t total = std::size_t{shot.width} * shot.height;
    // Searching backwards from position 0 can only match at the very start, so this tests the
    // beginning of the report without needing its full text.
    EXPECT_EQ(run.out.rfind(first_line + std::to_string(e.differing) + " of " +
                                std::to_string(total) + " pixels differ\n",
                            0),
              0u)
        << run.out;
    // The pixel number is turned back into a view position: in a view 320 wide, 16100 is column
    // 16100 % 320 = 100 of row 16100 / 320 = 50.
    const std::string first = "\nfirst difference at view pixel " +
                              point_text(e.first % shot.width, e.first / shot.width) +
                              ": expected index " + std::to_string(e.reference[e.first]);
    EXPECT_NE(run.out.find(first), std::string::npos) << run.out;
    EXPECT_EQ(names_text(named_in(run.out)), names_text(e.named)) << run.out;
    // Holds both ways: unknown has to appear when no mistake gives the shot, and must not appear
    // beside a name.
    EXPECT_EQ(run.out.find("diagnosis: unknown") != std::string::npos, e.named.empty()) << run.out;
    // The default name is built in here, so options that contain -o cannot be passed to this
    // function.
    const std::string diff_line = "diff picture: Diagonal-diff.png\n";
    // The report must end with this line. Taking the smaller of the two lengths keeps the start of
    // the substring from going below 0 when the report is shorter than the line.
    EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), diff_line.size())),
              diff_line);
    expect_diff_picture(dir / "Diagonal-diff.png", f, e, shot.width, shot.height);
    return run.out;
}

// For callers that do not need the expected result themselves. Those that also look at it should
// call expect() once and use the form above, as working it out again repeats the search over the
// map.
std::string expect_bakediff(const fs::path& data, const Files& f, const Scene& s, const Shot& shot,
                            const std::string& file_bytes, std::vector<std::string> options = {},
                            const std::string& shot_name = "shot.png") {
    return expect_bakediff(data, f, s, shot, expect(f, shot, s), file_bytes, std::move(options),
                           shot_name);
}

class BakediffScenes : public ::testing::Test {
  protected:
    struct Made {
        TempDir dir;
        Files files;
    };
    // Each scene's data set, made once for the whole suite.
    static Made& made(const Scene& s) {
        // Static, so the sets outlive the fixture object that gtest makes for each test, and their
        // temporary directories stay until the program ends. Tests share them and must not change
        // the files.
        static std::map<std::string, std::unique_ptr<Made>> sets;
        auto& m = sets[s.what];
        if (!m) {
            m = std::make_unique<Made>();
            frame_model::bake(m->dir.path(), s.tiles, s.map);
            // The patch comes before read_files, so that the model and bakediff, which reads the
            // same directory, work with the same wraps. The x wrap is at offset 26 of the map file
            // and the y wrap at 28.
            if (s.x_wrap != 0) {
                frame_model::patch_map_field(m->dir.path(), 26, s.x_wrap);
                frame_model::patch_map_field(m->dir.path(), 28, s.y_wrap);
            }
            m->files = frame_model::read_files(m->dir.path());
        }
        return *m;
    }
};

using BakediffIdentical = BakediffScenes;
using BakediffFaults = BakediffScenes;
using BakediffColours = BakediffScenes;
using BakediffReports = BakediffScenes;

} // namespace

// One frame goes through each accepted form: indexed PNG, grey PNG whose levels are the indices,
// linear bytes and planar bytes, first written by the test and then by bakeframe. The expected
// result is the same each time, as only the container changes.
TEST_F(BakediffIdentical, EveryKindOfShotOfTheSoundFrame) {
    for (const Scene* s : {&gallery, &small}) {
        SCOPED_TRACE(s->what);
        Made& m = made(*s);
        const Files& f = m.files;
        const Bytes frame = frame_model::frame(f, s->at.x, s->at.y, s->width, s->height);
        const Shot shot = index_shot(frame, *s);
        const std::string size = std::to_string(s->width) + "x" + std::to_string(s->height);
        expect_bakediff(m.dir.path(), f, *s, shot,
                        png_support::indexed_png(frame, s->width, s->height, plte_of(f)));
        expect_bakediff(m.dir.path(), f, *s, shot,
                        png_support::grey_png(frame, s->width, s->height));
        // Raw bytes carry no size, so -s has to go with them; for the PNG shots bakediff takes it
        // from the picture.
        expect_bakediff(m.dir.path(), f, *s, shot, std::string(frame.begin(), frame.end()),
                        {"-f", "linear", "-s", size}, "shot.raw");
        const Bytes planes = frame_model::planes(frame, s->width, s->height);
        expect_bakediff(m.dir.path(), f, *s, shot, std::string(planes.begin(), planes.end()),
                        {"-f", "planar", "-s", size}, "shot.raw");
        // bakeframe's frame of the same view, in each form.
        for (const std::string form : {"png", "linear", "planar"}) {
            TempDir dir;
            // These options go to both programs. For a PNG the size is added for bakeframe only,
            // further down, as bakediff is to read it from the file.
            std::vector<std::string> options = {"-f", form};
            if (form != "png") {
                options.insert(options.end(), {"-s", size});
            }
            // An output name of - makes bakeframe write the frame to standard output, where
            // run_program collects it.
            std::vector<std::string> frame_args = {"-d", m.dir.path().string(), "-o", "-"};
            frame_args.insert(frame_args.end(), options.begin(), options.end());
            if (form == "png") {
                frame_args.insert(frame_args.end(), {"-s", size});
            }
            frame_args.push_back(s->pos);
            const auto made_frame = run_program(BAKEFRAME, frame_args, dir.path());
            ASSERT_EQ(made_frame.status, 0) << made_frame.err;
            expect_bakediff(m.dir.path(), f, *s, shot, made_frame.out, options, "frame");
        }
    }
}

TEST_F(BakediffColours, EachScalingIsFoundAndNamed) {
    struct Scaling {
        frame_model::Scale scale;
        const char* name;
    };
    const Scaling scalings[] = {{frame_model::by_rounding, "rounding"},
                                {frame_model::by_shifting, "shifting"},
                                {frame_model::by_times_4, "times-4"}};
    for (const Scene* s : {&gallery, &small}) {
        SCOPED_TRACE(s->what);
        Made& m = made(*s);
        const Files& f = m.files;
        const Bytes frame = frame_model::frame(f, s->at.x, s->at.y, s->width, s->height);
        for (const Scaling& sc : scalings) {
            SCOPED_TRACE(sc.name);
            // The palette stays 256 distinct colours, so a colour is an index.
            std::vector<std::uint32_t> keys;
            for (int k = 0; k < 256; ++k) {
                const std::uint8_t rgb[3] = {sc.scale(f.component(k, 0)),
                                             sc.scale(f.component(k, 1)),
                                             sc.scale(f.component(k, 2))};
                keys.push_back(key(rgb));
            }
            // std::unique removes only neighbouring duplicates, hence the sort; when it returns
            // the old end, no two of the 256 colours are equal.
            std::sort(keys.begin(), keys.end());
            EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());

            const Shot shot = colour_shot(f, frame, *s, sc.scale);
            const std::string scaled = std::string("\ncolours: scaled by ") + sc.name + "\n";
            for (const int alpha : {-1, 255, 0}) { // RGB; RGBA; alpha is not looked at
                const std::string out =
                    expect_bakediff(m.dir.path(), f, *s, shot, png_of(f, shot, alpha));
                // From the first newline to the end, so the report of an identical colour shot has
                // to be these two lines and nothing more.
                EXPECT_EQ(out.substr(out.find('\n')), scaled);
            }
        }
    }
}

TEST_F(BakediffFaults, EveryFaultIsNamedByItsOwnFrame) {
    // Where a mistake cannot show at the gallery's view, the scene where it does.
    const std::map<std::string, const Scene*> own_scene = {{"plane-unrotated", &gallery_fine},
                                                           {"wrap-at-size", &wrapped}};
    for (const Scene* s : {&gallery, &gallery_fine, &wrapped, &small}) {
        SCOPED_TRACE(s->what + std::string(" at ") + s->pos);
        Made& m = made(*s);
        const Files& f = m.files;
        const Bytes reference = frame_model::frame(f, s->at.x, s->at.y, s->width, s->height);
        for (const FrameFault& fault : frame_faults()) {
            const auto own = own_scene.find(fault.name);
            const Scene* shows_at = own == own_scene.end() ? &gallery : own->second;
            // Every header length would take long; these cover the start of
            // the file, both sides of 32 and the end of the range.
            std::vector<std::size_t> variants;
            for (std::size_t k = 0; k < fault.variants.size(); ++k) {
                // Variant numbers, not lengths: 0, 30, 31, 32 and 63 are headers of 0, 30, 31, 33
                // and 64 bytes.
                const bool header_sample = k == 0 || k == 30 || k == 31 || k == 32 || k == 63;
                if (fault.name != "header" || header_sample) {
                    variants.push_back(k);
                }
            }
            for (const std::size_t k : variants) {
                SCOPED_TRACE(fault.name + ", variant " + std::to_string(k));
                const Bytes frame =
                    frame_model::frame(f, s->at.x, s->at.y, s->width, s->height, fault.variants[k]);
                // In its own scene the first variant has to show. Elsewhere, a mistake that leaves
                // the frame sound has nothing to be named for and is passed over.
                if (s == shows_at && k == 0) {
                    ASSERT_NE(frame, reference) << "the mistake shows in its scene";
                } else if (frame == reference) {
                    continue;
                }
                const Shot shot = index_shot(frame, *s);
                const Expected e = expect(f, shot, *s);
                EXPECT_EQ(e.named.count(fault.name), 1u);
                if (s == shows_at && k == 0) {
                    // Only in its own scene must a mistake be the sole name. In other views two
                    // mistakes may well draw the same frame, and then both are expected in the
                    // report.
                    EXPECT_EQ(e.named, std::set<std::string>{fault.name});
                }
                expect_bakediff(m.dir.path(), f, *s, shot, e,
                                png_support::indexed_png(frame, s->width, s->height, plte_of(f)));
            }
        }
    }
}

TEST_F(BakediffFaults, ShiftedShotsAreFoundWithTheNearestOffset) {
    struct Case {
        const Scene* scene;
        std::int64_t dx, dy;                 // the shot's shift
        std::int64_t nearest_dx, nearest_dy; // the nearest position with its frame
        bool several;                        // the stripes make other positions show the same frame
    };
    // A shift of one tile right and one up changes only column 0 and row 0:
    // away from them such positions show the same frame.
    const Case cases[] = {
        {&gallery, 5, 3, 5, 3, false},     {&gallery, -16, 0, -16, 0, false},
        {&small, 3, -2, 3, -2, false},     {&small, -70, 35, -54, 19, true},
        {&default_at_2, 5, 3, 5, 3, true}, {&default_at_2, -1, 0, -1, 0, true},
    };
    for (const Case& c : cases) {
        const Scene& s = *c.scene;
        SCOPED_TRACE(std::string(s.what) + ", shifted by " + point_text(c.dx, c.dy));
        Made& m = made(s);
        const Files& f = m.files;
        const Bytes frame = frame_model::frame(f, s.at.x + c.dx, s.at.y + c.dy, s.width, s.height);
        const Shot shot = index_shot(frame, s);
        const Expected e = expect(f, shot, s);
        // Later checks read the nearest shift, which is meaningful only when an offset was found,
        // so the case stops here otherwise.
        ASSERT_EQ(e.named, std::set<std::string>{"offset"});
        EXPECT_EQ(e.offset_matches > 1, c.several);
        EXPECT_EQ(e.nearest_dx, c.nearest_dx);
        EXPECT_EQ(e.nearest_dy, c.nearest_dy);
        const std::string out = expect_bakediff(m.dir.path(), f, s, shot, e, png_of(f, shot));
        EXPECT_NE(out.find("offset: is scrolled by dx = " + std::to_string(c.nearest_dx) +
                           ", dy = " + std::to_string(c.nearest_dy) + ", to "),
                  std::string::npos)
            << out;
        // The number of positions is mentioned only when there is more than one; with a single
        // match that wording must be absent.
        EXPECT_EQ(out.find(std::to_string(e.offset_matches) + " positions show") !=
                      std::string::npos,
                  c.several)
            << out;
    }
}

TEST_F(BakediffColours, FaultsAndChangesInColourShots) {
    for (const Scene* s : {&gallery, &default_at_2}) {
        SCOPED_TRACE(s->what);
        Made& m = made(*s);
        const Files& f = m.files;
        const Bytes reference = frame_model::frame(f, s->at.x, s->at.y, s->width, s->height);
        // Each palette mistake under each scaling (on the large default set,
        // where the offset search is long, under one).
        std::vector<frame_model::Scale> scales = {frame_model::by_rounding};
        if (s == &gallery) {
            scales.insert(scales.end(), {frame_model::by_shifting, frame_model::by_times_4});
        }
        for (const ColourFault& fault : colour_faults()) {
            for (std::size_t k = 0; k < fault.dacs.size(); ++k) {
                for (const frame_model::Scale scale : scales) {
                    SCOPED_TRACE(fault.name + ", variant " + std::to_string(k));
                    const Shot shot = colour_shot(f, reference, *s, scale, fault.dacs[k]);
                    const Expected e = expect(f, shot, *s);
                    // Only the mistake's own name is required here, as on the default set others
                    // can give the same colours. expect_bakediff then compares the complete list.
                    EXPECT_EQ(e.named.count(fault.name), 1u);
                    expect_bakediff(m.dir.path(), f, *s, shot, e, png_of(f, shot));
                }
            }
        }
        if (s != &gallery) {
            continue;
        }
        // A mistake in the frame, in colour, RGBA.
        const Bytes mirrored = frame_model::frame(f, s->at.x, s->at.y, s->width, s->height,
                                                  frame_fault("mirrored").variants[0]);
        const Shot mirrored_shot = colour_shot(f, mirrored, *s, frame_model::by_times_4);
        expect_bakediff(m.dir.path(), f, *s, mirrored_shot, png_of(f, mirrored_shot, 255));
        // A shifted frame in colour.
        const Bytes shifted = frame_model::frame(f, s->at.x - 2, s->at.y + 1, s->width, s->height);
        const Shot shifted_shot = colour_shot(f, shifted, *s, frame_model::by_shifting);
        expect_bakediff(m.dir.path(), f, *s, shifted_shot, png_of(f, shifted_shot));
        // The 6-bit components themselves.
        const Shot unscaled_shot = colour_shot(f, reference, *s, frame_model::unscaled);
        EXPECT_EQ(expect(f, unscaled_shot, *s).named, std::set<std::string>{"palette-unscaled"});
        expect_bakediff(m.dir.path(), f, *s, unscaled_shot, png_of(f, unscaled_shot));

        // One pixel another palette colour, and one no palette colour at all.
        Shot changed = colour_shot(f, reference, *s, frame_model::by_shifting);
        // View pixel (201, 77), with the gallery's width of 320 written out.
        const std::size_t at = 77 * 320 + 201;
        // Adding 100 modulo 256 cannot give the same index back, so the pixel is sure to change:
        // index 200 becomes 300 - 256 = 44.
        const int other = (reference[at] + 100) % 256;
        for (int k = 0; k < 3; ++k) {
            changed.rgb[3 * at + k] = frame_model::by_shifting(f.component(other, k));
        }
        expect_bakediff(m.dir.path(), f, *s, changed, png_of(f, changed));
        Shot foreign = colour_shot(f, reference, *s, frame_model::by_rounding);
        // One component is enough to take the colour out of the palette. expect() then has -1 for
        // this pixel and leaves out the searches by index.
        foreign.rgb[3 * at] = 1; // no rounded 6-bit component is 1
        const std::string out = expect_bakediff(m.dir.path(), f, *s, foreign, png_of(f, foreign));
        EXPECT_NE(out.find(", no palette colour;"), std::string::npos);
    }
}

TEST_F(BakediffColours, EqualCausesAreAllNamed) {
    // On the default set tile n uses colours n - 1, n and n + 1, and entry 0
    // is black: drawing each cell one tile up and loading the DAC one entry
    // early show the same colours everywhere. Cell (c, r) holds c + r mod
    // 255, so one tile up is also the cell to the right: a header of 33
    // bytes, and the frame 16 pixels to the right.
    const Scene& s = default_at_2;
    Made& m = made(s);
    const Files& f = m.files;
    // Variant 1 is the shift by +1, matching the DAC variant that shows entry k + 1; the other
    // variants of the two mistakes go the opposite way.
    const Bytes up = frame_model::frame(f, s.at.x, s.at.y, s.width, s.height,
                                        frame_fault("tile-off-by-one").variants[1]);
    const Bytes reference = frame_model::frame(f, s.at.x, s.at.y, s.width, s.height);
    const Shot early = colour_shot(f, reference, s, frame_model::by_rounding,
                                   colour_fault("palette-off-by-one").dacs[1]);
    const Expected e = expect(f, early, s);
    EXPECT_EQ(e.named,
              (std::set<std::string>{"header", "offset", "palette-off-by-one", "tile-off-by-one"}));
    // Ties the two mistakes together directly: the frame with shifted tiles on the sound palette
    // and the sound frame on the shifted palette are the same bytes.
    EXPECT_EQ(early.rgb, frame_model::colours(f, up, frame_model::by_rounding));
    expect_bakediff(m.dir.path(), f, s, early, e, png_of(f, early));
    // A header of 30 bytes at @2 of the default set: the frame two map rows
    // up (the width is 255 = 256 - 1), so an offset too.
    const Bytes header_30 = frame_model::frame(f, s.at.x, s.at.y, s.width, s.height,
                                               frame_fault("header").variants[30]);
    const Shot shot = index_shot(header_30, s);
    const Expected h = expect(f, shot, s);
    EXPECT_EQ(h.named, (std::set<std::string>{"header", "offset"}));
    expect_bakediff(m.dir.path(), f, s, shot, h, png_of(f, shot));
}

TEST_F(BakediffFaults, OneChangedPixelOfBakeframesFrameAtTheSecondOffset) {
    // As a new user would: make the data set, render @2, change one pixel.
    const Scene& s = default_at_2;
    Made& m = made(s);
    TempDir dir;
    const auto frame_run = run_program(BAKEFRAME, {"-d", m.dir.path().string(), "@2"}, dir.path());
    ASSERT_EQ(frame_run.status, 0) << frame_run.err;
    png_support::Decoded frame = png_support::decode(dir / "Diagonal-frame.png");
    ASSERT_TRUE(frame.ok);
    // View pixel (100, 50) is map pixel (436, 274): cell (27, 17), which holds
    // (27 + 17) mod 255 = 44; its tile pixel (4, 2) is role 0, index 44.
    ASSERT_EQ(frame.at(100, 50), 44);
    // The pixel at column 100 of row 50, in a frame stored row by row.
    frame.pixels[50 * 320 + 100] = 45;
    write_bytes(dir / "mine.png", png_support::indexed_png(frame.pixels, 320, 200, frame.plte));
    const auto run = run_program(
        BAKEDIFF, {"-d", m.dir.path().string(), "-o", "where.png", "mine.png", "@2"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    // The counts follow from map pixel (436, 274): 436 - 27 * 16 = 4 gives tile column 4, 274 - 17
    // * 16 = 2 gives tile row 2, and 436 % 4 = 0 gives plane 0. A single differing pixel puts one
    // 1 in each list.
    EXPECT_EQ(run.out, "mine.png: 320 x 200 at (336, 224): 1 of 64000 pixels differ\n"
                       "first difference at view pixel (100, 50): expected index 44, got index "
                       "45; map pixel (436, 274), cell (27, 17), tile 44, tile pixel (4, 2)\n"
                       "diagnosis: unknown: the frame is not that of any renderer mistake known "
                       "to bakediff\n"
                       "by screen plane: 1 0 0 0\n"
                       "by tile column: 0 0 0 0 1 0 0 0 0 0 0 0 0 0 0 0\n"
                       "by tile row: 0 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                       "diff picture: where.png\n");
    EXPECT_FALSE(fs::exists(dir / "Diagonal-diff.png"));
    // Put together by hand, with only the fields that expect_diff_picture reads. The reference is
    // the changed frame with index 44 put back.
    Expected e;
    e.reference = Bytes(frame.pixels);
    e.reference[50 * 320 + 100] = 44;
    e.differs.assign(64000, false);
    e.differs[50 * 320 + 100] = true;
    expect_diff_picture(dir / "where.png", m.files, e, 320, 200);
}

TEST_F(BakediffFaults, OneChangedPixelOfALargeFrame) {
    // Large pictures are deflated in pieces: 1100 x 3001 makes several, the
    // last one short, for the indexed frame and for the RGB diff picture.
    const Scene& s = default_at_2;
    Made& m = made(s);
    TempDir dir;
    const auto frame_run =
        run_program(BAKEFRAME, {"-d", m.dir.path().string(), "-s", "1100x3001", "@2"}, dir.path());
    ASSERT_EQ(frame_run.status, 0) << frame_run.err;
    png_support::Decoded frame = png_support::decode(dir / "Diagonal-frame.png");
    ASSERT_TRUE(frame.ok);
    // The large frame is first compared with the model, so that a fault in bakeframe's output
    // shows here and not as a wrong pixel count below.
    ASSERT_EQ(frame.pixels, frame_model::frame(m.files, s.at.x, s.at.y, 1100, 3001));
    // Column 1000 of row 2990, eleven rows from the bottom, so the difference lies near the end of
    // the data. The size_t keeps the product out of 32-bit arithmetic.
    const std::size_t changed = std::size_t{2990} * 1100 + 1000;
    frame.pixels[changed] ^= 1;
    write_bytes(dir / "mine.png", png_support::indexed_png(frame.pixels, 1100, 3001, frame.plte));
    const auto run =
        run_program(BAKEDIFF, {"-d", m.dir.path().string(), "mine.png", "@2"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
              "mine.png: 1100 x 3001 at (336, 224): 1 of 3301100 pixels differ");
    Expected e;
    e.reference = Bytes(frame.pixels);
    // Flipping the same bit a second time restores the sound index.
    e.reference[changed] ^= 1;
    e.differs.assign(e.reference.size(), false);
    e.differs[changed] = true;
    expect_diff_picture(dir / "Diagonal-diff.png", m.files, e, 1100, 3001);
}
// One literal report of each kind, in golden/NAME.txt.
TEST_F(BakediffReports, EachKindOfReportWordForWord) {
    struct Case {
        const char* golden;
        const Scene* scene;
        // Makes the shot only when the case is run, since the data set it needs comes from made().
        std::function<Shot(const Files&, const Scene&)> shot;
        std::vector<std::string> options;
    };
    // Without a third argument the renderer is a default one, which draws the sound frame. The
    // shot lambdas below hold a reference to frame_of, so they can be used only within this test.
    const auto frame_of = [](const Files& f, const Scene& s, const Renderer& r = {}) {
        return frame_model::frame(f, s.at.x, s.at.y, s.width, s.height, r);
    };
    const Case cases[] = {
        {"identical",
         &gallery,
         [&](const Files& f, const Scene& s) { return index_shot(frame_of(f, s), s); },
         {}},
        {"identical-colour",
         &small,
         [&](const Files& f, const Scene& s) {
             return colour_shot(f, frame_of(f, s), s, frame_model::by_times_4);
         },
         {}},
        {"fault",
         &gallery,
         [&](const Files& f, const Scene& s) {
             return index_shot(frame_of(f, s, frame_fault("mirrored").variants[0]), s);
         },
         {}},
        {"equal-causes",
         &default_at_2,
         [&](const Files& f, const Scene& s) {
             return index_shot(frame_of(f, s, frame_fault("header").variants[30]), s);
         },
         {}},
        {"offset",
         &default_at_2,
         [&](const Files& f, const Scene& s) {
             return index_shot(frame_model::frame(f, s.at.x + 5, s.at.y + 3, s.width, s.height), s);
         },
         {}},
        {"colour-fault",
         &gallery,
         [&](const Files& f, const Scene& s) {
             return colour_shot(f, frame_of(f, s), s, frame_model::by_shifting,
                                colour_fault("bgr").dacs[0]);
         },
         {}},
        {"colour-equal-causes",
         &default_at_2,
         [&](const Files& f, const Scene& s) {
             return colour_shot(f, frame_of(f, s), s, frame_model::by_rounding,
                                colour_fault("palette-off-by-one").dacs[1]);
         },
         {}},
        {"palette-unscaled",
         &small,
         [&](const Files& f, const Scene& s) {
             return colour_shot(f, frame_of(f, s), s, frame_model::unscaled);
         },
         {}},
        {"unknown-nearest",
         &gallery,
         [&](const Files& f, const Scene& s) {
             Shot shot = index_shot(frame_of(f, s, frame_fault("mirrored").variants[0]), s);
             // View pixel (123, 0) no longer fits the mirrored frame, so no mistake matches
             // exactly and the report has to be unknown although one comes within a single pixel.
             shot.indices[123] ^= 1;
             return shot;
         },
         {}},
        {"unknown-nearest-large",
         &gallery_large,
         [&](const Files& f, const Scene& s) {
             Shot shot = index_shot(frame_of(f, s, frame_fault("mirrored").variants[0]), s);
             // Pixels at the start, near the middle and at the very end of 640 x 480: (123, 0),
             // (240, 234) and (639, 479).
             for (const std::size_t i : {123, 150000, 307199}) {
                 shot.indices[i] ^= 1;
             }
             return shot;
         },
         {}},
        {"colour-map",
         &small,
         [&](const Files& f, const Scene& s) {
             Shot shot = index_shot(frame_of(f, s), s);
             for (std::uint8_t& i : shot.indices) {
                 // Renames the indices one to one, 3 becoming 12 and 12 becoming 3, and leaves the
                 // pixels where they are.
                 i = static_cast<std::uint8_t>(15 - i);
             }
             return shot;
         },
         {}},
        // A split screen: the lower half shows the map from its top-left corner.
        {"rows",
         &gallery,
         [&](const Files& f, const Scene& s) {
             Bytes frame = frame_of(f, s);
             const Bytes top = frame_model::frame(f, 0, 0, s.width, s.height);
             // Copies the first 100 rows of the view at (0, 0) over the same number of rows from
             // row 100 on; offsets are rows times the width, as there is one byte for each pixel.
             std::copy(top.begin(), top.begin() + 100 * s.width, frame.begin() + 100 * s.width);
             return index_shot(frame, s);
         },
         {}},
        // A renderer that reads on into the next map row instead of wrapping:
        // past the x wrap (view column 160) it shows the map 16 pixels lower.
        // No known mistake is near; the report says where the differences are.
        {"reads-on",
         &gallery,
         [&](const Files& f, const Scene& s) {
             Bytes frame = frame_of(f, s);
             // One map row is 16 pixels, so the sound frame drawn 16 pixels further down supplies
             // exactly the cells of the next row.
             const Bytes lower = frame_model::frame(f, s.at.x, s.at.y + 16, s.width, s.height);
             for (std::uint32_t v = 0; v < s.height; ++v) {
                 for (std::uint32_t u = 160; u < s.width; ++u) {
                     frame[std::size_t{v} * s.width + u] = lower[std::size_t{v} * s.width + u];
                 }
             }
             return index_shot(frame, s);
         },
         {}},
        {"verbose",
         &gallery_fine,
         [&](const Files& f, const Scene& s) {
             return index_shot(frame_of(f, s, frame_fault("plane-unrotated").variants[0]), s);
         },
         {"-v"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        const Scene& s = *c.scene;
        Made& m = made(s);
        const Shot shot = c.shot(m.files, s);
        // The content of the report is checked against the model before its wording, so a wrong
        // count or name fails the test even while the golden files are being written.
        const std::string out =
            expect_bakediff(m.dir.path(), m.files, s, shot, png_of(m.files, shot), c.options);
        const fs::path golden = fs::path(GOLDEN_DIR) / (std::string(c.golden) + ".txt");
        // Being set is enough, whatever the value. The comparison afterwards then reads back what
        // was just written, so such a run says nothing about the wording.
        if (std::getenv("BAKEDIFF_WRITE_GOLDEN") != nullptr) {
            write_bytes(golden, out);
        }
        EXPECT_EQ(out, read_bytes(golden));
    }
}

// BAKEVGA's "1" and "2" name the offset pairs here too.
TEST_F(BakediffFaults, OffsetPairsByNumber) {
    Made& m = made(default_at_2);
    struct Case {
        std::string frame_at, pos, at;
    };
    // bakeframe gets the @ form and bakediff the bare number; an identical result shows that both
    // mean the same position.
    const Case cases[] = {{"@2", "2", "(336, 224)"}, {"@1", "1", "(0, 0)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("bakediff shot.png " + c.pos);
        TempDir dir;
        const auto frame_run = run_program(
            BAKEFRAME, {"-d", m.dir.path().string(), "-o", "shot.png", c.frame_at}, dir.path());
        ASSERT_EQ(frame_run.status, 0) << frame_run.err;
        const auto run =
            run_program(BAKEDIFF, {"-d", m.dir.path().string(), "shot.png", c.pos}, dir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "shot.png: 320 x 200 at " + c.at + ": identical\n");
    }
}

TEST_F(BakediffIdentical, ShotFromStandardInput) {
    const Scene& s = small;
    Made& m = made(s);
    const Bytes frame = frame_model::frame(m.files, s.at.x, s.at.y, s.width, s.height);
    TempDir dir;
    write_bytes(dir / "shot.png", png_support::grey_png(frame, s.width, s.height));
    // The shell supplies the redirection: $0 is bakediff and $1 the data directory, and exec
    // leaves bakediff's own status as the result. The position starts with a minus sign and must
    // still be taken as an operand, not as an option.
    const auto run = run_program(
        "/bin/sh", {"-c", "exec \"$0\" -d \"$1\" - -20,-10 <shot.png", BAKEDIFF, m.dir.path()},
        dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "-: 64 x 48 at (140, 70): identical\n");
}

TEST(BakediffTrouble, ShotsThatAreNotShots) {
    TempDir data;
    frame_model::bake(data.path(), {"16"}, {"10", "5"});
    const Files f = frame_model::read_files(data.path());
    const Bytes frame = frame_model::frame(f, 0, 0, 32, 16);
    const std::string png = png_support::indexed_png(frame, 32, 16);
    const std::size_t iend = png_support::find_chunk(png, "IEND");
    const std::size_t idat = png_support::find_chunk(png, "IDAT");
    // An IEND chunk has no data, only 4 bytes each of length, type and CRC. The check makes sure
    // that it comes last, as the cuts below count on that.
    ASSERT_EQ(iend + 12, png.size());
    // The CRC follows 8 bytes of signature, 4 of length, 4 of type and 13 of header data. Changing
    // it leaves the header's values intact, so only the CRC check can object.
    std::string bad_crc = png;
    bad_crc[29] ^= 1; // the last byte of the IHDR's CRC
    Bytes grey16;
    for (const std::uint8_t b : frame) {
        // PNG stores the high byte first, so level 3 becomes 0x0300 = 768, where 3 * 257 = 771
        // would be the 16-bit form of an 8-bit level.
        grey16.insert(grey16.end(), {b, 0});
    }
    struct Case {
        const char* what;
        std::string bytes; // of the file "shot"; a directory when "/"
        std::vector<std::string> options;
        std::string message;
    };
    // Two equal bytes make 7 * 257, which stands for an 8-bit value. Changing one byte makes the
    // two bytes of that sample differ, which no multiple of 257 up to 65535 has.
    Bytes rgb16(8 * 4 * 6, 7);
    rgb16[100] = 8; // 0x0708
    // Large enough to be decoded on two threads; cut halfway through.
    Bytes large(std::size_t{1024} * 512 * 3);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<std::uint8_t>(i * 7 % 251);
    }
    const std::string large_png = png_support::colour_png(large, 1024, 512);
    const std::string deep = "16-bit samples that are not 8-bit values times 257: the shot holds "
                             "colours no 8-bit display shows";
    const std::string cut = "shot: not a whole PNG: the file ends before the PNG does (cut short)";
    // The cuts follow the layout of the PNG. With fewer than 8 bytes the signature is incomplete
    // and the file is no PNG at all; from 8 on it is one that ends early. 33 is the signature plus
    // the 25 bytes of the IHDR chunk.
    const Case cases[] = {
        {"empty file", "", {}, "shot: not a PNG file; raw frame bytes need -f linear or -f planar"},
        {"signature cut short",
         png.substr(0, 7),
         {},
         "shot: not a PNG file; raw frame bytes need -f linear or -f planar"},
        {"only the signature", png.substr(0, 8), {}, cut},
        {"inside the header chunk", png.substr(0, 20), {}, cut},
        {"after the header chunk", png.substr(0, 33), {}, cut},
        {"inside the image data", png.substr(0, idat + 20), {}, cut},
        {"inside a large colour shot's image data",
         large_png.substr(0, large_png.size() / 2),
         {},
         cut},
        {"just before the end chunk", png.substr(0, iend), {}, cut},
        {"inside the end chunk", png.substr(0, png.size() - 1), {}, cut},
        {"damaged header", bad_crc, {}, "shot: not a whole PNG: IHDR: CRC error"},
        {"not a PNG",
         "P5 32 16 255\n",
         {},
         "shot: not a PNG file; raw frame bytes need -f linear or -f planar"},
        {"16-bit grey of levels that are not v x 257",
         png_support::encode({32, 16, PNG_COLOR_TYPE_GRAY, 16, {}, grey16}),
         {},
         "shot: " + deep},
        {"16-bit RGB with one sample off",
         png_support::encode({8, 4, PNG_COLOR_TYPE_RGB, 16, {}, rgb16}),
         {},
         "shot: " + deep},
        {"wider than any view",
         png_support::encode({4097, 1, PNG_COLOR_TYPE_GRAY, 8, {}, Bytes(4097, 0)}),
         {},
         "shot: 4097 x 1 pixels is larger than any view (at most 4096 x 4096)"},
        {"raw one byte short",
         std::string(63999, '\0'),
         {"-f", "linear"},
         "shot: 63999 bytes, not 320 x 200 = 64000 (give the view size with -s)"},
        {"raw one byte long",
         std::string(513, '\0'),
         {"-f", "planar", "-s", "32x16"},
         "shot: 513 bytes, not 32 x 16 = 512 (give the view size with -s)"},
        {"a PNG as raw bytes",
         png,
         {"-f", "linear", "-s", "32x16"},
         "shot: " + std::to_string(png.size()) +
             " bytes, not 32 x 16 = 512 (give the view size with -s)"},
        {"a directory", "/", {}, "shot: cannot read: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.bytes == "/") {
            fs::create_directory(dir / "shot");
        } else {
            write_bytes(dir / "shot", c.bytes);
        }
        std::vector<std::string> args = {"-d", data.path().string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("shot");
        const auto run = run_program(BAKEDIFF, args, dir.path());
        // Status 2 is for trouble, apart from 1 for a shot that differs. Standard output stays
        // empty, so a script reading the report never gets half of one.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "bakediff: " + c.message + "\n");
        EXPECT_FALSE(fs::exists(dir / "Diagonal-diff.png"));
    }
    TempDir dir;
    const auto run = run_program(BAKEDIFF, {"-d", data.path().string(), "none.png"}, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "bakediff: none.png: cannot open: No such file or directory\n");
}

TEST(BakediffTrouble, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The messages are compared whole. The long coordinate is one step beyond -10^18, and 30 is
    // refused as a planar width because 30 % 4 = 2.
    const Case cases[] = {
        {{}, "no SHOT given"},
        {{"-f", "linear"}, "no SHOT given"},
        {{""}, "SHOT must not be empty"},
        {{"shot.png", "1,2", "3,4"}, "unexpected operand '3,4'; only SHOT and POS are taken"},
        {{"shot.png", "1;2"}, "position '1;2' is not X,Y, @1 or @2"},
        {{"shot.png", "@9"}, "position '@9' is not X,Y, @1 or @2"},
        {{"shot.png", "5,-1000000000000000001"},
         "position '5,-1000000000000000001' is out of range: X and Y are each from -10^18 to "
         "10^18"},
        {{"-f", "planar", "-s", "30x2", "shot.raw"},
         "a planar frame's width must be a multiple of 4, not 30"},
        {{"-f", "bmp", "shot.png"}, "form 'bmp' is not png, linear or planar"},
        {{"-s", "1x0", "-f", "linear", "shot.raw"},
         "size '1x0' is not WxH with each side from 1 to 4096"},
        {{"-d", "", "shot.png"}, "the data-set directory must not be empty"},
        {{"-o", "", "shot.png"}, "the output name must not be empty"},
        {{"-q", "shot.png"}, "unknown option '-q'"},
        {{"shot.png", "-o"}, "option -o needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe("bakediff", c.args));
        TempDir dir;
        frame_model::bake(dir.path(), {"2"}, {"2"});
        // Not a PNG on purpose: were the file opened before the arguments are checked, the message
        // would be about the shot instead.
        write_bytes(dir / "shot.png", "not looked at");
        // A usage error must leave the diff picture of an earlier run as it was, which the
        // comparison after the run confirms.
        write_bytes(dir / "Diagonal-diff.png", "previous");
        const auto run = run_program(BAKEDIFF, c.args, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "bakediff: " + c.message + "\n" + usage);
        EXPECT_EQ(read_bytes(dir / "Diagonal-diff.png"), "previous");
    }
    TempDir dir;
    const auto help = run_program(BAKEDIFF, {"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(usage, 0), 0u);
    const auto version = run_program(BAKEDIFF, {"--version"}, dir.path());
    // The version goes to standard output with status 0 and must agree with the DIAGONAL_VERSION
    // the tests are built with.
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("bakediff (Diagonal) ") + DIAGONAL_VERSION + "\n");
}

TEST(BakediffTrouble, DataSetFailingItsChecksAndAnUnwritableDiff) {
    TempDir dir;
    frame_model::bake(dir.path(), {"16"}, {"10", "5"});
    const Files f = frame_model::read_files(dir.path());
    const Bytes frame = frame_model::frame(f, 0, 0, 16, 16);
    Bytes changed = frame;
    // The shot really differs, so if bakediff went on to compare, its status would be 1 and there
    // would be a report.
    changed[0] ^= 1;
    write_bytes(dir / "changed.png", png_support::indexed_png(changed, 16, 16, plte_of(f)));

    // The diff picture's place is checked before anything is compared.
    fs::create_directory(dir / "Diagonal-diff.png");
    const auto unwritable = run_program(BAKEDIFF, {"changed.png"}, dir.path());
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_EQ(unwritable.out, "");
    EXPECT_EQ(unwritable.err, "bakediff: Diagonal-diff.png: cannot create: Is a directory\n");

    // Sets the x wrap to 0, outside the range of 1 to the map's width of 10, so the data set fails
    // its own checks.
    frame_model::patch_map_field(dir.path(), 26, 0);
    // The directory from the first half still occupies the default name, so another output name is
    // needed to get as far as the data set's checks. That file must not be left behind either.
    const auto unsound = run_program(BAKEDIFF, {"-o", "d.png", "changed.png"}, dir.path());
    EXPECT_EQ(unsound.status, 2);
    EXPECT_EQ(unsound.out, "");
    EXPECT_EQ(unsound.err, "bakediff: Diagonal.MAP: x_wrap 0 is not 1 to the width 10\n"
                           "bakediff: the data set fails its checks; nothing was compared\n");
    EXPECT_FALSE(fs::exists(dir / "d.png"));
}
