// libdiagonal's C interface, linked as a renderer's test links it (the shared
// library): frames in every form against the frames computed here from the
// file bytes, verdicts against bakediff's own run on the same bytes, refused
// calls with their codes and messages, and several threads at once.
#include "frame_model.hpp"
#include "png_support.hpp"
#include "run_program.hpp"
#include <diagonal/diagonal.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;
using frame_model::Bytes;
using frame_model::Files;

namespace {

// Makes a unique_ptr give a data set back through the library's own free function. A load that
// fails with a data set error also hands one back, to carry its message, so the tests wrap the
// pointer whatever code the load returned.
struct DatasetFree {
    void operator()(diagonal_dataset* d) const { diagonal_dataset_free(d); }
};
struct VerdictFree {
    void operator()(diagonal_verdict* v) const { diagonal_verdict_free(v); }
};
using Dataset = std::unique_ptr<diagonal_dataset, DatasetFree>;
using Verdict = std::unique_ptr<diagonal_verdict, VerdictFree>;

// Loads a folder that is expected to be sound. The check does not stop the caller, so a failed
// load still comes back as an owned data set, or as null, and the tests that could go wrong on
// null assert on it first.
Dataset load(const fs::path& dir) {
    diagonal_dataset* d = nullptr;
    const int code = diagonal_dataset_load(dir.c_str(), &d);
    EXPECT_EQ(code, DIAGONAL_OK) << (d != nullptr ? diagonal_dataset_error(d) : "");
    return Dataset(d);
}

// Judges an indexed shot that is expected to be accepted. A shot that differs still gives
// DIAGONAL_OK, because the code only tells whether the judgement was made; the outcome is in the
// verdict's status.
Verdict judge(const diagonal_dataset* d, const Bytes& pixels, std::uint32_t w, std::uint32_t h,
              std::int64_t x, std::int64_t y, diagonal_form form = DIAGONAL_FORM_LINEAR,
              unsigned flags = 0) {
    diagonal_verdict* v = nullptr;
    const int code =
        diagonal_judge_indexed(d, pixels.data(), pixels.size(), form, w, h, x, y, flags, &v);
    EXPECT_EQ(code, DIAGONAL_OK) << (v != nullptr ? diagonal_verdict_error(v) : "");
    return Verdict(v);
}

// Asks twice: a null buffer of size 0 is refused with DIAGONAL_ERROR_BUFFER but sets the length,
// and the second call fills a string of that size.
std::string text(diagonal_verdict* v, const char* name) {
    std::size_t length = 0;
    EXPECT_EQ(diagonal_verdict_text(v, name, nullptr, 0, &length), DIAGONAL_ERROR_BUFFER);
    // The length leaves out the terminating null, so the buffer needs one byte more; the resize
    // below drops that byte again, and the result then compares equal to plain strings.
    std::string out(length + 1, '\0');
    EXPECT_EQ(diagonal_verdict_text(v, name, out.data(), out.size(), &length), DIAGONAL_OK);
    out.resize(length);
    return out;
}

// Works as text() does, in two calls, but checks only the code of the second. The default name is
// the one the expected documents below give as their shot.
std::string json(diagonal_verdict* v, const char* name = "shot") {
    std::size_t length = 0;
    diagonal_verdict_json(v, name, nullptr, 0, &length);
    std::string out(length + 1, '\0');
    EXPECT_EQ(diagonal_verdict_json(v, name, out.data(), out.size(), &length), DIAGONAL_OK);
    out.resize(length);
    return out;
}

// The gallery's data set (40 x 25), baked once for the whole program.
class Capi : public ::testing::Test {
  protected:
    // The folder has to be baked before its files are read back. The tests share both, so a test
    // that needs damaged files or a place to write makes a TempDir of its own.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        frame_model::bake(dir_->path(), {}, {"40", "25"});
        files_ = new Files(frame_model::read_files(dir_->path()));
    }
    static void TearDownTestSuite() {
        delete files_;
        delete dir_;
    }
    // Static because googletest builds a new fixture object for each test, and ordinary members
    // would not last from one test to the next.
    static TempDir* dir_;
    static Files* files_;
};
TempDir* Capi::dir_ = nullptr;
Files* Capi::files_ = nullptr;

