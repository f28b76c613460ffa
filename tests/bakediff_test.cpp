// bakediff run as a user runs it, on shots made here from the frames the
// test computes from the file bytes: sound ones, ones with each renderer
// mistake built from its own definition, shifted, recoloured and broken ones.
#include "frame_model.hpp"
#include "png_support.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;
using frame_model::Bytes;
using frame_model::Files;
using frame_model::Point;
using frame_model::Renderer;

namespace {

const std::string usage =
    "Usage: bakediff [-d DIR] [-s WxH] [-f png|linear|planar] [-p DAC] [-o DIFF] SHOT [POS]\n";

// A data set and the view the shots are taken of.
struct Scene {
    const char* what;
    std::vector<std::string> tiles, map;
    std::string pos; // as given to bakediff
    Point at;        // pos reduced
    std::uint32_t width = 320, height = 200;
};

// The gallery's: the view crosses the right and bottom edges and shows
// column 0 and row 0, so every mistake shows.
const Scene gallery{"gallery data set", {}, {"40", "25"}, "480,300", {480, 300}};
// 64 x 48 of a 160 x 80 map, crossing both edges from a negative position.
const Scene small{"16 tiles, 10 x 5 map", {"16"}, {"10", "5"}, "-20,-10", {140, 70}, 64, 48};
// The default set at its second offset pair: far from the edges.
const Scene default_at_2{"default data set", {}, {}, "@2", {336, 224}};

// A sound renderer's mistake, as the fault table defines it, with the words
// bakediff uses for it.
struct Mistake {
    Renderer renderer;
    std::string wrong;
};
struct FrameFault {
    std::string name;
    std::vector<Mistake> variants;
};

int cell_or_0(const Files& f, std::int64_t at) {
    return at < static_cast<std::int64_t>(f.map.size()) ? f.map_byte(static_cast<std::size_t>(at))
                                                        : 0;
}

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

const std::vector<FrameFault>& frame_faults() {
    using frame_model::sound_tile_pixel;
    static const std::vector<FrameFault> faults = [] {
        Renderer one_plane;
        one_plane.one_plane = true;
        Renderer no_wrap;
        no_wrap.wraps = false;
        Renderer minus_one, plus_one;
        minus_one.tile_shift = -1;
        plus_one.tile_shift = 1;
        return std::vector<FrameFault>{
            {"planes-as-rows",
             {{with_tile_pixel([](const Files& f, int t, int x, int y) {
                   return f.tile_byte(static_cast<std::size_t>(256 * t + 16 * y + x));
               }),
               "draws each planar tile record as if it were stored row by row"}}},
            {"plane-order",
             {{with_tile_pixel([](const Files& f, int t, int x, int y) {
                   return f.tile_byte(
                       static_cast<std::size_t>(256 * t + 64 * (3 - x % 4) + 4 * y + x / 4));
               }),
               "takes the four planes of each tile record in reverse order"}}},
            {"one-plane",
             {{one_plane, "writes four neighbouring pixels at once, all from the first one's "
                          "plane"}}},
            {"header",
             {{with_cell([](const Files& f, std::int64_t c, std::int64_t r) {
                   return static_cast<int>(f.map_byte(static_cast<std::size_t>(r * f.width + c)));
               }),
               "reads the cells from the start of the map file, not after its 32-byte header"}}},
            {"row-stride",
             {{with_cell([](const Files& f, std::int64_t c, std::int64_t r) {
                   return cell_or_0(f, 32 + 255 * r + c);
               }),
               "steps map rows by 255 bytes, the largest width, not by the map's width"}}},
            {"transposed",
             {{with_cell([](const Files& f, std::int64_t c, std::int64_t r) {
                   return cell_or_0(f, 32 + c * f.width + r);
               }),
               "swaps the map's columns and rows"}}},
            {"no-wrap",
             {{no_wrap, "does not wrap at the map's wrap sizes: past them it shows index 0"}}},
            {"tile-off-by-one",
             {{minus_one, "draws cell value n as tile n - 1 (it counts tiles from 1)"},
              {plus_one, "draws cell value n as tile n + 1"}}},
            {"mirrored",
             {{with_tile_pixel([](const Files& f, int t, int x, int y) {
                   return sound_tile_pixel(f, t, 15 - x, y);
               }),
               "draws each tile left to right reversed"}}},
            {"upside-down",
             {{with_tile_pixel([](const Files& f, int t, int x, int y) {
                   return sound_tile_pixel(f, t, x, 15 - y);
               }),
               "draws each tile bottom up"}}},
        };
    }();
    return faults;
}

const char palette_unscaled_line[] =
    "diagnosis: palette-unscaled: puts the 6-bit palette components on the 8-bit display as "
    "they are, without scaling them\n";

std::string hex(const std::uint8_t* rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    return text;
}

std::string point_text(std::int64_t x, std::int64_t y) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

// The shot a renderer made: palette indices, or colours with the scaling it
// used (scaling null: the 6-bit components as they are).
struct Shot {
    std::uint32_t width = 0, height = 0;
    Bytes indices;
    bool colour = false;
    frame_model::Scale scale = nullptr;
    const char* scaling = nullptr;
    Bytes rgb;
};

Shot index_shot(const Bytes& frame, const Scene& s) {
    return {s.width, s.height, frame, false, nullptr, nullptr, {}};
}

Shot colour_shot(const Files& f, const Bytes& frame, const Scene& s, frame_model::Scale scale,
                 const char* scaling) {
    return {s.width, s.height, {}, true, scale, scaling, frame_model::colours(f, frame, scale)};
}

std::uint32_t key(const std::uint8_t* rgb) {
    return std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2];
}

