// bakediff on shots as users have them: bakeframe's frame re-encoded
// losslessly by ImageMagick, Pillow and zopflipng, scaled up by whole numbers, and
// wrong in ways a PLTE or a component order hides; palette dumps; and shots
// made to cost time.
#include "frame_model.hpp"
#include "png_support.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;
using frame_model::Bytes;
using frame_model::Files;

namespace {

const char python[] = "/usr/bin/python3";

// The default data set and bakeframe's frame at @2, made once.
struct Made {
    TempDir dir;
    Files files;
    Bytes frame; // 320 x 200 at (336, 224)
    std::string png;
};

Made& made() {
    static std::unique_ptr<Made> m;
    if (!m) {
        m = std::make_unique<Made>();
        frame_model::bake(m->dir.path(), {}, {});
        m->files = frame_model::read_files(m->dir.path());
        const frame_model::Point at = frame_model::named_position(m->files, 2);
        m->frame = frame_model::frame(m->files, at.x, at.y, 320, 200);
        const auto run = run_program(BAKEFRAME, {"-o", "ref.png", "@2"}, m->dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        m->png = read_bytes(m->dir / "ref.png");
    }
    return *m;
}

bool have(const std::string& command) {
    TempDir dir;
    return run_program("/bin/sh", {"-c", command}, dir.path()).status == 0;
}

std::uint8_t by_truncating(std::uint8_t v) {
    return static_cast<std::uint8_t>(v * 255 / 63);
}

std::vector<png_color> plte_of(const Files& f, frame_model::Scale scale, int shift = 0) {
    std::vector<png_color> plte(256, png_color{0, 0, 0});
    for (int k = 0; k < 256; ++k) {
        const int from = k - shift;
        if (from >= 0 && from < 256) {
            plte[k] = {scale(f.component(from, 0)), scale(f.component(from, 1)),
                       scale(f.component(from, 2))};
        }
    }
    return plte;
}

struct Shot {
    const char* what;
    // Run by sh in a directory holding ref.png (bakeframe's frame); writes
    // shot.png. Empty: bytes is the shot.
    std::string command;
    std::string bytes;
    std::vector<std::string> options;
    int status;
    std::string out; // all of it, without the diff picture's line
};

const std::string at_2 = " at (336, 224): ";
const std::string same = "shot.png: 320 x 200" + at_2 + "identical\n";

// bakediff with options on shot.png at @2, in a fresh folder holding ref.png
// (bakeframe's frame) and the shot: bytes, or what command makes of ref.png.
RunResult judge_shot(const std::string& command, const std::string& bytes,
                     const std::vector<std::string>& options) {
    Made& m = made();
    TempDir dir;
    write_bytes(dir / "ref.png", m.png);
    if (command.empty()) {
        write_bytes(dir / "shot.png", bytes);
    } else {
        const auto made_shot = run_program("/bin/sh", {"-c", command}, dir.path());
        if (made_shot.status != 0) {
            ADD_FAILURE() << command << ": " << made_shot.err;
            return made_shot;
        }
    }
    std::vector<std::string> args = {"-d", m.dir.path().string()};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"shot.png", "@2"});
    SCOPED_TRACE(describe("bakediff", args));
    return run_program(BAKEDIFF, args, dir.path());
}

void run_shot(const Shot& c) {
    SCOPED_TRACE(c.what);
    const auto run = judge_shot(c.command, c.bytes, c.options);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "");
    const std::string diff_line = run.status == 1 ? "diff picture: Diagonal-diff.png\n" : "";
    EXPECT_EQ(run.out, c.out + diff_line);
}

void skip_without_tools() {
    if (!have("command -v convert")) {
        GTEST_SKIP() << "ImageMagick's convert is not installed (.ci/install-deps)";
    }
    if (!have(std::string(python) + " -c 'import PIL'")) {
        GTEST_SKIP() << "Pillow (python3-pil) is not installed (.ci/install-deps)";
    }
}