TEST_F(Capi, FramesInEveryFormAreTheDataSetsFrame) {
    const Dataset d = load(dir_->path());
    ASSERT_TRUE(d);
    struct Case {
        std::uint32_t w, h;
        std::int64_t x, y; // as given; the model takes them modulo the map too
    };
    // The 1 x 1 view is the smallest allowed and the one whose width is no multiple of 4, so it
    // goes without the planar check below. The negative and the very large positions make the
    // library wrap them around the map.
    const Case cases[] = {
        {320, 200, 480, 300}, {64, 48, -20, -10}, {1, 1, 0, 0}, {320, 240, 1000000007, -99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " +
                     std::to_string(c.x) + "," + std::to_string(c.y));
        const Bytes want = frame_model::frame(*files_, c.x, c.y, c.w, c.h);
        // One byte more than the frame, filled with 0xEE, stands guard at the end. The library is
        // told of the whole buffer, so it must stop at the frame's size by its own count and not
        // because the room ran out.
        Bytes got(want.size() + 1, 0xEE);
        std::size_t written = 0;
        ASSERT_EQ(diagonal_frame(d.get(), c.w, c.h, c.x, c.y, DIAGONAL_FORM_LINEAR, got.data(),
                                 got.size(), &written),
                  DIAGONAL_OK);
        EXPECT_EQ(written, want.size());
        EXPECT_EQ(got.back(), 0xEE) << "written past the frame";
        // With the guard byte gone the buffer is exactly one frame long, which the comparison here
        // needs and the planar call below uses again.
        got.pop_back();
        EXPECT_EQ(got, want);
        if (c.w % 4 == 0) {
            ASSERT_EQ(diagonal_frame(d.get(), c.w, c.h, c.x, c.y, DIAGONAL_FORM_PLANAR, got.data(),
                                     got.size(), &written),
                      DIAGONAL_OK);
            EXPECT_EQ(got, frame_model::planes(want, c.w, c.h));
        }
        // The PNG form: asked for its size first, then written.
        ASSERT_EQ(
            diagonal_frame(d.get(), c.w, c.h, c.x, c.y, DIAGONAL_FORM_PNG, nullptr, 0, &written),
            DIAGONAL_ERROR_BUFFER);
        // The refused call left the needed size in written, so the second call gets a buffer
        // without a byte to spare.
        std::string png(written, '\0');
        ASSERT_EQ(diagonal_frame(d.get(), c.w, c.h, c.x, c.y, DIAGONAL_FORM_PNG,
                                 reinterpret_cast<std::uint8_t*>(png.data()), png.size(), &written),
                  DIAGONAL_OK);
        const png_support::Decoded decoded = png_support::decode_bytes(png);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.pixels, want);
        ASSERT_EQ(decoded.plte.size(), 256u);
        // The decoded palette is compared with by_rounding, so the PNG form, which takes no
        // scaling argument, is expected to hold rounded colours. One component, the red of entry
        // 7, is sampled.
        EXPECT_EQ(decoded.plte[7].red, frame_model::by_rounding(files_->component(7, 0)));
    }
}

TEST_F(Capi, RgbFramesUnderEachScalingKeepTheStridesPadding) {
    const Dataset d = load(dir_->path());
    const std::uint32_t w = 36, h = 20;
    const Bytes frame = frame_model::frame(*files_, 470, 290, w, h);
    const std::pair<diagonal_scaling, frame_model::Scale> scalings[] = {
        {DIAGONAL_SCALING_ROUNDING, frame_model::by_rounding},
        {DIAGONAL_SCALING_SHIFTING, frame_model::by_shifting},
        {DIAGONAL_SCALING_TIMES_4, frame_model::by_times_4},
        {DIAGONAL_SCALING_UNSCALED, frame_model::unscaled}};
    for (const auto& [scaling, scale] : scalings) {
        SCOPED_TRACE(static_cast<int>(scaling));
        const Bytes want = frame_model::colours(*files_, frame, scale);
        // 36 pixels take 108 bytes and the 5 bytes of padding make a stride of 113. It is no
        // multiple of 3, so a row put down at the wrong stride cannot line up by chance.
        const std::size_t stride = 3 * w + 5;
        Bytes got(stride * h, 0xEE);
        ASSERT_EQ(
            diagonal_frame_rgb(d.get(), w, h, 470, 290, scaling, got.data(), stride, got.size()),
            DIAGONAL_OK);
        // The expected colours are packed and the library's are not: row 2 starts at byte 216 of
        // want and at byte 226 of got. Each row is compared on its own, and then the 5 bytes after
        // it must still be 0xEE.
        for (std::uint32_t v = 0; v < h; ++v) {
            ASSERT_TRUE(std::equal(want.begin() + v * 3 * w, want.begin() + (v + 1) * 3 * w,
                                   got.begin() + v * stride))
                << "row " << v;
            ASSERT_EQ(Bytes(got.begin() + v * stride + 3 * w, got.begin() + (v + 1) * stride),
                      Bytes(5, 0xEE))
                << "padding of row " << v;
        }
    }
}