// The wrapped map, every pixel, for looking for the shot at every position.
struct Canvas {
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
    static std::map<std::string, std::unique_ptr<Canvas>> drawn;
    auto& canvas = drawn[f.tiles + f.map];
    if (!canvas) {
        canvas = std::make_unique<Canvas>(f);
    }
    return *canvas;
}

std::int64_t half_shift(std::int64_t d, std::int64_t size) {
    d = frame_model::modulo(d, size);
    return d > size / 2 ? d - size : d;
}

// What bakediff must print for shot at the scene's view (without the diff
// picture's line), and which pixels differ.
struct Expected {
    std::string report;
    Bytes reference;
    std::vector<bool> differs;
    std::vector<std::string> named; // the faults named outright
    std::uint64_t offset_matches = 0;
};

Expected expect(const Files& f, const std::string& shot_name, const Shot& shot, const Scene& s) {
    Expected e;
    const std::uint32_t w = shot.width, h = shot.height;
    const std::size_t total = std::size_t{w} * h;
    e.reference = frame_model::frame(f, s.at.x, s.at.y, w, h);
    const bool unscaled = shot.colour && shot.scaling == nullptr;
    // The shot as indices; -1 for a colour that is no palette entry's.
    std::vector<int> idx(total);
    bool all_known = true;
    if (shot.colour) {
        std::map<std::uint32_t, int> by_colour;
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
    std::size_t differing = 0, first = total;
    for (std::size_t i = 0; i < total; ++i) {
        bool d = idx[i] != e.reference[i];
        if (unscaled) {
            d = false;
            for (int k = 0; k < 3; ++k) {
                d = d ||
                    shot.rgb[3 * i + k] != frame_model::by_rounding(f.component(e.reference[i], k));
            }
        }
        e.differs[i] = d;
        differing += d;
        first = d && first == total ? i : first;
    }
    std::string& r = e.report;
    r = shot_name + ": " + std::to_string(w) + " x " + std::to_string(h) + " at " +
        point_text(s.at.x, s.at.y) + ": " +
        (differing == 0
             ? std::string("identical")
             : std::to_string(differing) + " of " + std::to_string(total) + " pixels differ") +
        "\n";
    if (shot.colour) {
        r += unscaled ? "colours: not scaled: the 6-bit components are shown as they are\n"
                      : std::string("colours: scaled by ") + shot.scaling + "\n";
    }
    if (differing == 0) {
        return e;
    }

    const std::uint32_t u = static_cast<std::uint32_t>(first % w);
    const std::uint32_t v = static_cast<std::uint32_t>(first / w);
    const int want = e.reference[first];
    r += "first difference at view pixel " + point_text(u, v) + ": expected index " +
         std::to_string(want);
    if (shot.colour) {
        const frame_model::Scale shown = unscaled ? frame_model::by_rounding : shot.scale;
        const std::uint8_t rgb[3] = {shown(f.component(want, 0)), shown(f.component(want, 1)),
                                     shown(f.component(want, 2))};
        r += " (" + hex(rgb) + "), got " + hex(&shot.rgb[3 * first]) +
             (idx[first] < 0 ? ", no palette colour"
                             : " (index " + std::to_string(idx[first]) + ")");
    } else {
        r += ", got index " + std::to_string(idx[first]);
    }
    const std::int64_t px = (s.at.x + u) % f.wrapped_width();
    const std::int64_t py = (s.at.y + v) % f.wrapped_height();
    r += "; map pixel " + point_text(px, py) + ", cell " + point_text(px / 16, py / 16) +
         ", tile " + std::to_string(frame_model::sound_cell(f, px / 16, py / 16)) +
         ", tile pixel " + point_text(px % 16, py % 16) + "\n";

    // Each fault whose frame is the shot, in the table's order; a mistake
    // whose frame is the sound one here does not count.
    std::string diagnoses;
    std::string nearest;
    std::size_t nearest_count = differing;
    const auto name = [&](const std::string& fault, const std::string& wrong) {
        e.named.push_back(fault);
        diagnoses += "diagnosis: " + fault + ": " + wrong + "\n";
    };
    for (const FrameFault& fault : frame_faults()) {
        if (unscaled || !all_known) {
            break;
        }
        for (const Mistake& m : fault.variants) {
            const Bytes frame = frame_model::frame(f, s.at.x, s.at.y, w, h, m.renderer);
            if (frame == e.reference) {
                continue;
            }
            std::size_t n = 0;
            for (std::size_t i = 0; i < total; ++i) {
                n += frame[i] != idx[i];
            }
            if (n == 0) {
                name(fault.name, m.wrong);
                break;
            }
            if (n < nearest_count) {
                nearest_count = n;
                nearest = fault.name;
            }
        }
        if (fault.name == "upside-down") {
            // offset comes next in the table: the sound frame elsewhere.
            const Canvas& canvas = canvas_of(f);
            Point best;
            std::int64_t best_dx = 0, best_dy = 0, best_distance = -1;
            for (std::int64_t y = 0; y < canvas.height; ++y) {
                for (std::int64_t x = 0; x < canvas.width; ++x) {
                    if (Point{x, y} == s.at || !canvas.shows(idx, w, h, x, y)) {
                        continue;
                    }
                    ++e.offset_matches;
                    const std::int64_t dx = half_shift(x - s.at.x, canvas.width);
                    const std::int64_t dy = half_shift(y - s.at.y, canvas.height);
                    const std::int64_t distance = std::abs(dx) + std::abs(dy);
                    if (best_distance < 0 || distance < best_distance) {
                        best = {x, y};
                        best_dx = dx;
                        best_dy = dy;
                        best_distance = distance;
                    }
                }
            }
            if (e.offset_matches > 0) {
                std::string text = "is scrolled by dx = " + std::to_string(best_dx) +
                                   ", dy = " + std::to_string(best_dy) + ", to " +
                                   point_text(best.x, best.y);
                if (e.offset_matches > 1) {
                    text += "; " + std::to_string(e.offset_matches) +
                            " positions show this same frame (the diagonal stripes repeat), "
                            "this is the nearest";
                }
                name("offset", text);
            }
        }
    }
    if (unscaled && all_known) {
        bool same = true;
        for (std::size_t i = 0; i < total; ++i) {
            same = same && idx[i] == e.reference[i];
        }
        if (same) {
            e.named.push_back("palette-unscaled");
            diagnoses += palette_unscaled_line;
        }
    }
    if (diagnoses.empty()) {
        diagnoses = "diagnosis: unknown: the frame is not that of any renderer mistake known to "
                    "bakediff";
        if (!nearest.empty()) {
            diagnoses += "; nearest is " + nearest + ", whose frame differs from this one in " +
                         std::to_string(nearest_count) + " of " + std::to_string(total) + " pixels";
        }
        diagnoses += "\n";
    }
    r += diagnoses;
    return e;
}

// The diff picture: the expected frame dimmed, the differing pixels magenta.
void expect_diff_picture(const fs::path& file, const Files& f, const Expected& e,
                         std::uint32_t width, std::uint32_t height) {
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
                const int want =
                    e.differs[i]
                        ? (k == 1 ? 0 : 255)
                        : 32 + frame_model::by_rounding(f.component(e.reference[i], k)) / 4;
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

std::string png_of(const Files& f, const Shot& shot, int alpha = -1) {
    return shot.colour
               ? png_support::colour_png(shot.rgb, shot.width, shot.height, alpha)
               : png_support::indexed_png(shot.indices, shot.width, shot.height, plte_of(f));
}

// Runs bakediff on shot (written as shot.png, or raw with -f) in a fresh
// directory and checks everything it prints and writes against e.
void expect_bakediff(const fs::path& data, const Files& f, const Scene& s, const Shot& shot,
                     const Expected& e, const std::string& file_bytes,
                     std::vector<std::string> options = {},
                     const std::string& shot_name = "shot.png") {
    TempDir dir;
    write_bytes(dir / shot_name, file_bytes);
    std::vector<std::string> args = {"-d", data.string()};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {shot_name, s.pos});
    SCOPED_TRACE(describe("bakediff", args));
    const auto run = run_program(BAKEDIFF, args, dir.path());
    EXPECT_EQ(run.err, "");
    const bool same = std::find(e.differs.begin(), e.differs.end(), true) == e.differs.end();
    if (same) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, e.report);
        EXPECT_FALSE(fs::exists(dir / "Diagonal-diff.png"));
        return;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, e.report + "diff picture: Diagonal-diff.png\n");
    expect_diff_picture(dir / "Diagonal-diff.png", f, e, shot.width, shot.height);
}