const std::string by_rounding = "colours: scaled by rounding\n";

} // namespace

namespace {

std::string chunk(const char* type, const std::string& data) {
    std::string out;
    const auto be32 = [&out](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) {
            out.push_back(static_cast<char>(v >> s));
        }
    };
    be32(static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    be32(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return out;
}

} // namespace

TEST(BakediffShots, LosslessReEncodingsOfTheFrameAreIdentical) {
    skip_without_tools();
    const Files& f = made().files;
    const Bytes& frame = made().frame;
    const auto rgb = [&](frame_model::Scale scale) {
        return png_support::colour_png(frame_model::colours(f, frame, scale), 320, 200);
    };
    Bytes grey_alpha;
    Bytes grey16;
    for (const std::uint8_t b : frame) {
        grey_alpha.insert(grey_alpha.end(), {b, 255});
        grey16.insert(grey16.end(), {b, b});
    }
    const std::string pil = std::string(python) + " -c 'from PIL import Image\n"
                                                  "im = Image.open(\"ref.png\")\n";
    const Shot cases[] = {
        {"ImageMagick PNG8 (its own palette order)",
         "convert ref.png PNG8:shot.png",
         "",
         {},
         0,
         same + by_rounding},
        {"ImageMagick RGB", "convert ref.png PNG24:shot.png", "", {}, 0, same + by_rounding},
        {"ImageMagick 16-bit RGB", "convert ref.png PNG48:shot.png", "", {}, 0, same + by_rounding},
        {"ImageMagick interlaced RGB",
         "convert ref.png -interlace PNG PNG24:shot.png",
         "",
         {},
         0,
         same + by_rounding},
        {"ImageMagick interlaced indexed",
         "convert ref.png -interlace PNG PNG8:shot.png",
         "",
         {},
         0,
         same + by_rounding},
        {"Pillow, palette order reversed",
         pil + "im.remap_palette(list(range(255, -1, -1))).save(\"shot.png\")'",
         "",
         {},
         0,
         same + by_rounding},
        {"Pillow, palette compacted to the colours used",
         pil + "used = sorted(set(im.getdata()))\n"
               "im.remap_palette(used).save(\"shot.png\")'",
         "",
         {},
         0,
         same + by_rounding},
        {"Pillow, PLTE cut after the last index used (still entry for entry)",
         pil + "im.save(\"shot.png\", optimize=True)'",
         "",
         {},
         0,
         same},
        {"Pillow RGB",
         pil + "im.convert(\"RGB\").save(\"shot.png\")'",
         "",
         {},
         0,
         same + by_rounding},
        {"grey with alpha, the index as level",
         "",
         png_support::encode({320, 200, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {}, grey_alpha}),
         {},
         0,
         same},
        {"16-bit grey, the index times 257",
         "",
         png_support::encode({320, 200, PNG_COLOR_TYPE_GRAY, 16, {}, grey16}),
         {},
         0,
         same},
        {"RGB by rounding", "", rgb(frame_model::by_rounding), {}, 0, same + by_rounding},
        {"RGB by shifting",
         "",
         rgb(frame_model::by_shifting),
         {},
         0,
         same + "colours: scaled by shifting\n"},
        {"RGB by times 4",
         "",
         rgb(frame_model::by_times_4),
         {},
         0,
         same + "colours: scaled by times-4\n"},
        {"RGB by truncating",
         "",
         rgb(by_truncating),
         {},
         0,
         same + "colours: scaled by truncating\n"},
        {"indexed, PLTE by truncating",
         "",
         png_support::indexed_png(frame, 320, 200, plte_of(f, by_truncating)),
         {},
         0,
         same},
    };
    for (const Shot& c : cases) {
        run_shot(c);
    }
}

TEST(BakediffShots, ScaledShotsAreJudgedAtTheSizeNamed) {
    skip_without_tools();
    const auto scaled = [](const std::string& k, std::uint32_t w, std::uint32_t h) {
        return "shot.png: " + std::to_string(w) + " x " + std::to_string(h) + " scaled " + k +
               " from 320 x 200" + at_2 + "identical\n" + by_rounding;
    };
    const auto hinted = [](const std::string& k) {
        return "hint: every " + k + " block is one colour: a 320 x 200 frame scaled " + k +
               "? bakediff -s 320x200 ... says identical\n";
    };
    const Shot cases[] = {
        {"2 x 2",
         "convert ref.png -scale 200% PNG24:shot.png",
         "",
         {"-s", "320x200"},
         0,
         scaled("2 x 2", 640, 400)},
        {"1 x 2",
         "convert ref.png -scale 100%x200% PNG24:shot.png",
         "",
         {"-s", "320x200"},
         0,
         scaled("1 x 2", 320, 400)},
        {"3 x 3, indexed",
         "convert ref.png -scale 300% PNG8:shot.png",
         "",
         {"-s", "320x200"},
         0,
         scaled("3 x 3", 960, 600)},
        {"1 x 1 with -s", "cp ref.png shot.png", "", {"-s", "320x200"}, 0, same},
        // Large enough that its rows' colours are numbered on a second thread.
        {"4 x 4, RGB",
         "convert ref.png -scale 400% PNG24:shot.png",
         "",
         {"-s", "320x200"},
         0,
         scaled("4 x 4", 1280, 800)},
    };
    for (const Shot& c : cases) {
        run_shot(c);
    }
    // Without -s the shot's own size is the view's: different, the hint said
    // first (before the first difference) and no mistake searched for.
    for (const auto& [k, command] :
         {std::pair{std::string("2 x 2"), "convert ref.png -scale 200% PNG24:shot.png"},
          std::pair{std::string("1 x 2"), "convert ref.png -scale 100%x200% PNG24:shot.png"},
          std::pair{std::string("3 x 3"), "convert ref.png -scale 300% PNG8:shot.png"}}) {
        SCOPED_TRACE(k);
        Made& m = made();
        TempDir dir;
        write_bytes(dir / "ref.png", m.png);
        ASSERT_EQ(run_program("/bin/sh", {"-c", command}, dir.path()).status, 0);
        const auto run =
            run_program(BAKEDIFF, {"-d", m.dir.path().string(), "shot.png", "@2"}, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find("pixels differ\n" + by_rounding + hinted(k) + "first difference"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("\ndiagnosis: unknown: no mistake was looked for: the shot is a "
                               "frame scaled by whole numbers (the hint above)\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("\nhint: ", run.out.find("first difference")), std::string::npos)
            << run.out;
    }
    // Stretched to 640 x 480, 2 x 2.4 (ImageMagick's nearest-neighbour -sample):
    // the rows repeat unevenly and no -s can undo it; blended by -scale, no
    // frame is near and none is suggested.
    const struct {
        const char* command;
        const char* hint; // nullptr: no hint line at all
    } stretched[] = {
        {"convert ref.png -sample '640x480!' PNG24:shot.png",
         "hint: rows repeat 2 or 3 times: 200 rows stretched to 480, 2.4 times, which is not a "
         "whole scale: capture the frame unscaled or scaled by a whole number\n"},
        {"convert ref.png -scale '640x480!' PNG24:shot.png", nullptr},
    };
    for (const auto& c : stretched) {
        SCOPED_TRACE(c.command);
        Made& m = made();
        TempDir dir;
        write_bytes(dir / "ref.png", m.png);
        ASSERT_EQ(run_program("/bin/sh", {"-c", c.command}, dir.path()).status, 0);
        const auto run =
            run_program(BAKEDIFF, {"-d", m.dir.path().string(), "shot.png", "@2"}, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out.find("-s 320x480"), std::string::npos) << run.out;
        if (c.hint != nullptr) {
            EXPECT_NE(run.out.find("\n" + std::string(c.hint)), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.out.find("\nhint: every"), std::string::npos) << run.out;
        }
    }
}

TEST(BakediffShots, WrongShotsAreDifferent) {
    skip_without_tools();
    const Files& f = made().files;
    const Bytes& frame = made().frame;
    Bytes bgr = frame_model::colours(f, frame, frame_model::by_rounding);
    for (std::size_t i = 0; i < bgr.size(); i += 3) {
        std::swap(bgr[i], bgr[i + 2]);
    }
    struct Wrong {
        const char* what;
        std::string command;
        std::string bytes;
        std::vector<std::string> options;
        std::string first_line;
        std::string line;        // another line the report must hold
        std::string absent = {}; // one it must not: a block of two colours maps no colour
    };
    const Wrong cases[] = {
        {"PLTE one entry off, indices right",
         "",
         png_support::indexed_png(frame, 320, 200, plte_of(f, frame_model::by_rounding, 1)),
         {},
         "shot.png: 320 x 200" + at_2,
         "colours: scaled by rounding\n"},
        {"BGR components",
         "",
         png_support::colour_png(bgr, 320, 200),
         {},
         "shot.png: 320 x 200" + at_2,
         "diagnosis: "},
        {"2 x 2 with one block of two colours",
         "convert ref.png -scale 200% PNG24:big.png && " + std::string(python) +
             " -c 'from PIL import Image\nim = Image.open(\"big.png\")\n"
             "im.putpixel((11, 21), (255, 0, 0))\nim.save(\"shot.png\")'",
         "",
         {"-s", "320x200"},
         "shot.png: 640 x 400 scaled 2 x 2 from 320 x 200" + at_2 + "1 of 64000 pixels differ\n",
         "blocks: 1 of 64000 2 x 2 blocks are not one colour\n",
         "colour map:"},
        {"4 x 4 RGB with one block of two colours, a 257th colour",
         "convert ref.png -scale 400% -fill '#010203' -draw 'point 1001,799' PNG24:shot.png",
         "",
         {"-s", "320x200"},
         "shot.png: 1280 x 800 scaled 4 x 4 from 320 x 200" + at_2 + "1 of 64000 pixels differ\n",
         "blocks: 1 of 64000 4 x 4 blocks are not one colour\n",
         "colour map:"},
        // A DOSBox window shot with scaler=tv2x darkens every second row: each
        // 2 x 2 block is two colours. Its stand-in: ImageMagick's 2 x scale
        // with the odd rows at 3/4 brightness.
        {"2 x 2 with every odd row darkened (a TV scaler)",
         "convert ref.png -scale 200% PNG24:big.png && " + std::string(python) +
             " -c 'from PIL import Image\nim = Image.open(\"big.png\").convert(\"RGB\")\n"
             "px = im.load()\nfor y in range(1, im.size[1], 2):\n"
             "  for x in range(im.size[0]):\n"
             "    r, g, b = px[x, y]\n    px[x, y] = (r * 3 // 4, g * 3 // 4, b * 3 // 4)\n"
             "im.save(\"shot.png\")'",
         "",
         {"-s", "320x200"},
         "shot.png: 640 x 400 scaled 2 x 2 from 320 x 200" + at_2,
         "2 x 2 blocks are not one colour\n",
         "colour map:"},
    };
    for (const Wrong& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = judge_shot(c.command, c.bytes, c.options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out.rfind(c.first_line, 0), 0u) << run.out;
        EXPECT_EQ(run.out.find("identical"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
        if (!c.absent.empty()) {
            EXPECT_EQ(run.out.find(c.absent), std::string::npos) << run.out;
        }
    }
}

TEST(BakediffShots, ShotsThatCannotBeJudged) {
    Bytes past(320 * 200, 0);
    past[321] = 12;
    // libpng writes no index past the PLTE: the PLTE is cut to 10 entries after.
    std::string past_plte =
        png_support::indexed_png(past, 320, 200, plte_of(made().files, frame_model::by_rounding));
    const std::size_t plte = png_support::find_chunk(past_plte, "PLTE");
    past_plte.replace(plte, 12 + 768, chunk("PLTE", past_plte.substr(plte + 8, 30)));
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {"an index past the PLTE",
         past_plte,
         {},
         "shot.png: pixel (1, 1) is index 12, past the PLTE's 10 entries"},
        {"sides that are no whole multiple of the view",
         made().png,
         {"-s", "300x200"},
         "shot.png: 320 x 200 pixels is no view of 300 x 200 scaled by whole numbers from 1 to 8"},
        {"more than 8 times the view",
         made().png,
         {"-s", "32x20"},
         "shot.png: 320 x 200 pixels is no view of 32 x 20 scaled by whole numbers from 1 to 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_bytes(dir / "shot.png", c.bytes);
        std::vector<std::string> args = {"-d", made().dir.path().string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"shot.png", "@2"});
        const auto run = run_program(BAKEDIFF, args, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "bakediff: " + c.message + "\n");
        EXPECT_FALSE(fs::exists(dir / "Diagonal-diff.png"));
    }
}

TEST(BakediffShots, PaletteDumps) {
    Made& m = made();
    const std::string pal = read_bytes(m.dir / "Diagonal.PAL");
    ASSERT_EQ(pal.size(), 768u);
    // One entry late: entry k holds entry k - 1, entry 0 black.
    const std::string shifted = std::string(3, '\0') + pal.substr(0, 765);
    int differing = 0;
    int first = -1;
    for (int k = 0; k < 256; ++k) {
        if (shifted.compare(3 * k, 3, pal, 3 * k, 3) != 0) {
            differing += 1;
            first = first < 0 ? k : first;
        }
    }
    ASSERT_GE(first, 0);
    const auto triple = [](const std::string& p, int k) {
        return "(" + std::to_string(static_cast<std::uint8_t>(p[3 * k])) + ", " +
               std::to_string(static_cast<std::uint8_t>(p[3 * k + 1])) + ", " +
               std::to_string(static_cast<std::uint8_t>(p[3 * k + 2])) + ")";
    };
    std::string wide = pal;
    wide[3 * 10 + 1] = 64;
    struct Case {
        const char* what;
        std::string dump;
        int status;
        std::string line;
    };
    const Case cases[] = {
        {"the palette itself", pal, 0, "palette: identical\n"},
        {"one entry late", shifted, 1,
         "palette: " + std::to_string(differing) + " of 256 entries differ; first: entry " +
             std::to_string(first) + " is " + triple(shifted, first) + ", expected " +
             triple(pal, first) +
             "\ndiagnosis: palette-off-by-one: loads the DAC one entry off: index i shows "
             "palette entry i - 1 (the DAC loaded from entry 1)\n"},
        {"a component of 64", wide, 1,
         "palette: 1 of 256 entries differ; first: entry 10 is " + triple(wide, 10) +
             ", expected " + triple(pal, 10) +
             "; components above 63, which a 6-bit DAC cannot hold\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_bytes(dir / "ref.png", m.png);
        write_bytes(dir / "DAC.BIN", c.dump);
        const auto run = run_program(
            BAKEDIFF, {"-d", m.dir.path().string(), "-p", "DAC.BIN", "ref.png", "@2"}, dir.path());
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "ref.png: 320 x 200" + at_2 + "identical\n" + c.line);
        EXPECT_FALSE(fs::exists(dir / "Diagonal-diff.png"));
    }
    // A dump of the wrong size is named by its own size, however large: the
    // largest is a sparse file, read no further than one byte past 768.
    for (const std::uintmax_t size : {767ULL, 769ULL, 10ULL << 30}) {
        SCOPED_TRACE(size);
        TempDir dir;
        write_bytes(dir / "ref.png", m.png);
        write_bytes(dir / "DAC.BIN", pal.substr(0, 767));
        fs::resize_file(dir / "DAC.BIN", size);
        const auto run = run_program(
            BAKEDIFF, {"-d", m.dir.path().string(), "-p", "DAC.BIN", "ref.png", "@2"}, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "bakediff: DAC.BIN: " + std::to_string(size) +
                               " bytes, not the 768 of a DAC dump (256 entries of three 6-bit "
                               "components)\n");
    }
}

// Both run under a generous timeout; how fast is the benchmark's business.
TEST(BakediffShots, HostileShotsAreDiagnosedInBoundedTime) {
    // A 1 x 1 grey PNG whose zlib stream holds 256 MiB more than its one row.
    std::string stream;
    {
        z_stream z{};
        ASSERT_EQ(deflateInit(&z, 9), Z_OK);
        const std::string zeros(std::size_t{1} << 20, '\0');
        std::string out(std::size_t{1} << 20, '\0');
        for (int k = 0; k <= 256; ++k) {
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
            z.avail_in = k == 0 ? 2 : static_cast<uInt>(zeros.size());
            const int flush = k == 256 ? Z_FINISH : Z_NO_FLUSH;
            do {
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, flush);
                stream.append(out.data(), out.size() - z.avail_out);
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
    }
    const std::string ihdr("\0\0\0\1\0\0\0\1\x08\0\0\0\0", 13);
    const std::string bomb =
        "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", stream) + chunk("IEND", "");
    TempDir dir;
    write_bytes(dir / "bomb.png", bomb);
    const auto run =
        run_program(BAKEDIFF, {"-d", made().dir.path().string(), "bomb.png"}, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "bakediff: bomb.png: not a whole PNG: more image data than the picture "
                       "holds\n");

    // One uniform tile and a 255 x 255 map of it: every position of the map
    // shows the same frame, so every one is a candidate of the offset search.
    TempDir uniform;
    frame_model::bake(uniform.path(), {"1"}, {});
    std::string map = read_bytes(uniform / "Diagonal.MAP");
    std::fill(map.begin() + 32, map.end(), '\0');
    write_bytes(uniform / "Diagonal.MAP", map);
    Bytes frame(320 * 200, 0);
    frame[100 * 320 + 100] = 5;
    write_bytes(uniform / "shot.png", png_support::grey_png(frame, 320, 200));
    const auto diagnosed = run_program(BAKEDIFF, {"shot.png"}, uniform.path());
    EXPECT_EQ(diagnosed.status, 1) << diagnosed.err;
    EXPECT_EQ(diagnosed.out,
              "shot.png: 320 x 200 at (0, 0): 1 of 64000 pixels differ\n"
              "first difference at view pixel (100, 100): expected index 0, got index 5; map pixel "
              "(100, 100), cell (6, 6), tile 0, tile pixel (4, 4)\n"
              "diagnosis: unknown: the frame is not that of any renderer mistake known to "
              "bakediff\n"
              "by screen plane: 1 0 0 0\n"
              "by tile column: 0 0 0 0 1 0 0 0 0 0 0 0 0 0 0 0\n"
              "by tile row: 0 0 0 0 1 0 0 0 0 0 0 0 0 0 0 0\n"
              "diff picture: Diagonal-diff.png\n");
}

namespace {

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// An APNG's frame control for a whole 320 x 200 frame, laid out as the APNG
// format gives it: sequence, size, offset, delay 1/10 s, no dispose or blend.
std::string fctl(std::uint32_t sequence) {
    return chunk("fcTL", be32(sequence) + be32(320) + be32(200) + be32(0) + be32(0) +
                             std::string("\0\1\0\12\0\0", 6));
}

} // namespace

// An APNG's default image is what bakediff reads: judged when it is the
// animation's first frame, refused when it is only a stand-in for viewers
// without animation (the frames that matter are then never seen).
TEST(BakediffShots, AnimatedPngIsJudgedByItsFirstFrameOrRefused) {
    const std::string& png = made().png;
    const std::size_t past_ihdr = 8 + 12 + 13;
    const std::size_t idat = png_support::find_chunk(png, "IDAT");
    const std::size_t iend = png_support::find_chunk(png, "IEND");
    ASSERT_NE(idat, std::string::npos);
    ASSERT_NE(iend, std::string::npos);
    // Any image data will do for the later frame: bakediff must not read it.
    const std::string later = chunk("fdAT", be32(2) + png.substr(idat + 8, 64));
    const std::string two_frames = chunk("acTL", be32(2) + be32(0));
    const std::string head = png.substr(0, past_ihdr);
    const std::string first_is_frame = head + two_frames + fctl(0) +
                                       png.substr(past_ihdr, iend - past_ihdr) + fctl(1) + later +
                                       png.substr(iend);
    const std::string default_apart = head + two_frames + png.substr(past_ihdr, iend - past_ihdr) +
                                      fctl(0) + later + fctl(1) + later + png.substr(iend);
    run_shot({"default image is frame 0", "", first_is_frame, {}, 0, same});
    const auto run = judge_shot("", default_apart, {});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "bakediff: shot.png: an animated PNG (APNG) whose default image is no "
                       "frame of the animation; save the frame to judge as a PNG of its own\n");
}

namespace {

// A width x height grey PNG of depth bits, every level 0 but level 1 at
// (x, y); rows packed high bits first, as PNG stores them.
std::string low_grey_png(int depth, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t width = 320;
    const std::uint32_t height = 200;
    const std::size_t row = (width * depth + 7) / 8;
    Bytes pixels(row * height, 0);
    const std::size_t bit = std::size_t{x} * depth;
    pixels[y * row + bit / 8] = static_cast<std::uint8_t>(1 << (8 - depth - bit % 8));
    return png_support::encode({width, height, PNG_COLOR_TYPE_GRAY, depth, {}, pixels});
}

} // namespace

// Grey of 1, 2 or 4 bits is widened as PNG defines (level times 255, 85 or
// 17), then taken as the index, as 8-bit grey is: ImageMagick saves a sound
// all-black frame as 1-bit grey, and a lone level 1 shows the widening.
TEST(BakediffShots, LowBitGreyIsWidenedThenTheIndex) {
    TempDir black;
    frame_model::bake(black.path(), {"1"}, {"1", "1"}); // one tile of index 0 everywhere
    const std::string at_0 = "shot.png: 320 x 200 at (0, 0): ";
    struct Case {
        int depth;
        int index; // what level 1 widens to
    };
    for (const Case c : {Case{1, 255}, Case{2, 85}, Case{4, 17}}) {
        SCOPED_TRACE(std::to_string(c.depth) + "-bit grey");
        TempDir dir;
        write_bytes(dir / "shot.png", low_grey_png(c.depth, 5, 3));
        const auto run =
            run_program(BAKEDIFF, {"-d", black.path().string(), "shot.png", "0,0"}, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.rfind(at_0 +
                                    "1 of 64000 pixels differ\nfirst difference at view pixel "
                                    "(5, 3): expected index 0, got index " +
                                    std::to_string(c.index) + ";",
                                0),
                  0u)
            << run.out;
    }
    if (!have("command -v convert")) {
        GTEST_SKIP() << "ImageMagick's convert is not installed (.ci/install-deps)";
    }
    TempDir dir;
    ASSERT_EQ(
        run_program(BAKEFRAME, {"-d", black.path().string(), "-o", "ref.png", "0,0"}, dir.path())
            .status,
        0);
    const auto made_shot =
        run_program("/bin/sh",
                    {"-c", "convert ref.png -colorspace Gray -depth 1 -define png:color-type=0 "
                           "-define png:bit-depth=1 shot.png"},
                    dir.path());
    ASSERT_EQ(made_shot.status, 0) << made_shot.err;
    const png_support::Decoded shot = png_support::decode(dir / "shot.png");
    ASSERT_TRUE(shot.ok);
    ASSERT_EQ(shot.colour_type, PNG_COLOR_TYPE_GRAY);
    ASSERT_EQ(shot.bit_depth, 1) << "ImageMagick wrote another depth: the case is not made";
    const auto run =
        run_program(BAKEDIFF, {"-d", black.path().string(), "shot.png", "0,0"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, at_0 + "identical\n");
}

namespace {

// bakediff's report without what tells an indexed shot from a colour one
// (the colours' scaling, and a pixel's colour beside its index): the rest is
// the verdict, the same whatever form the shot is saved in.
std::string verdict_of(const std::string& out) {
    std::string kept;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? end : end + 1 - at);
        at = end == std::string::npos ? out.size() : end + 1;
        if (line.rfind("colours: ", 0) == 0) {
            continue;
        }
        if (line.rfind("first difference at ", 0) == 0) {
            // "expected index 35, got index 34" or "expected index 35
            // (#E761B6), got #EF6DA2 (index 34)": kept are the pixel, the
            // two indices and where the pixel is.
            const std::size_t got = line.find("(index ");
            const std::size_t paren = line.find(" (#");
            if (got != std::string::npos && paren != std::string::npos) {
                const std::size_t got_end = line.find(')', got);
                line = line.substr(0, paren) + ", got index " +
                       line.substr(got + 7, got_end - got - 7) + line.substr(got_end + 1);
            }
        }
        kept += line;
    }
    return kept;
}

} // namespace

// zopflipng re-saves a PNG in whatever lossless form is smallest (1-bit grey
// for an all-black frame, a palette of the colours used in its own order, or
// grey): a sound frame stays identical, and a frame with one pixel wrong
// keeps the verdict it had before.
TEST(BakediffShots, ZopflipngReSavesKeepTheVerdict) {
    if (!have("command -v zopflipng")) {
        GTEST_SKIP() << "zopflipng (zopfli) is not installed (.ci/install-deps)";
    }
    TempDir black;
    frame_model::bake(black.path(), {"1"}, {"1", "1"}); // one tile of index 0 everywhere
    Made& m = made();
    Bytes wrong = m.frame;
    wrong[5 * 320 + 7] = static_cast<std::uint8_t>(wrong[5 * 320 + 7] ^ 1);
    const std::string wrong_png =
        png_support::indexed_png(wrong, 320, 200, plte_of(m.files, frame_model::by_rounding));
    struct Case {
        const char* what;
        std::string data; // the data set's folder
        std::string at;
        std::string png; // empty: bakeframe's frame
        int status;      // bakediff's on the PNG as it was before re-saving
    };
    const Case cases[] = {
        {"all-black frame", black.path().string(), "0,0", "", 0},
        {"frame at @2", m.dir.path().string(), "@2", "", 0},
        {"frame at @2 with one pixel wrong", m.dir.path().string(), "@2", wrong_png, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir before;
        TempDir after;
        if (c.png.empty()) {
            ASSERT_EQ(run_program(BAKEFRAME, {"-d", c.data, "-o", "shot.png", c.at}, before.path())
                          .status,
                      0);
        } else {
            write_bytes(before / "shot.png", c.png);
        }
        const auto zopfli = run_program(
            "/bin/sh", {"-c", "zopflipng -y -q \"$0\" shot.png", (before / "shot.png").string()},
            after.path());
        ASSERT_EQ(zopfli.status, 0) << zopfli.err;
        const png_support::Decoded resaved = png_support::decode(after / "shot.png");
        ASSERT_TRUE(resaved.ok);
        const auto was = run_program(BAKEDIFF, {"-d", c.data, "shot.png", c.at}, before.path());
        const auto is = run_program(BAKEDIFF, {"-d", c.data, "shot.png", c.at}, after.path());
        EXPECT_EQ(was.status, c.status) << was.out << was.err;
        SCOPED_TRACE("zopflipng wrote colour type " + std::to_string(resaved.colour_type) + ", " +
                     std::to_string(resaved.bit_depth) + " bits");
        EXPECT_EQ(is.status, was.status);
        EXPECT_EQ(is.err, was.err);
        EXPECT_EQ(verdict_of(is.out), verdict_of(was.out)) << is.out;
    }
}