TEST_F(Capi, RgbFramesOfA16BitCaptureHave5And6BitChannels) {
    const Dataset d = load(dir_->path());
    const std::uint32_t w = 20, h = 4;
    const Bytes frame = frame_model::frame(*files_, 0, 0, w, h);
    Bytes got(3 * w * h);
    ASSERT_EQ(diagonal_frame_rgb(d.get(), w, h, 0, 0, DIAGONAL_SCALING_RGB565, got.data(), 3 * w,
                                 got.size()),
              DIAGONAL_OK);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            // 6 bits to 8 by shifting, cut to the channel's 5 or 6 bits and
            // widened again by repeating its top bits.
            const int eight = frame_model::by_shifting(files_->component(frame[i], k));
            // Green is channel 1 and has 6 bits, red and blue have 5. From an 8-bit value of 180,
            // red is cut to 22 and widened to 22 << 3 | 22 >> 2 = 181, while green is cut to 45
            // and widened to 45 << 2 | 45 >> 4 = 182.
            const int bits = k == 1 ? 6 : 5;
            const int cut = eight >> (8 - bits);
            const int want = cut << (8 - bits) | cut >> (2 * bits - 8);
            ASSERT_EQ(got[3 * i + k], want) << "pixel " << i << ", channel " << k;
        }
    }
}

TEST_F(Capi, LoadingFromMemoryIsLoadingTheFolder) {
    // The model keeps file contents as strings, while the library takes unsigned bytes, so the
    // same storage is viewed under the other type.
    const auto bytes = [](const std::string& s) {
        return reinterpret_cast<const std::uint8_t*>(s.data());
    };
    diagonal_dataset* raw = nullptr;
    ASSERT_EQ(diagonal_dataset_load_memory(bytes(files_->tiles), files_->tiles.size(),
                                           bytes(files_->map), files_->map.size(),
                                           bytes(files_->palette), files_->palette.size(), &raw),
              DIAGONAL_OK);
    const Dataset d(raw);
    EXPECT_STREQ(diagonal_dataset_error(d.get()), "");
    // Pairs 1 and 2 are the ones tried here; RefusedCallsSayWhyAndChangeNothing shows pair 3
    // refused. Starting x and y at -1 lets an output that was not written show up.
    for (int pair = 1; pair <= 2; ++pair) {
        std::int64_t x = -1, y = -1;
        ASSERT_EQ(diagonal_dataset_offset(d.get(), pair, &x, &y), DIAGONAL_OK);
        const frame_model::Point want = frame_model::named_position(*files_, pair);
        EXPECT_EQ(x, want.x);
        EXPECT_EQ(y, want.y);
    }
    Bytes got(320 * 200);
    // The written count may be left out by passing null, as here.
    ASSERT_EQ(diagonal_frame(d.get(), 320, 200, 480, 300, DIAGONAL_FORM_LINEAR, got.data(),
                             got.size(), nullptr),
              DIAGONAL_OK);
    EXPECT_EQ(got, frame_model::frame(*files_, 480, 300, 320, 200));
}

TEST(CapiLoad, UnsoundDataSetsSayWhyLikeTheirChecks) {
    const TempDir dir;
    frame_model::bake(dir.path(), {"16"}, {"10", "5"});
    // One byte short of the 768 a palette needs, so the size check has to be exact to notice it.
    fs::resize_file(dir / "Diagonal.PAL", 767);
    diagonal_dataset* raw = nullptr;
    EXPECT_EQ(diagonal_dataset_load(dir.path().c_str(), &raw), DIAGONAL_ERROR_DATASET);
    // The failed load still returned an object, and it must be freed like a sound one. Its message
    // is read from it first, and it is then used to show that drawing and judging are refused.
    Dataset d(raw);
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string(diagonal_dataset_error(d.get())),
              (dir / "Diagonal.PAL").string() +
                  ": 767 bytes; a palette is exactly 768 bytes (256 entries of red, green, blue)");
    // An unsound data set draws no frame and judges none.
    Bytes frame(16);
    EXPECT_EQ(diagonal_frame(d.get(), 4, 4, 0, 0, DIAGONAL_FORM_LINEAR, frame.data(), 16, nullptr),
              DIAGONAL_ERROR_DATASET);
    diagonal_verdict* v = nullptr;
    EXPECT_EQ(
        diagonal_judge_indexed(d.get(), frame.data(), 16, DIAGONAL_FORM_LINEAR, 4, 4, 0, 0, 0, &v),
        DIAGONAL_ERROR_DATASET);
    const Verdict verdict(v);
    EXPECT_EQ(diagonal_verdict_status(v), DIAGONAL_TROUBLE);

    // From memory the files are named by their usual names; a cell naming a
    // tile the set lacks is the cell check's.
    const Files files = frame_model::read_files(dir.path());
    std::string map = files.map;
    // The cells start after 32 bytes, one byte each and ten to a row. The sum after the 32 is 43,
    // which is 4 * 10 + 3, hence column 3 of row 4. The set has tiles 0 to 15, so 16 is the first
    // number out of range.
    map[32 + 5 * 10 + 3 - 10] = 16; // column 3, row 4
    const std::string palette(768, '\0');
    ASSERT_EQ(diagonal_dataset_load_memory(
                  reinterpret_cast<const std::uint8_t*>(files.tiles.data()), files.tiles.size(),
                  reinterpret_cast<const std::uint8_t*>(map.data()), map.size(),
                  reinterpret_cast<const std::uint8_t*>(palette.data()), palette.size(), &raw),
              DIAGONAL_ERROR_DATASET);
    // The load put a new pointer into raw while d still owned the old one, so this reset frees the
    // earlier data set and takes over the new.
    d.reset(raw);
    EXPECT_STREQ(diagonal_dataset_error(d.get()),
                 "Diagonal.MAP: 1 cell names a tile that DIAGONAL.TIL does not have (it has 16); "
                 "the first is column 3, row 4, value 16");

    EXPECT_EQ(diagonal_dataset_load((dir / "none").c_str(), &raw), DIAGONAL_ERROR_DATASET);
    d.reset(raw);
    EXPECT_NE(std::string(diagonal_dataset_error(d.get())).find("none/DIAGONAL.TIL"),
              std::string::npos)
        << diagonal_dataset_error(d.get());
    EXPECT_EQ(diagonal_dataset_load(nullptr, &raw), DIAGONAL_ERROR_ARGUMENT);
    // This relies on the refused call having written raw as well. Were raw still the pointer d
    // holds, the reset would free it and leave d pointing at freed memory.
    d.reset(raw);
    EXPECT_EQ(diagonal_dataset_load(".", nullptr), DIAGONAL_ERROR_ARGUMENT);
}