void expect_bakediff(const fs::path& data, const Files& f, const Scene& s, const Shot& shot,
                     const std::string& file_bytes, std::vector<std::string> options = {},
                     const std::string& shot_name = "shot.png") {
    expect_bakediff(data, f, s, shot, expect(f, shot_name, shot, s), file_bytes, std::move(options),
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
        static std::map<std::string, std::unique_ptr<Made>> sets;
        auto& m = sets[s.what];
        if (!m) {
            m = std::make_unique<Made>();
            frame_model::bake(m->dir.path(), s.tiles, s.map);
            m->files = frame_model::read_files(m->dir.path());
        }
        return *m;
    }
};

using BakediffIdentical = BakediffScenes;
using BakediffFaults = BakediffScenes;
using BakediffColours = BakediffScenes;

} // namespace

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
        expect_bakediff(m.dir.path(), f, *s, shot, std::string(frame.begin(), frame.end()),
                        {"-f", "linear", "-s", size}, "shot.raw");
        const Bytes planes = frame_model::planes(frame, s->width, s->height);
        expect_bakediff(m.dir.path(), f, *s, shot, std::string(planes.begin(), planes.end()),
                        {"-f", "planar", "-s", size}, "shot.raw");
        // bakeframe's frame of the same view, in each form.
        for (const std::string form : {"png", "linear", "planar"}) {
            TempDir dir;
            std::vector<std::string> options = {"-f", form};
            if (form != "png") {
                options.insert(options.end(), {"-s", size});
            }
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
            std::sort(keys.begin(), keys.end());
            EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());

            const Shot shot = colour_shot(f, frame, *s, sc.scale, sc.name);
            expect_bakediff(m.dir.path(), f, *s, shot, png_of(f, shot));
            expect_bakediff(m.dir.path(), f, *s, shot, png_of(f, shot, 255)); // RGBA
            expect_bakediff(m.dir.path(), f, *s, shot,
                            png_of(f, shot, 0)); // alpha is not looked at
        }
    }
}

