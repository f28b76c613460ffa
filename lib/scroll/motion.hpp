// Judging a recorded scroll frame by frame: which step of the path each frame
// shows (or, torn, which rows show which step), and what the sequence does:
// steps dropped, held, shown backwards, start address and pel panning apart.
#pragma once

#include "dataset/dataset.hpp"
#include "dataset/layout.hpp"
#include "frame/render.hpp"
#include "judge/verdict.hpp"
#include "shot/shot.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace diagonal {

inline constexpr std::size_t no_step = static_cast<std::size_t>(-1);

// The tallest band of rows of no step that a frame whose other rows show
// steps may hold and still be torn: where the beam met the drawing, the rows
// it passed while a row was half drawn (DOSBox shows 1 to 8 of them), each
// pixel of them a nearby step's.
inline constexpr std::uint32_t max_beam_rows = 16;

// One way a band of rows is explained: the frame of a step, or the frame of
// step `step`'s start address with step `pel`'s pel panning (pan-late),
// at (X_step - X_step mod 4 + X_pel mod 4, Y_step).
struct Reading {
    std::size_t step = no_step;
    std::size_t pel = no_step; // no_step: the step's own frame
    Position at;
    bool pan_late() const { return pel != no_step; }
    bool operator==(const Reading&) const = default;
};

// Rows first to last of a frame and every reading they show (none: the
// rows show no step); chosen is the one the sequence follows.
struct Band {
    std::uint32_t first = 0, last = 0;
    std::vector<Reading> readings;
    Reading chosen;
};

enum class FrameKind {
    lead_in,  // before the first frame that shows a step
    lead_out, // after the last one
    step,     // one reading for every row
    torn,     // rows of two or more readings, or of one and where the beam met the drawing
    still,    // shows no step: judged as a still against a step
};

// A frame that shows no step, judged as bakediff judges a still.
struct StillVerdict {
    std::size_t step = no_step; // the step it was judged against
    Verdict verdict;            // without its differs
    bool named() const;         // a known mistake's frame at that step
};

// Kept for every frame of a recording, so small: a step frame of one
// reading holds it inline and no bands.
struct FrameVerdict {
    std::uint64_t number = 0; // from 1
    FrameKind kind = FrameKind::lead_in;
    Reading shows; // step: the reading the sequence follows
    // Step: none, or the one band of several readings; torn: two or more,
    // of which those without readings show no step.
    std::vector<Band> bands;
    std::size_t step = no_step; // the step the sequence takes it for
    // Named motion faults of this frame: "tear", "pan-late", "backwards".
    std::vector<std::string> faults;
    // Kind still: shared by the frames of one picture in a row.
    std::shared_ptr<const StillVerdict> still;
    bool sound() const { return kind == FrameKind::step && faults.empty(); }
};

// A step held a number of frames other than the cadence.
struct Hold {
    std::size_t step = 0;
    std::uint32_t frames = 0;
};

// Steps found by search with one shift from each to the next.
struct MotionRun {
    std::size_t first = 0, last = 0; // steps
    std::int64_t dx = 0, dy = 0;
};

struct ScrollVerdict {
    std::vector<FrameVerdict> frames;
    std::vector<Position> steps;
    // No path was given: the steps are the positions the frames show, in the
    // order first seen, and motion is how they follow one another.
    bool searched = false;
    std::vector<MotionRun> motion;
    std::uint32_t width = 0, height = 0;
    std::uint64_t lead_in = 0, lead_out = 0;
    std::vector<std::uint32_t> shown; // frames each step is shown in
    std::vector<std::size_t> dropped;
    // Frames a step is held: the most common hold of the steps between the
    // first and the last shown (0: too few steps to tell), and every hold
    // that differs from it.
    std::uint32_t cadence = 0;
    std::vector<Hold> uneven;
    // Named faults in the order of the table: "tear", "pan-late",
    // "dropped", "held", "backwards", "uneven-steps" (found by search: the
    // shift from step to step varies), then bakediff's names for the frames
    // that show no step ("plane-unrotated", ..., "unknown").
    std::vector<std::string> faults() const;
    bool smooth() const;
};

// Takes a recording's frames one at a time; frames are never kept. Without
// steps, each frame's position is found by the offset search: the previous
// frame's, else the nearest to it within 8 pixels each way, else the nearest
// anywhere in the map.
class ScrollJudge {
  public:
    ScrollJudge(const DataSet& data, std::uint32_t width, std::uint32_t height,
                std::vector<Position> steps);
    // The next frame, a shot of the view size.
    void add(Shot& shot);
    // The last frame's verdict, once add has returned.
    const FrameVerdict& last() const { return verdict_.frames.back(); }
    ScrollVerdict finish();

  private:
    struct Candidate {
        Reading reading;
        bool shown_by_row = false;
    };
    void build_candidates(std::size_t around);
    bool row_shows(Position at, std::uint32_t v) const;
    // Every pixel of the band is one of the readings' (no step band is
    // taller than max_beam_rows).
    bool beam_band(const Band& b, const std::vector<Reading>& near) const;
    std::vector<Reading> near_readings(const std::vector<Band>& bands) const;
    // advance: a frame bakediff names moves the sequence to its step.
    void judge_still(FrameVerdict& f, Shot& shot, bool advance = true);
    Reading choose(const std::vector<Reading>& readings) const;
    void index_frame(Shot& shot);
    bool frame_shows(Position at) const;
    void add_searched(FrameVerdict& f, Shot& shot);
    void count_hold(const Reading& r);
    // A frame that is wholly one step the sequence expects.
    void take_step(FrameVerdict& f, const Reading& r);

    const DataSet& data_;
    std::uint32_t width_, height_;
    ScrollVerdict verdict_;
    Bytes tiles_; // the tiles in canonical indices of the current scaling
    std::uint8_t canon_[256] = {};
    bool canon_set_ = false;
    // The palette's colours under the recording's scaling, sorted, each with
    // its canonical index.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> colour_table_;
    Bytes frame_;                        // the frame in canonical indices
    std::vector<bool> known_;            // rows every pixel of which is a palette colour
    std::vector<std::size_t> no_colour_; // pixels of no palette colour, in order
    std::vector<Reading> candidates_;
    std::size_t last_ = no_step; // the step the previous frame showed
    bool started_ = false;
    // Holds: the step of the current run of whole frames and its length.
    std::size_t run_step_ = no_step;
    std::uint32_t run_frames_ = 0;
    std::vector<Hold> runs_;
    std::vector<bool> seen_; // steps some frame shows, whole or in part
    // The previous still frame and its verdict, reused while frames repeat.
    Bytes last_still_frame_;
    std::size_t last_still_against_ = no_step;
    std::shared_ptr<const StillVerdict> last_still_;
};

// The position that step `address`'s start address and step `pel`'s pel
// panning show together.
Position pan_late_position(const DataSet& data, Position address, Position pel);

} // namespace diagonal