// A shot and what bakediff, run on the same bytes, says of it.
struct Shot {
    const char* what;
    Bytes pixels;
    const char* fault; // the first diagnosis, or null for an identical shot
};

TEST_F(Capi, VerdictsAreBakediffs) {
    const Dataset d = load(dir_->path());
    const std::uint32_t w = 320, h = 200;
    const Bytes sound = frame_model::frame(*files_, 480, 300, w, h);
    Bytes one_wrong = sound;
    // The index is 201 + 32000, which is column 201 of row 100. Flipping the lowest bit is sure to
    // change the pixel, whatever its value.
    one_wrong[201 * 1 + 200 * w / 2] ^= 1;
    frame_model::Renderer mirrored;
    // Reads each 16-pixel tile row from its other end: column 0 shows what belongs in column 15,
    // and column 3 what belongs in column 12. The rest of the renderer stays as the model has it.
    mirrored.tile_pixel = [](const Files& f, int t, int x, int y) {
        return frame_model::sound_tile_pixel(f, t, 15 - x, y);
    };
    const Shot shots[] = {
        {"identical", sound, nullptr},
        {"one pixel", one_wrong, "unknown"},
        {"mirrored", frame_model::frame(*files_, 480, 300, w, h, mirrored), "mirrored"},
        {"scrolled", frame_model::frame(*files_, 485, 303, w, h), "offset"},
    };
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.what);
        // Each shot is judged both without and with the breakdown, which is paired with the
        // program's -v below. The two reports have to match in both forms.
        for (const unsigned flags : {0u, unsigned{DIAGONAL_BREAKDOWN}}) {
            const Verdict v = judge(d.get(), s.pixels, w, h, 480, 300, DIAGONAL_FORM_LINEAR, flags);
            ASSERT_TRUE(v);
            const TempDir run;
            // The shot gets a folder of its own for each run, and its bare name goes both to the
            // program and to the library, since the name is part of the reports compared.
            write_bytes(run / "shot.raw", std::string(s.pixels.begin(), s.pixels.end()));
            std::vector<std::string> args = {"-d", dir_->path(), "-f",       "linear",
                                             "-s", "320x200",    "shot.raw", "480,300"};
            if (flags != 0) {
                args.insert(args.begin(), "-v");
            }
            const RunResult r = run_program(BAKEDIFF, args, run.path());
            std::string report = r.out;
            // The library's text has no line about a diff picture, so the program's report is cut
            // from there to its end. That is right only while the line is the last thing in the
            // report; where there is none, nothing is cut.
            const std::size_t diff_line = report.find("diff picture: ");
            if (diff_line != std::string::npos) {
                report.resize(diff_line);
            }
            EXPECT_EQ(text(v.get(), "shot.raw"), report);
            // bakediff --json, less the diff picture it names.
            args.insert(args.begin(), "--json");
            std::string document = run_program(BAKEDIFF, args, run.path()).out;
            const std::size_t picture = document.find(", \"diff_picture\": ");
            // Removes the member together with the comma before it, up to but not including the
            // last closing brace, so that the brace and what follows it stay for the comparison.
            if (picture != std::string::npos) {
                document.erase(picture, document.rfind('}') - picture);
            }
            EXPECT_EQ(json(v.get(), "shot.raw"), document);
            // The verdict's status values are the program's exit codes, so changing either set of
            // numbers breaks this check.
            EXPECT_EQ(static_cast<int>(diagonal_verdict_status(v.get())), r.status);
            if (s.fault == nullptr) {
                EXPECT_EQ(diagonal_verdict_differing(v.get()), 0u);
                EXPECT_EQ(diagonal_verdict_diagnosis_count(v.get()), 0u);
                // Without a difference the call reports that there is none, and it accepts null
                // for all six outputs.
                EXPECT_EQ(diagonal_verdict_first_difference(v.get(), nullptr, nullptr, nullptr,
                                                            nullptr, nullptr, nullptr),
                          DIAGONAL_ERROR_NOT_FOUND);
            } else {
                ASSERT_GE(diagonal_verdict_diagnosis_count(v.get()), 1u);
                EXPECT_STREQ(diagonal_verdict_diagnosis_fault(v.get(), 0), s.fault);
            }
            EXPECT_EQ(diagonal_verdict_pixels(v.get()), std::uint64_t{w} * h);
            std::uint32_t vw = 0, vh = 0;
            std::int64_t x = 0, y = 0;
            ASSERT_EQ(diagonal_verdict_view(v.get(), &vw, &vh, &x, &y), DIAGONAL_OK);
            EXPECT_EQ(vw, w);
            EXPECT_EQ(vh, h);
            EXPECT_EQ(x, 480);
            EXPECT_EQ(y, 300);
        }
    }
}