TEST_F(BakediffFaults, EveryFaultIsNamedByItsOwnFrame) {
    for (const Scene* s : {&gallery, &small}) {
        SCOPED_TRACE(s->what);
        Made& m = made(*s);
        const Files& f = m.files;
        const Bytes reference = frame_model::frame(f, s->at.x, s->at.y, s->width, s->height);
        for (const FrameFault& fault : frame_faults()) {
            for (const Mistake& mistake : fault.variants) {
                SCOPED_TRACE(fault.name + ": " + mistake.wrong);
                const Bytes frame =
                    frame_model::frame(f, s->at.x, s->at.y, s->width, s->height, mistake.renderer);
                if (s == &gallery) {
                    ASSERT_NE(frame, reference) << "every mistake shows in the gallery's view";
                } else if (frame == reference) {
                    continue;
                }
                const Shot shot = index_shot(frame, *s);
                const Expected e = expect(f, "shot.png", shot, *s);
                if (s == &gallery) {
                    EXPECT_EQ(e.named, std::vector<std::string>{fault.name});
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
        const Expected e = expect(f, "shot.png", shot, s);
        ASSERT_EQ(e.named, std::vector<std::string>{"offset"}) << e.report;
        EXPECT_EQ(e.offset_matches > 1, c.several) << e.report;
        EXPECT_NE(e.report.find("offset: is scrolled by dx = " + std::to_string(c.nearest_dx) +
                                ", dy = " + std::to_string(c.nearest_dy) + ", to "),
                  std::string::npos)
            << e.report;
        expect_bakediff(m.dir.path(), f, s, shot, e, png_of(f, shot));
    }
}

TEST_F(BakediffColours, FaultsAndChangesInColourShots) {
    const Scene& s = gallery;
    Made& m = made(s);
    const Files& f = m.files;
    const Bytes reference = frame_model::frame(f, s.at.x, s.at.y, s.width, s.height);
    const FrameFault& mirrored = frame_faults()[8];
    ASSERT_EQ(mirrored.name, "mirrored");
    const Bytes mirrored_frame =
        frame_model::frame(f, s.at.x, s.at.y, s.width, s.height, mirrored.variants[0].renderer);

    // The renderer's colours for its own mistake, RGBA.
    const Shot mirrored_shot =
        colour_shot(f, mirrored_frame, s, frame_model::by_times_4, "times-4");
    expect_bakediff(m.dir.path(), f, s, mirrored_shot, png_of(f, mirrored_shot, 255));
    // A shifted frame in colour.
    const Bytes shifted = frame_model::frame(f, s.at.x - 2, s.at.y + 1, s.width, s.height);
    const Shot shifted_shot = colour_shot(f, shifted, s, frame_model::by_shifting, "shifting");
    expect_bakediff(m.dir.path(), f, s, shifted_shot, png_of(f, shifted_shot));
    // The gallery's colour mistake: the 6-bit components themselves.
    const Shot unscaled_shot = colour_shot(f, reference, s, frame_model::unscaled, nullptr);
    expect_bakediff(m.dir.path(), f, s, unscaled_shot, png_of(f, unscaled_shot));
    EXPECT_EQ(expect(f, "shot.png", unscaled_shot, s).named,
              std::vector<std::string>{"palette-unscaled"});

    // One pixel another palette colour, and one no palette colour at all.
    Shot changed = colour_shot(f, reference, s, frame_model::by_shifting, "shifting");
    const std::size_t at = 77 * 320 + 201;
    const int other = (reference[at] + 100) % 256;
    for (int k = 0; k < 3; ++k) {
        changed.rgb[3 * at + k] = frame_model::by_shifting(f.component(other, k));
    }
    expect_bakediff(m.dir.path(), f, s, changed, png_of(f, changed));
    Shot foreign = colour_shot(f, reference, s, frame_model::by_rounding, "rounding");
    foreign.rgb[3 * at] = 1; // no rounded 6-bit component is 1
    expect_bakediff(m.dir.path(), f, s, foreign, png_of(f, foreign));
    EXPECT_NE(expect(f, "shot.png", foreign, s).report.find(", no palette colour;"),
              std::string::npos);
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
    frame.pixels[50 * 320 + 100] = 45;
    write_bytes(dir / "mine.png", png_support::indexed_png(frame.pixels, 320, 200, frame.plte));
    const auto run = run_program(
        BAKEDIFF, {"-d", m.dir.path().string(), "-o", "where.png", "mine.png", "@2"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "mine.png: 320 x 200 at (336, 224): 1 of 64000 pixels differ\n"
                       "first difference at view pixel (100, 50): expected index 44, got index "
                       "45; map pixel (436, 274), cell (27, 17), tile 44, tile pixel (4, 2)\n"
                       "diagnosis: unknown: the frame is not that of any renderer mistake known "
                       "to bakediff\n"
                       "diff picture: where.png\n");
    EXPECT_FALSE(fs::exists(dir / "Diagonal-diff.png"));
    Expected e;
    e.reference = Bytes(frame.pixels);
    e.reference[50 * 320 + 100] = 44;
    e.differs.assign(64000, false);
    e.differs[50 * 320 + 100] = true;
    expect_diff_picture(dir / "where.png", m.files, e, 320, 200);
}

// BAKEVGA's "1" and "2" name the offset pairs here too.
TEST_F(BakediffFaults, OffsetPairsByNumber) {
    Made& m = made(default_at_2);
    struct Case {
        std::string frame_at, pos, at;
    };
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

TEST_F(BakediffFaults, NearMatchIsReportedButNotNamed) {
    const Scene& s = gallery;
    Made& m = made(s);
    const Files& f = m.files;
    Bytes frame = frame_model::frame(f, s.at.x, s.at.y, s.width, s.height,
                                     frame_faults()[8].variants[0].renderer);
    frame[123] ^= 1;
    const Shot shot = index_shot(frame, s);
    const Expected e = expect(f, "shot.png", shot, s);
    EXPECT_NE(e.report.find("diagnosis: unknown: the frame is not that of any renderer mistake "
                            "known to bakediff; nearest is mirrored, whose frame differs from "
                            "this one in 1 of 64000 pixels\n"),
              std::string::npos)
        << e.report;
    expect_bakediff(m.dir.path(), f, s, shot, e, png_of(f, shot));
}

TEST_F(BakediffIdentical, ShotFromStandardInput) {
    const Scene& s = small;
    Made& m = made(s);
    const Bytes frame = frame_model::frame(m.files, s.at.x, s.at.y, s.width, s.height);
    TempDir dir;
    write_bytes(dir / "shot.png", png_support::grey_png(frame, s.width, s.height));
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
    ASSERT_EQ(iend + 12, png.size());
    std::string bad_crc = png;
    bad_crc[29] ^= 1; // the last byte of the IHDR's CRC
    Bytes grey16;
    for (const std::uint8_t b : frame) {
        grey16.insert(grey16.end(), {b, 0});
    }
    struct Case {
        const char* what;
        std::string bytes; // of the file "shot"; a directory when "/"
        std::vector<std::string> options;
        std::string message;
    };
    Bytes rgb16(8 * 4 * 6, 7);
    rgb16[100] = 8; // 0x0708
    const std::string deep = "16-bit samples that are not 8-bit values times 257: the shot holds "
                             "colours no 8-bit display shows";
    const std::string cut = "shot: not a whole PNG: the file ends before the PNG does (cut short)";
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
        {"4-bit grey",
         png_support::encode({32, 16, PNG_COLOR_TYPE_GRAY, 4, {}, Bytes(16 * 16, 0)}),
         {},
         "shot: 4-bit grey; a grey shot has 8 bits, its level the index"},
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
    const Case cases[] = {
        {{}, "no SHOT given"},
        {{"-f", "linear"}, "no SHOT given"},
        {{""}, "SHOT must not be empty"},
        {{"shot.png", "1,2", "3,4"}, "unexpected operand '3,4'; only SHOT and POS are taken"},
        {{"shot.png", "1;2"}, "position '1;2' is not X,Y, @1 or @2"},
        {{"shot.png", "@9"}, "position '@9' is not X,Y, @1 or @2"},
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
        write_bytes(dir / "shot.png", "not looked at");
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
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("bakediff (Diagonal) ") + DIAGONAL_VERSION + "\n");
}

TEST(BakediffTrouble, DataSetFailingItsChecksAndAnUnwritableDiff) {
    TempDir dir;
    frame_model::bake(dir.path(), {"16"}, {"10", "5"});
    const Files f = frame_model::read_files(dir.path());
    const Bytes frame = frame_model::frame(f, 0, 0, 16, 16);
    Bytes changed = frame;
    changed[0] ^= 1;
    write_bytes(dir / "changed.png", png_support::indexed_png(changed, 16, 16, plte_of(f)));

    fs::create_directory(dir / "Diagonal-diff.png");
    const auto unwritable = run_program(BAKEDIFF, {"changed.png"}, dir.path());
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_EQ(unwritable.out.rfind("changed.png: 16 x 16 at (0, 0): 1 of 256 pixels differ\n", 0),
              0u);
    EXPECT_EQ(unwritable.out.find("diff picture:"), std::string::npos);
    EXPECT_EQ(unwritable.err, "bakediff: Diagonal-diff.png: cannot create: Is a directory\n");

    frame_model::patch_map_field(dir.path(), 26, 0);
    const auto unsound = run_program(BAKEDIFF, {"-o", "d.png", "changed.png"}, dir.path());
    EXPECT_EQ(unsound.status, 2);
    EXPECT_EQ(unsound.out, "");
    EXPECT_EQ(unsound.err, "bakediff: Diagonal.MAP: x_wrap 0 is not 1 to the width 10\n"
                           "bakediff: the data set fails its checks; nothing was compared\n");
    EXPECT_FALSE(fs::exists(dir / "d.png"));
}
