/*
 * Builds the motion part of the gallery: faulty scrolls are described as lists of frames,
 * rendered, run past a ScrollJudge that was given the sound path, and its verdict is drawn as a
 * widened timeline. Nothing is written here: motion_gallery queues writers and a README section in
 * the MotionGallery, and the caller commits them later, so that object has to outlive the commit.
 * A recording that the judge does not name as its own fault ends the work with an error.
 */
#include "motion_gallery.hpp"

#include "report/scroll_page.hpp"
#include "scroll/motion.hpp"
#include "write/png.hpp"

#include <algorithm>

namespace diagonal {

namespace {

// A view of the gallery set scrolling right from 476,300 across two start
// addresses (X = 480 and 484), 320 x 200 as the stills.
constexpr std::uint32_t width = 320, height = 200;
// 476 is a multiple of 4, so step 0 starts on a start address; steps 4 and 8 reach 480 and 484,
// and the last step stands at 487.
constexpr std::int64_t start_x = 476, start_y = 300;
constexpr std::size_t steps = 12;
// How wide a frame's column is drawn, so that the pictures can be read.
constexpr std::uint32_t column = 8;

// A recorded frame: rows from first on show pos; a frame of one band is
// whole.
struct Band {
    // Bands stand in rising order of first, beginning at 0: each one ends where the next begins,
    // and the last at the bottom of the view.
    std::uint32_t first;
    std::int64_t x;
};
using Frame = std::vector<Band>;

Frame at(std::int64_t x) {
    return {{0, x}};
}

// name serves three times: as the fault looked for in the verdict, as the picture's file name and
// as the label in the table.
struct Motion {
    const char* name;
    const char* meaning;
    std::vector<Frame> frames;
};

std::vector<Motion> motions() {
    const auto x = [](std::size_t k) { return start_x + static_cast<std::int64_t>(k); };
    std::vector<Motion> m;
    // Joins the lists frame_of gives for steps 0 to 11. A step may give no frame, one or several,
    // so a recording can be shorter or longer than the path: 11 frames for dropped, 14 for held.
    const auto scroll = [&](auto frame_of) {
        std::vector<Frame> frames;
        for (std::size_t k = 0; k < steps; ++k) {
            for (const Frame& f : frame_of(k)) {
                frames.push_back(f);
            }
        }
        return frames;
    };
    m.push_back({"tear",
                 "draws step 5 into the page being shown: the top rows show it, the rows below "
                 "still step 4",
                 scroll([&](std::size_t k) {
                     // Step 5 gives two frames: rows 0 to 99 at 481 over rows 100 to 199 at 480,
                     // then the whole view at 481.
                     return k == 5 ? std::vector<Frame>{{{0, x(5)}, {100, x(4)}}, at(x(5))}
                                   : std::vector<Frame>{at(x(k))};
                 })});
    m.push_back({"pan-late",
                 "sets the pel panning a frame after the start address: at each new start "
                 "address the view jumps 3 pixels ahead, (X_k - X_k mod 4 + X_(k-1) mod 4, Y)",
                 scroll([&](std::size_t k) {
                     // Step 0 has no step before it and uses its own panning, so the recording
                     // starts with a sound frame.
                     const std::int64_t p = k == 0 ? x(0) : x(k - 1);
                     // At step 4, X is 480 and the step before was 479: 480 - 0 + 3 = 483, three
                     // pixels ahead. At step 5 it is 481 - 1 + 0 = 480, one behind.
                     return std::vector<Frame>{at(x(k) - x(k) % 4 + p % 4)};
                 })});
    m.push_back({"dropped", "misses a retrace: step 5 is never shown", scroll([&](std::size_t k) {
                     return k == 5 ? std::vector<Frame>{} : std::vector<Frame>{at(x(k))};
                 })});
    m.push_back(
        {"held", "shows step 5 for three frames, every other step for one",
         scroll([&](std::size_t k) { return std::vector<Frame>(k == 5 ? 3 : 1, at(x(k))); })});
    m.push_back(
        {"backwards", "shows step 4 again after step 5", scroll([&](std::size_t k) {
             return k == 5 ? std::vector<Frame>{at(x(5)), at(x(4))} : std::vector<Frame>{at(x(k))};
         })});
    return m;
}

Shot shot_of(const DataSet& data, const Frame& frame) {
    Shot s;
    s.width = width;
    s.height = height;
    s.kind = ShotKind::indexed;
    s.pixels.resize(std::size_t{width} * height);
    for (std::size_t b = 0; b < frame.size(); ++b) {
        // For the tear the first band ends at row 100, where the second begins, and the second at
        // row 200.
        const std::uint32_t last = b + 1 < frame.size() ? frame[b + 1].first : height;
        const Bytes f = render_frame(data, {width, height, reduce(data, frame[b].x, start_y)});
        // The whole view is rendered for each band, and its rows are copied to the same rows of
        // the shot, so a lower band shows what a full frame at its x would show there.
        std::copy(f.begin() + std::size_t{frame[b].first} * width,
                  f.begin() + std::size_t{last} * width,
                  s.pixels.begin() + std::size_t{frame[b].first} * width);
    }
    return s;
}

// Each column of picture drawn `column` pixels wide.
Picture widened(std::shared_ptr<const Picture> p, std::shared_ptr<Bytes> band) {
    Picture w;
    w.width = p->width * column;
    w.height = p->height;
    w.channels = 3;
    // band is scratch space that every call overwrites, so calls must not overlap, and it needs
    // rows * p->width * 3 bytes for the rows asked for. Capturing both pointers by value keeps the
    // narrow picture and the buffer alive as long as this function.
    w.fill = [p, band](std::uint32_t first, std::uint32_t rows, std::uint8_t* pixels) {
        p->fill(first, rows, band->data());
        for (std::uint32_t y = 0; y < rows; ++y) {
            for (std::uint32_t x = 0; x < p->width; ++x) {
                const std::uint8_t* rgb = &(*band)[(std::size_t{y} * p->width + x) * 3];
                for (std::uint32_t c = 0; c < column; ++c) {
                    // A target row is column times as wide as a source row: in row 0, source
                    // column 2 with c = 1 lands on pixel 17, at byte 51.
                    std::copy(rgb, rgb + 3,
                              pixels + ((std::size_t{y} * p->width + x) * column + c) * 3);
                }
            }
        }
    };
    return w;
}

} // namespace

bool motion_gallery(const DataSet& data, const std::string& out, MotionGallery& gallery,
                    std::string& error) {
    // The path holds the sound positions, one a step, whatever the recording does; the judge gets
    // the same path for every fault.
    std::vector<Position> path;
    for (std::size_t k = 0; k < steps; ++k) {
        path.push_back(reduce(data, start_x + static_cast<std::int64_t>(k), start_y));
    }
    gallery.section = "\n## Motion faults\n\n"
                      "Each picture is the timeline `bakescroll -o` draws of a recording of the\n"
                      "`gallery` set scrolling one pixel right a frame, 12 steps from 476,300 at\n"
                      "320 x 200 (`--path 476,300+1,0x12`), made from the sound frames with one\n"
                      "mistake: a column a frame (drawn 8 pixels wide here), as many rows as the\n"
                      "view, green for a step (two shades, even and odd steps), red for the first\n"
                      "rows of a tear and, across the top rows, for a frame after dropped steps,\n"
                      "yellow for a step held unevenly, purple for a step backwards, blue for\n"
                      "pan-late. bakescroll names each as its fault.\n\n"
                      "| fault | timeline | the renderer |\n"
                      "|---|---|---|\n";
    for (const Motion& m : motions()) {
        ScrollJudge judge(data, width, height, path);
        for (const Frame& f : m.frames) {
            Shot s = shot_of(data, f);
            judge.add(s);
        }
        auto verdict = std::make_shared<ScrollVerdict>(judge.finish());
        const std::vector<std::string> named = verdict->faults();
        // Further names beside its own are accepted. On failure the entries of earlier faults stay
        // in gallery, so the caller must not commit after false.
        if (std::find(named.begin(), named.end(), m.name) == named.end()) {
            error = std::string(m.name) + ": the recording is not named " + m.name;
            return false;
        }
        auto timeline = std::make_shared<const Picture>(timeline_picture(*verdict));
        auto band = std::make_shared<Bytes>(band_bytes(*timeline));
        auto picture = std::make_shared<const Picture>(widened(timeline, band));
        // The writer queued below holds picture, and through it timeline and band, but not
        // verdict; this list is what keeps the verdict alive after the loop moves on, should the
        // timeline still read from it when it is drawn.
        for (std::shared_ptr<const void> kept :
             {std::shared_ptr<const void>(verdict), std::shared_ptr<const void>(timeline),
              std::shared_ptr<const void>(band), std::shared_ptr<const void>(picture)}) {
            gallery.keep.push_back(kept);
        }
        const std::string name = std::string("motion/") + m.name + ".png";
        gallery.outputs.push_back({out + "/" + name, [picture](std::FILE* fp, std::string& why) {
                                       return write_png(fp, *picture, nullptr, why);
                                   }});
        // The table goes into faults/README.md while the timelines lie in motion/ beside that
        // folder, hence the step up in the link.
        gallery.section += std::string("| `") + m.name + "` | ![" + m.name + "](../" + name +
                           ") | " + m.meaning + " |\n";
    }
    return true;
}

} // namespace diagonal