TEST_F(Capi, AccessorsGiveTheFirstDifferenceAndTheParameters) {
    const Dataset d = load(dir_->path());
    Bytes shot = frame_model::frame(*files_, 470, 290, 64, 48);
    // Pixel (33, 10) of a view 64 wide is byte 673. Its true index is kept before the change, as
    // the verdict must report both it and the value shown.
    const std::uint8_t expected = shot[10 * 64 + 33];
    shot[10 * 64 + 33] = static_cast<std::uint8_t>(expected + 1);
    Verdict v = judge(d.get(), shot, 64, 48, 470, 290);
    EXPECT_EQ(diagonal_verdict_status(v.get()), DIAGONAL_DIFFERENT);
    EXPECT_EQ(diagonal_verdict_differing(v.get()), 1u);
    std::uint32_t u = 0, vv = 0;
    std::int64_t mx = 0, my = 0;
    // Starts at -2 because -1 is a real answer: it is what the shown index becomes for an RGB
    // colour the palette lacks.
    int want = -2, shown = -2;
    ASSERT_EQ(diagonal_verdict_first_difference(v.get(), &u, &vv, &mx, &my, &want, &shown),
              DIAGONAL_OK);
    EXPECT_EQ(u, 33u);
    EXPECT_EQ(vv, 10u);
    // Map positions are reported wrapped, so the sum 503 is reduced by the model's wrapped width.
    EXPECT_EQ(mx, (470 + 33) % files_->wrapped_width());
    EXPECT_EQ(my, 300);
    EXPECT_EQ(want, expected);
    EXPECT_EQ(shown, expected + 1);
    EXPECT_STREQ(diagonal_verdict_diagnosis_fault(v.get(), 0), "unknown");
    // An index past the last diagnosis gives null, which also shows that there is just one here.
    EXPECT_EQ(diagonal_verdict_diagnosis_fault(v.get(), 1), nullptr);
    EXPECT_EQ(diagonal_verdict_diagnosis_parameter(v.get(), 0, "dx", nullptr),
              DIAGONAL_ERROR_NOT_FOUND);

    // A view scrolled by (5, 3): the offset's parameters.
    v = judge(d.get(), frame_model::frame(*files_, 475, 293, 64, 48), 64, 48, 470, 290);
    ASSERT_STREQ(diagonal_verdict_diagnosis_fault(v.get(), 0), "offset");
    std::int64_t dx = 0, dy = 0, count = 0;
    EXPECT_EQ(diagonal_verdict_diagnosis_parameter(v.get(), 0, "dx", &dx), DIAGONAL_OK);
    EXPECT_EQ(diagonal_verdict_diagnosis_parameter(v.get(), 0, "dy", &dy), DIAGONAL_OK);
    EXPECT_EQ(diagonal_verdict_diagnosis_parameter(v.get(), 0, "positions", &count), DIAGONAL_OK);
    EXPECT_EQ(dx, 5);
    EXPECT_EQ(dy, 3);
    EXPECT_GE(count, 1);

    // A header taken as 0 bytes: the parameter H.
    frame_model::Renderer header0;
    // Looks cells up from the start of the map file, header included. On this map, 40 cells wide,
    // column 3 of row 4 is read from byte 163, though the cells begin 32 bytes further on.
    header0.cell = [](const Files& f, std::int64_t c, std::int64_t r) {
        return static_cast<int>(f.map_byte(static_cast<std::size_t>(r * f.width + c)));
    };
    v = judge(d.get(), frame_model::frame(*files_, 470, 290, 64, 48, header0), 64, 48, 470, 290);
    ASSERT_GE(diagonal_verdict_diagnosis_count(v.get()), 1u);
    // The right answer is 0, so the start value has to be something else for an unwritten output
    // to show.
    std::int64_t header = -1;
    EXPECT_EQ(diagonal_verdict_diagnosis_parameter(v.get(), 0, "bytes", &header), DIAGONAL_OK)
        << diagonal_verdict_diagnosis_fault(v.get(), 0);
    EXPECT_EQ(header, 0);
}

TEST_F(Capi, PlanarAndRgbShotsAreJudgedAsTheLinearOnes) {
    const Dataset d = load(dir_->path());
    const Bytes frame = frame_model::frame(*files_, 482, 301, 64, 48);
    Verdict v =
        judge(d.get(), frame_model::planes(frame, 64, 48), 64, 48, 482, 301, DIAGONAL_FORM_PLANAR);
    EXPECT_EQ(diagonal_verdict_status(v.get()), DIAGONAL_IDENTICAL);
    // The call is not told how the colours were scaled, so the library must recognise the same
    // palette entries under either scaling.
    for (const frame_model::Scale scale : {frame_model::by_shifting, frame_model::by_times_4}) {
        const Bytes rgb = frame_model::colours(*files_, frame, scale);
        diagonal_verdict* raw = nullptr;
        ASSERT_EQ(diagonal_judge_rgb(d.get(), rgb.data(), 3 * 64, 64, 48, 482, 301, 0, &raw),
                  DIAGONAL_OK);
        v.reset(raw);
        EXPECT_EQ(diagonal_verdict_status(v.get()), DIAGONAL_IDENTICAL) << text(raw, "rgb");
    }
    // An RGB shot with a stride, one pixel of a colour no entry has.
    const Bytes rgb = frame_model::colours(*files_, frame, frame_model::by_rounding);
    // Rows of 192 bytes stand 199 apart, with 0x55 between them. Padding read as pixels would add
    // differences to the single one expected below.
    const std::size_t stride = 3 * 64 + 7;
    Bytes strided(stride * 48, 0x55);
    // Inside this loop v is the row number and hides the verdict of the same name.
    for (std::size_t v = 0; v < 48; ++v) {
        std::copy_n(&rgb[v * 3 * 64], 3 * 64, &strided[v * stride]);
    }
    // Row 5, column 9 starts at byte 5 * 199 + 27 = 1022. The values 1, 2, 3 are what the report
    // prints as #010203.
    strided[5 * stride + 3 * 9] = 1;
    strided[5 * stride + 3 * 9 + 1] = 2;
    strided[5 * stride + 3 * 9 + 2] = 3;
    diagonal_verdict* raw = nullptr;
    ASSERT_EQ(diagonal_judge_rgb(d.get(), strided.data(), stride, 64, 48, 482, 301, 0, &raw),
              DIAGONAL_OK);
    // The reset frees the verdict of the loop above; raw stays usable for as long as v owns it.
    v.reset(raw);
    EXPECT_EQ(diagonal_verdict_differing(raw), 1u);
    std::uint32_t u = 0, vv = 0;
    int shown = 0;
    ASSERT_EQ(diagonal_verdict_first_difference(raw, &u, &vv, nullptr, nullptr, nullptr, &shown),
              DIAGONAL_OK);
    EXPECT_EQ(u, 9u);
    EXPECT_EQ(vv, 5u);
    EXPECT_EQ(shown, -1);
    EXPECT_NE(text(raw, "rgb").find(", got #010203, no palette colour;"), std::string::npos);
}

TEST_F(Capi, JsonHasTheVerdictsMembers) {
    const Dataset d = load(dir_->path());
    Bytes shot = frame_model::frame(*files_, 470, 290, 64, 48);
    Verdict v = judge(d.get(), shot, 64, 48, 470, 290);
    const std::string identical = json(v.get());
    // Members are looked for as pieces of text, so their spacing counts as well as their values.
    // The pixel count 3072 is 64 * 48.
    for (const char* member :
         {"{\"version\": 1, \"status\": \"identical\", \"shot\": \"shot\",", "\"differing\": 0,",
          "\"pixels\": 3072,", "\"position\": [470, 290]", "\"diagnoses\": []"}) {
        EXPECT_NE(identical.find(member), std::string::npos) << member << " in " << identical;
    }
    // Only the top left pixel changes, hence one difference, at view pixel [0, 0].
    shot[0] ^= 1;
    v = judge(d.get(), shot, 64, 48, 470, 290);
    const std::string j = json(v.get());
    for (const char* member :
         {"\"status\": \"different\"", "\"differing\": 1,", "\"view_pixel\": [0, 0]",
          "\"expected_index\": ", "\"diagnoses\": [{\"fault\": \"unknown\""}) {
        EXPECT_NE(j.find(member), std::string::npos) << member << " in " << j;
    }
}

TEST_F(Capi, RefusedCallsSayWhyAndChangeNothing) {
    const Dataset d = load(dir_->path());
    // Exactly one 64 x 48 frame in size and filled with 0xEE, so that a refused call that wrote
    // anything would be noticed.
    Bytes buffer(64 * 48, 0xEE);
    std::size_t written = 0;
    struct Case {
        const char* what;
        std::uint32_t w, h;
        diagonal_form form;
        std::size_t size;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"no width", 0, 48, DIAGONAL_FORM_LINEAR, 0, DIAGONAL_ERROR_ARGUMENT,
         "a view is 1 to 4096 pixels a side, not 0 x 48"},
        {"too high", 64, 4097, DIAGONAL_FORM_LINEAR, buffer.size(), DIAGONAL_ERROR_ARGUMENT,
         "a view is 1 to 4096 pixels a side, not 64 x 4097"},
        {"planar, odd width", 63, 48, DIAGONAL_FORM_PLANAR, buffer.size(), DIAGONAL_ERROR_ARGUMENT,
         "a planar frame's width must be a multiple of 4"},
        {"no such form", 64, 48, static_cast<diagonal_form>(7), buffer.size(),
         DIAGONAL_ERROR_ARGUMENT, "no such form"},
        {"a byte short", 64, 48, DIAGONAL_FORM_LINEAR, buffer.size() - 1, DIAGONAL_ERROR_BUFFER,
         "the frame takes 3072 bytes; the buffer has 3071"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(diagonal_frame(d.get(), c.w, c.h, 0, 0, c.form, buffer.data(), c.size, &written),
                  c.code);
        EXPECT_STREQ(diagonal_dataset_error(d.get()), c.message);
        EXPECT_EQ(buffer, Bytes(buffer.size(), 0xEE));
    }
    // This rests on the order of the cases: the last is the buffer a byte short, whose refusal
    // leaves the needed size behind.
    EXPECT_EQ(written, 3072u);
    // Four pixels need 12 bytes, so a stride of 11 is the first too small. The next call passes
    // 12, which leaves the unknown scaling as the thing refused.
    EXPECT_EQ(diagonal_frame_rgb(d.get(), 4, 4, 0, 0, DIAGONAL_SCALING_ROUNDING, buffer.data(), 11,
                                 buffer.size()),
              DIAGONAL_ERROR_ARGUMENT);
    EXPECT_STREQ(diagonal_dataset_error(d.get()), "the stride is less than 3 bytes a pixel");
    EXPECT_EQ(diagonal_frame_rgb(d.get(), 4, 4, 0, 0, static_cast<diagonal_scaling>(9),
                                 buffer.data(), 12, buffer.size()),
              DIAGONAL_ERROR_ARGUMENT);
    EXPECT_STREQ(diagonal_dataset_error(d.get()), "no such scaling");
    // A call that succeeds clears the message.
    EXPECT_EQ(diagonal_dataset_offset(d.get(), 1, nullptr, nullptr), DIAGONAL_OK);
    EXPECT_STREQ(diagonal_dataset_error(d.get()), "");
    EXPECT_EQ(diagonal_dataset_offset(d.get(), 3, nullptr, nullptr), DIAGONAL_ERROR_ARGUMENT);

    // A refused judgement is a verdict of trouble with the message.
    diagonal_verdict* raw = nullptr;
    EXPECT_EQ(diagonal_judge_indexed(d.get(), buffer.data(), 100, DIAGONAL_FORM_LINEAR, 64, 48, 0,
                                     0, 0, &raw),
              DIAGONAL_ERROR_ARGUMENT);
    // Takes ownership while raw goes on being used as a plain pointer, up to the next call that
    // overwrites it.
    Verdict v(raw);
    ASSERT_TRUE(v);
    EXPECT_EQ(diagonal_verdict_status(raw), DIAGONAL_TROUBLE);
    EXPECT_STREQ(diagonal_verdict_error(raw), "100 bytes, not 64 x 48 = 3072");
    EXPECT_EQ(text(raw, "shot"), "shot: 100 bytes, not 64 x 48 = 3072\n");
    EXPECT_EQ(json(raw), "{\"version\": 1, \"status\": \"trouble\", \"shot\": \"shot\", "
                         "\"error\": \"100 bytes, not 64 x 48 = 3072\"}\n");
    EXPECT_EQ(diagonal_verdict_view(raw, nullptr, nullptr, nullptr, nullptr),
              DIAGONAL_ERROR_NOT_FOUND);
    // Even without a data set a verdict is made, since there must be something to hold the
    // message. The reset below frees the earlier verdict and keeps this one.
    EXPECT_EQ(diagonal_judge_indexed(nullptr, buffer.data(), 16, DIAGONAL_FORM_LINEAR, 4, 4, 0, 0,
                                     0, &raw),
              DIAGONAL_ERROR_ARGUMENT);
    v.reset(raw);
    EXPECT_STREQ(diagonal_verdict_error(raw), "no data set given");
    // With no place for a verdict the code is all the caller gets; raw keeps the verdict of the
    // call before, which the text call below reads.
    EXPECT_EQ(diagonal_judge_rgb(d.get(), nullptr, 12, 4, 4, 0, 0, 0, nullptr),
              DIAGONAL_ERROR_ARGUMENT);
    // A buffer too small for the text leaves it as it was.
    char small[8] = "unused";
    std::size_t length = 0;
    EXPECT_EQ(diagonal_verdict_text(raw, "shot", small, sizeof small, &length),
              DIAGONAL_ERROR_BUFFER);
    EXPECT_STREQ(small, "unused");
    // The refused call still gives the full length, 24 characters without the terminating null,
    // against a buffer of 8.
    EXPECT_EQ(length, std::strlen("shot: no data set given\n"));
    EXPECT_STREQ(diagonal_code_text(DIAGONAL_ERROR_NO_MEMORY), "out of memory");
    // Compares the version the library was built with to the one in the header used here, so a
    // mismatched pair is noticed.
    EXPECT_STREQ(diagonal_version(), DIAGONAL_VERSION);
}

TEST_F(Capi, ThreadsJudgeAtOnceWithOneDataSetAndWithTheirOwn) {
    const Dataset shared = load(dir_->path());
    Bytes shot = frame_model::frame(*files_, 480, 300, 320, 200);
    shot[1000] ^= 3;
    // Worked out before the threads start, as the one report they must all repeat. The temporary
    // verdict lives until the end of this statement, long enough for text() to read it.
    const std::string want = text(judge(shared.get(), shot, 320, 200, 480, 300).get(), "shot");
    // Sized in advance so that the vector never moves its strings; each thread writes only its own
    // element, and no lock is needed.
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t) {
        // The number t is copied because the loop goes on changing it while the thread runs. The
        // other variables are taken by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            Dataset own;
            // Odd threads load a data set of their own and even ones use the shared one, so four
            // do each, at the same time.
            if (t % 2 == 1) {
                diagonal_dataset* raw = nullptr;
                diagonal_dataset_load(dir_->path().c_str(), &raw);
                own.reset(raw);
            }
            // The thread makes no checks itself: a failure shows as a wrong string once all have
            // ended. Each round overwrites the last, so the string kept is that of the third.
            for (int k = 0; k < 3; ++k) {
                diagonal_verdict* v = nullptr;
                diagonal_judge_indexed(own ? own.get() : shared.get(), shot.data(), shot.size(),
                                       DIAGONAL_FORM_LINEAR, 320, 200, 480, 300, 0, &v);
                char buffer[4096];
                std::size_t length = 0;
                diagonal_verdict_text(v, "shot", buffer, sizeof buffer, &length);
                got[t] = buffer;
                diagonal_verdict_free(v);
            }
        });
    }
    for (std::thread& t : threads) {
        // Joining comes before the strings are read, and before the shared data set and the shot
        // go out of scope.
        t.join();
    }
    for (const std::string& g : got) {
        EXPECT_EQ(g, want);
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define DIAGONAL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in an #if of its own because a compiler without __has_feature could not
// parse it on the same line as the defined() check.
#define DIAGONAL_ASAN 1
#endif
#endif

TEST_F(Capi, OutOfMemoryIsACodeAndAMessage) {
#ifdef DIAGONAL_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    // In a child whose address space ends soon after what it holds: an RGB
    // shot of 4096 x 4096 needs more.
    const Dataset d = load(dir_->path());
    // 48 MiB, allocated before the fork so that it is already counted in the child's address space
    // and the limit falls on what the library allocates.
    const std::vector<std::uint8_t> rgb(std::size_t{3} * 4096 * 4096);
    // The limit is set in a child so that the test program itself keeps its memory for the tests
    // that follow.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 0;
        std::string status = read_bytes("/proc/self/status");
        const std::size_t at = status.find("VmSize:");
        // Skips the 7 characters of "VmSize:"; atol then passes over the blanks and stops at the
        // unit. The figure is in KiB: 200000 gives a limit of (200000 + 24576) * 1024 = 229965824
        // bytes, 24 MiB above what the child holds.
        const long kib = at == std::string::npos ? 0 : std::atol(status.c_str() + at + 7);
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(kib + 24 * 1024) * 1024;
        setrlimit(RLIMIT_AS, &limit);
        diagonal_verdict* v = nullptr;
        const int code = diagonal_judge_rgb(d.get(), rgb.data(), 3 * 4096, 4096, 4096, 0, 0, 0, &v);
        // The verdict has to exist and carry its message even though memory has run out.
        const bool message =
            v != nullptr && std::strcmp(diagonal_verdict_error(v), "out of memory") == 0;
        // Leaves at once, without running the exit handlers the child copied from the test
        // program. The exit status is all the parent learns: 0 for the right code and message, 3
        // for a call refused over its arguments, 1 for anything else.
        _exit(code == DIAGONAL_ERROR_ARGUMENT               ? 3
              : code == DIAGONAL_ERROR_NO_MEMORY && message ? 0
                                                            : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status to read, so this comes first and names the
    // signal.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

} // namespace
