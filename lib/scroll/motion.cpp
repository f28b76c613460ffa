/*
 * Turns a recorded scroll into one verdict, taking a frame at a time. Each added shot is first
 * brought to canonical palette indices, the same ones the tiles are held in, so that rows can be
 * compared byte for byte with the map at a step's position. With a path given, rows are matched to
 * nearby steps, grouped into bands and read as a step, a tear or a still; without one, the
 * position is searched for and becomes a step itself. The step the previous frame showed steers
 * what the next is compared with, so frames must be added in recording order. Dropped steps, holds
 * and motion are only worked out at the end, by finish.
 */
#include "scroll/motion.hpp"

#include "judge/colour.hpp"
#include "judge/judge.hpp"
#include "judge/search.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

namespace diagonal {

namespace {

// Steps either side of the previous frame's that a frame is first compared
// with; a frame none of them explains is compared with every step.
constexpr std::size_t window = 8;
// A row's readings are bits of one word.
constexpr std::size_t max_candidates = 64;

} // namespace

// The list of diagnoses is checked as well as the status, so a caller that sees true may read
// diagnoses[0].
bool StillVerdict::named() const {
    return verdict.status == Status::different && !verdict.diagnoses.empty() &&
           !verdict.unexplained();
}

// The start address gives x in whole groups of four and the row, pel panning the remainder of x.
// With address (9, 5) and pel (6, 4), x is 9 - 1 + 2 = 10 and y is 5, which reduce then takes to a
// map position.
Position pan_late_position(const DataSet& data, Position address, Position pel) {
    return reduce(data, address.x - address.x % 4 + pel.x % 4, address.y);
}

// Walks the frames once for the faults kept per frame, then appends the names in a fixed order,
// whatever order they occurred in. Dropped, held and uneven steps come from lists that finish
// fills, so before it they are missing here.
std::vector<std::string> ScrollVerdict::faults() const {
    bool tear = false;
    bool pan_late = false;
    bool backwards = false;
    std::vector<std::string> still; // bakediff's names for the frames of no step
    for (const FrameVerdict& f : frames) {
        for (const std::string& name : f.faults) {
            tear = tear || name == "tear";
            pan_late = pan_late || name == "pan-late";
            backwards = backwards || name == "backwards";
        }
        if (f.kind != FrameKind::still) {
            continue;
        }
        // Relies on a frame of kind still always holding a verdict: judge_still sets it before the
        // kind is given, and finish changes the kind when it resets the pointer.
        for (const Diagnosis& d : f.still->verdict.diagnoses) {
            const std::string name = d.name();
            if (std::find(still.begin(), still.end(), name) == still.end()) {
                still.push_back(name);
            }
        }
    }
    std::vector<std::string> names;
    const auto add = [&](bool on, const char* name) {
        if (on) {
            names.emplace_back(name);
        }
    };
    add(tear, "tear");
    add(pan_late, "pan-late");
    add(!dropped.empty(), "dropped");
    add(!uneven.empty(), "held");
    add(backwards, "backwards");
    // One run of equal shifts is an even scroll; a second run means that the shift changed
    // somewhere.
    add(motion.size() > 1, "uneven-steps");
    names.insert(names.end(), still.begin(), still.end());
    return names;
}

// At least one frame must lie between lead-in and lead-out, so an empty recording, or one that
// never starts, is not smooth although it has no faults.
bool ScrollVerdict::smooth() const {
    return lead_in + lead_out < frames.size() && faults().empty();
}

ScrollJudge::ScrollJudge(const DataSet& data, std::uint32_t width, std::uint32_t height,
                         std::vector<Position> steps)
    : data_(data), width_(width), height_(height) {
    // Must be read before steps is moved from in the next statement.
    verdict_.searched = steps.empty();
    verdict_.steps = std::move(steps);
    verdict_.width = width;
    verdict_.height = height;
    verdict_.shown.assign(verdict_.steps.size(), 0);
    seen_.assign(verdict_.steps.size(), false);
}

// Compares one frame row with the map row that a view at this position has there, in the pieces
// walk_row hands out. For at.y = 30 and v = 5 the map row is 35 (on a map taller than that): cell
// row 2, row 3 within the tile. It reads frame_ and tiles_, which index_frame must have brought to
// the same indices.
bool ScrollJudge::row_shows(Position at, std::uint32_t v) const {
    const std::int64_t my = (at.y + v) % wrapped_height(data_);
    const std::uint8_t* tile_row = &tiles_[linear_offset(0, 0, static_cast<int>(my % 16))];
    const std::uint8_t* want = &frame_[std::size_t{v} * width_];
    return walk_row(at.x, width_, wrapped_width(data_), true,
                    [&](std::uint32_t u, std::int64_t px, std::uint32_t n) {
                        // tile_row points at the wanted row of tile 0; the cell's tile number
                        // moves it on by whole tiles, px % 16 to the column.
                        const std::uint8_t* have =
                            tile_row + cell_at(data_, px / 16, my / 16) * tile_bytes + px % 16;
                        return std::memcmp(want + u, have, n) == 0;
                    });
}

// Gathers, without duplicates, the readings whose pixels may be mixed in rows the beam met: the
// bands' own, and the steps next to the previous frame's and to each band's chosen one. The chosen
// readings must be set before this is called.
std::vector<Reading> ScrollJudge::near_readings(const std::vector<Band>& bands) const {
    std::vector<Reading> near;
    const auto add = [&](const Reading& r) {
        if (std::find(near.begin(), near.end(), r) == near.end()) {
            near.push_back(r);
        }
    };
    const std::size_t n = verdict_.steps.size();
    const auto around = [&](std::size_t k) {
        // For k = 5 this adds steps 4, 5 and 6, cut off at both ends of the path. The test against
        // no_step ends the loop at once when no step has been shown yet.
        for (std::size_t s = k > 0 ? k - 1 : 0; k != no_step && s <= k + 1 && s < n; ++s) {
            add({s, no_step, verdict_.steps[s]});
        }
    };
    around(last_);
    for (const Band& b : bands) {
        for (const Reading& r : b.readings) {
            add(r);
        }
        if (!b.readings.empty()) {
            around(b.chosen.step);
        }
    }
    return near;
}

// Tests pixel by pixel where row_shows tests whole rows: a row passes if each of its pixels equals
// that of some reading, not necessarily the same one for its neighbour.
bool ScrollJudge::beam_band(const Band& b, const std::vector<Reading>& near) const {
    if (b.last - b.first + 1 > max_beam_rows) {
        return false;
    }
    // no_colour_ is in ascending order, as lower_bound needs. A pixel of no palette colour rules
    // the band out, and has to be caught here because frame_ keeps just the low byte of no_index
    // for it, which could equal a real index.
    const auto unknown =
        std::lower_bound(no_colour_.begin(), no_colour_.end(), std::size_t{b.first} * width_);
    if (unknown != no_colour_.end() && *unknown < std::size_t{b.last + 1} * width_) {
        return false;
    }
    std::vector<bool> covered(width_);
    for (std::uint32_t v = b.first; v <= b.last; ++v) {
        covered.assign(width_, false);
        const std::uint8_t* want = &frame_[std::size_t{v} * width_];
        for (const Reading& r : near) {
            const std::int64_t my = (r.at.y + v) % wrapped_height(data_);
            const std::uint8_t* tile_row = &tiles_[linear_offset(0, 0, static_cast<int>(my % 16))];
            walk_row(r.at.x, width_, wrapped_width(data_), true,
                     [&](std::uint32_t u, std::int64_t px, std::uint32_t n) {
                         const std::uint8_t* have =
                             tile_row + cell_at(data_, px / 16, my / 16) * tile_bytes + px % 16;
                         for (std::uint32_t i = 0; i < n; ++i) {
                             if (want[u + i] == have[i]) {
                                 covered[u + i] = true;
                             }
                         }
                         // A mismatch must not end the walk: the rest of the row may still be
                         // covered by this reading.
                         return true;
                     });
        }
        if (std::find(covered.begin(), covered.end(), false) != covered.end()) {
            return false;
        }
    }
    return true;
}

// For step 20 the whole steps are 12 to 28, 17 of them, and the three pairs around it add at most
// six mixtures. That makes 23 at most, so a row's mask has bits left for steps found further away.
// With no previous step the range starts at step 0.
void ScrollJudge::build_candidates(std::size_t around) {
    candidates_.clear();
    const std::vector<Position>& steps = verdict_.steps;
    const std::size_t n = steps.size();
    const std::size_t a = around == no_step ? 0 : around;
    const std::size_t low = a > window ? a - window : 0;
    const std::size_t high = std::min(n, a + window + 1);
    for (std::size_t k = low; k < high; ++k) {
        candidates_.push_back({k, no_step, steps[k]});
    }
    // Start address and pel panning apart, only where the two steps' start
    // addresses differ: elsewhere the mixture is one of the steps.
    const std::size_t first = a > 0 ? a - 1 : 0;
    for (std::size_t s = first; s + 1 < n && s <= a + 1; ++s) {
        for (const auto& [address, pel] : {std::pair{s + 1, s}, std::pair{s, s + 1}}) {
            const Position at = pan_late_position(data_, steps[address], steps[pel]);
            if (!(at == steps[s]) && !(at == steps[s + 1])) {
                candidates_.push_back({address, pel, at});
            }
        }
    }
}

// Picks the reading that needs the least to have gone wrong. After step 5 the order is step 5,
// step 6, a pan-late mixture whose lower step is 5 or 6, the nearest later step, the nearest
// earlier one, and last whatever stands first. The list must not be empty.
Reading ScrollJudge::choose(const std::vector<Reading>& readings) const {
    const auto find = [&](auto good) -> const Reading* {
        const Reading* best = nullptr;
        for (const Reading& r : readings) {
            if (good(r) && (best == nullptr || r.step < best->step)) {
                best = &r;
            }
        }
        return best;
    };
    const std::size_t last = last_;
    const Reading* r = nullptr;
    // With nothing shown before, the lowest whole step wins, so steps that look alike are taken
    // from the start of the path.
    if (last == no_step) {
        r = find([](const Reading& x) { return !x.pan_late(); });
    } else {
        const auto low = [](const Reading& x) { return std::min(x.step, x.pel); };
        r = find([&](const Reading& x) { return !x.pan_late() && x.step == last; });
        if (r == nullptr) {
            r = find([&](const Reading& x) { return !x.pan_late() && x.step == last + 1; });
        }
        if (r == nullptr) {
            r = find([&](const Reading& x) {
                return x.pan_late() && (low(x) == last || low(x) == last + 1);
            });
        }
        if (r == nullptr) {
            r = find([&](const Reading& x) { return !x.pan_late() && x.step > last; });
        }
        if (r == nullptr) {
            // The latest of the earlier steps: the least step back.
            for (const Reading& x : readings) {
                if (!x.pan_late() && (r == nullptr || x.step > r->step)) {
                    r = &x;
                }
            }
        }
    }
    if (r == nullptr) {
        r = &readings.front();
    }
    return *r;
}

// Judges the frame against the expected step first, then its neighbours, and stops at the first
// that gives a named mistake. If none does, the verdict against the first step stays.
void ScrollJudge::judge_still(FrameVerdict& f, Shot& shot, bool advance) {
    const std::size_t n = verdict_.steps.size();
    std::vector<std::size_t> against;
    const std::size_t next = last_ == no_step ? 0 : last_ + 1;
    // After step 5 these are 6, 5 and 7; before any step, 0 and 1. Indices past the path's end are
    // skipped.
    for (const std::size_t k : {next, last_, next + 1}) {
        if (k != no_step && k < n &&
            std::find(against.begin(), against.end(), k) == against.end()) {
            against.push_back(k);
        }
    }
    // Judging is repeated only when the pixels or the first step compared with have changed, so a
    // picture that stands for many frames shares one verdict.
    if (last_still_ && frame_ == last_still_frame_ && !against.empty() &&
        last_still_against_ == against[0]) {
        f.still = last_still_;
    } else {
        auto chosen = std::make_shared<StillVerdict>();
        for (const std::size_t k : against) {
            StillVerdict v;
            v.step = k;
            // judge is given a copy, so that each comparison starts from the same shot.
            Shot copy = shot;
            v.verdict = judge(data_, View{width_, height_, verdict_.steps[k]}, copy, {});
            // Verdicts live as long as the recording's; clear alone would keep the list's memory
            // allocated.
            v.verdict.differs.clear();
            v.verdict.differs.shrink_to_fit();
            // Taken before v may be moved from, because the test after the move needs it.
            const bool named = v.named();
            if (chosen->step == no_step || named) {
                *chosen = std::move(v);
            }
            if (named) {
                break;
            }
        }
        f.still = chosen;
        last_still_frame_ = frame_;
        last_still_against_ = against.empty() ? no_step : against[0];
        last_still_ = f.still;
    }
    // Outside the cache branch on purpose: a repeated frame with a shared verdict still has to set
    // its own step.
    if (advance && f.still->named()) {
        seen_[f.still->step] = true;
        f.step = f.still->step;
        last_ = f.still->step;
    }
}

void ScrollJudge::add(Shot& shot) {
    FrameVerdict f;
    f.number = verdict_.frames.size() + 1;

    // Comes first because the matching below reads frame_, known_ and tiles_, which this call
    // fills for the new frame.
    index_frame(shot);
    if (verdict_.searched) {
        add_searched(f, shot);
        return;
    }

    // Most frames of a scroll show the step the sequence expects: the
    // previous frame's or the next, whole. Such a frame is that step, and its
    // rows need no other comparison.
    if (started_ && last_ != no_step) {
        // The previous step is tried before the next, so two steps that look the same count as a
        // hold and not as an advance.
        for (const std::size_t k : {last_, last_ + 1}) {
            if (k >= verdict_.steps.size()) {
                continue;
            }
            const Position at = verdict_.steps[k];
            std::uint32_t v = 0;
            // A row with an unknown pixel ends the loop early, so such a frame goes through the
            // full comparison.
            while (v < height_ && known_[v] && row_shows(at, v)) {
                ++v;
            }
            if (v == height_) {
                take_step(f, {k, no_step, at});
                return;
            }
        }
    }

    // Which readings each row shows, a bit each.
    build_candidates(last_);
    // Bit c of a row's mask stands for candidates_[c], so candidates may be appended from here on
    // but not reordered.
    std::vector<std::uint64_t> masks(height_, 0);
    bool unexplained = false;
    // Starting at a given index lets the second call test just the candidates added since the
    // first. The shift is defined only for c below 64, which max_candidates keeps.
    const auto match = [&](std::size_t from) {
        for (std::uint32_t v = 0; v < height_; ++v) {
            if (!known_[v]) {
                continue;
            }
            for (std::size_t c = from; c < candidates_.size(); ++c) {
                if (row_shows(candidates_[c].at, v)) {
                    masks[v] |= std::uint64_t{1} << c;
                }
            }
        }
    };
    match(0);
    // Rows with unknown pixels are left out: they can match no step, and would send the frame
    // through the whole path for nothing.
    for (std::uint32_t v = 0; v < height_; ++v) {
        unexplained = unexplained || (known_[v] && masks[v] == 0);
    }
    if (unexplained && candidates_.size() < max_candidates) {
        // Rows no nearby step shows: any step of the path may.
        const std::size_t before = candidates_.size();
        for (std::uint32_t v = 0; v < height_ && candidates_.size() < max_candidates; ++v) {
            if (!known_[v] || masks[v] != 0) {
                continue;
            }
            for (std::size_t k = 0; k < verdict_.steps.size(); ++k) {
                const Reading r{k, no_step, verdict_.steps[k]};
                if (std::find(candidates_.begin(), candidates_.end(), r) == candidates_.end() &&
                    row_shows(r.at, v)) {
                    candidates_.push_back(r);
                    if (candidates_.size() == max_candidates) {
                        break;
                    }
                }
            }
        }
        // Runs over the known rows again, not just the unexplained ones, because a row that
        // already has a reading may share a newly found one with its neighbour and join its band.
        match(before);
    }

    // Bands: the longest runs of rows with a reading in common.
    for (std::uint32_t v = 0; v < height_;) {
        Band b;
        b.first = v;
        // The readings still shared shrink as the band grows. Masks 011, 010, 100 give a band of
        // two rows with 010 in common, then a new band, as 010 and 100 share nothing. Rows with an
        // empty mask form bands of their own.
        std::uint64_t common = masks[v];
        std::uint32_t end = v + 1;
        while (end < height_ &&
               ((common != 0 && (common & masks[end]) != 0) || (common == 0 && masks[end] == 0))) {
            common &= common != 0 ? masks[end] : 0;
            ++end;
        }
        b.last = end - 1;
        for (std::size_t c = 0; c < candidates_.size(); ++c) {
            if ((common >> c & 1) != 0) {
                b.readings.push_back(candidates_[c]);
            }
        }
        f.bands.push_back(std::move(b));
        v = end;
    }
    // Every band's reading as the sequence takes it; a tear is two of them.
    bool some_unexplained = false;
    // Bands that chose the same reading count once, so a step interrupted by damaged rows is still
    // one step.
    std::vector<Reading> distinct;
    for (Band& b : f.bands) {
        if (b.readings.empty()) {
            some_unexplained = true;
            continue;
        }
        b.chosen = choose(b.readings);
        if (std::find(distinct.begin(), distinct.end(), b.chosen) == distinct.end()) {
            distinct.push_back(b.chosen);
        }
    }

    if (!started_ && distinct.empty()) {
        // Before the scroll: unless the frame is, in palette colours, a
        // mistake's frame at the first step (a renderer that is wrong from
        // its first frame on), not a sound frame somewhere else.
        const bool palette = std::find(known_.begin(), known_.end(), false) == known_.end();
        // Judged without advancing, because the verdict may yet be rejected below and must not
        // move the sequence by then.
        if (palette) {
            judge_still(f, shot, false);
        }
        // named() has to be tested first: it guarantees a first diagnosis to look at.
        const bool first_step = palette && f.still->named() &&
                                f.still->verdict.diagnoses[0].fault != nullptr &&
                                !f.still->verdict.diagnoses[0].fault->scrolled;
        if (!first_step) {
            f.kind = FrameKind::lead_in;
            f.bands.clear();
            f.still.reset();
            f.step = no_step;
            ++verdict_.lead_in;
            verdict_.frames.push_back(std::move(f));
            return;
        }
        // Does by hand what judge_still was told to leave undone, now that the frame is accepted
        // as the start.
        started_ = true;
        seen_[f.still->step] = true;
        f.step = f.still->step;
        last_ = f.still->step;
        f.kind = FrameKind::still;
        verdict_.frames.push_back(std::move(f));
        return;
    }
    started_ = true;
    if (some_unexplained) {
        // Rows of no step: a still, unless it is none of bakediff's
        // mistakes and other rows show two steps (a tear over a damaged band),
        // or one step beside a few rows the beam met the drawing in.
        judge_still(f, shot);
        // Requires exactly one step beside the unexplained rows, and each band of those to pass
        // beam_band. The still verdict made above is dropped again if the frame turns out torn.
        bool beam = distinct.size() == 1;
        if (beam) {
            const std::vector<Reading> near = near_readings(f.bands);
            for (const Band& b : f.bands) {
                beam = beam && (!b.readings.empty() || beam_band(b, near));
            }
        }
        if (f.still->named() || (distinct.size() < 2 && !beam)) {
            f.kind = FrameKind::still;
            verdict_.frames.push_back(std::move(f));
            return;
        }
    }
    // Still the previous frame's step here: judge_still moves last_ only for a named mistake, and
    // such a frame has returned above. The bands below are all compared with this value.
    const std::size_t before = last_;
    std::size_t shows = no_step;
    const auto name = [&](const char* fault) {
        if (std::find(f.faults.begin(), f.faults.end(), fault) == f.faults.end()) {
            f.faults.emplace_back(fault);
        }
    };
    const bool torn = distinct.size() > 1 || some_unexplained;
    if (torn) {
        name("tear");
    }
    for (const Band& b : f.bands) {
        if (b.readings.empty()) {
            continue;
        }
        const Reading& r = b.chosen;
        // A mixture of steps 5 and 6 counts as step 5, whichever of them gave the start address,
        // so the sequence does not run ahead of the picture.
        const std::size_t step = r.pan_late() ? std::min(r.step, r.pel) : r.step;
        seen_[r.step] = true;
        if (r.pan_late()) {
            seen_[r.pel] = true;
            name("pan-late");
        }
        // A frame that is a fault's names every fault it may be.
        const bool back = before != no_step && step < before;
        // A sound reading is left alone even where others would be faults; only once the chosen
        // one is a fault are the band's alternatives named too.
        if (back || r.pan_late()) {
            for (const Reading& x : b.readings) {
                if (!x.pan_late() && before != no_step && x.step < before) {
                    name("backwards");
                }
                if (x.pan_late()) {
                    name("pan-late");
                }
            }
        }
        // The furthest step in the frame is where the sequence stands: after a tear between 5 and
        // 6 the next frame is expected to show 6 or 7.
        shows = shows == no_step ? step : std::max(shows, step);
    }
    if (torn) {
        f.still.reset();
        f.kind = FrameKind::torn;
    } else {
        f.kind = FrameKind::step;
        // One band covers the whole frame here. Neighbouring bands with readings never share one,
        // or they would have been joined, so a second band would have chosen another reading and
        // made the frame torn.
        f.shows = f.bands[0].chosen;
        // A single reading is already in shows; the band is kept only when it tells which other
        // readings were possible.
        if (f.bands[0].readings.size() == 1) {
            f.bands.clear();
        }
        count_hold(f.shows);
    }
    f.step = shows;
    last_ = shows;
    verdict_.frames.push_back(std::move(f));
}

// The frame in canonical indices, as bakediff compares a shot. A colour
// frame whose every colour is a palette colour under the scaling of the
// frames before is indexed by that scaling's table; any other frame as
// bakediff indexes a shot, and its scaling becomes the one tried first.
void ScrollJudge::index_frame(Shot& shot) {
    const std::size_t pixels = std::size_t{width_} * height_;
    frame_.resize(pixels);
    known_.assign(height_, true);
    no_colour_.clear();
    const bool plain_colour = shot.kind == ShotKind::colour && !shot.plte && shot.wide.empty() &&
                              !shot.many_colours() && !colour_table_.empty();
    if (plain_colour) {
        std::uint8_t of_id[256];
        bool all = true;
        // Looks up the shot's few colours instead of its pixels. The first one missing from the
        // table ends the attempt, and the half-filled of_id is then not used.
        for (std::size_t k = 0; k < shot.colours.size() && all; ++k) {
            const auto e =
                std::lower_bound(colour_table_.begin(), colour_table_.end(), shot.colours[k],
                                 [](const std::pair<std::uint32_t, std::uint8_t>& x,
                                    std::uint32_t key) { return x.first < key; });
            all = e != colour_table_.end() && e->first == shot.colours[k];
            of_id[k] = all ? e->second : 0;
        }
        if (all) {
            for (std::size_t i = 0; i < pixels; ++i) {
                frame_[i] = of_id[shot.pixels[i]];
            }
            // A mixed pixel makes its whole row unknown. At width 320, pixel 650 belongs to row
            // 650 / 320 = 2.
            for (std::size_t i = 0; i < shot.mixed.size(); ++i) {
                if (shot.mixed[i] != 0) {
                    known_[i / width_] = false;
                }
            }
            return;
        }
    }
    settle_kind(data_, shot);
    const Scaling s = shot.kind == ShotKind::colour ? find_scaling(data_, shot) : Scaling::rounding;
    const Indexed ix = index_shot(data_, shot, s);
    // The tiles are translated again only when the canonical indices change, but then they must
    // be, as row_shows compares them with frame_ directly. canon_set_ makes the first frame do it
    // whatever canon_ starts with.
    if (!canon_set_ || std::memcmp(canon_, ix.canon, sizeof canon_) != 0) {
        std::memcpy(canon_, ix.canon, sizeof canon_);
        canon_set_ = true;
        tiles_.resize(data_.linear.size());
        for (std::size_t k = 0; k < tiles_.size(); ++k) {
            tiles_[k] = canon_[data_.linear[k]];
        }
    }
    // Left empty for a frame that is not colour or is unscaled, which sends the next frame through
    // the full indexing too.
    colour_table_.clear();
    if (shot.kind == ShotKind::colour && s != Scaling::unscaled) {
        for (int k = 0; k < 256; ++k) {
            colour_table_.emplace_back(entry_key(data_, s, k), canon_[k]);
        }
        std::sort(colour_table_.begin(), colour_table_.end());
    }
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint16_t p = ix.at(i);
        frame_[i] = static_cast<std::uint8_t>(p);
        if (p == no_index) {
            known_[i / width_] = false;
            // Pushed in rising pixel order, which the binary search in beam_band depends on.
            no_colour_.push_back(i);
        }
    }
}

// One unknown row makes this false for any position, which is why add_searched does not search at
// all unless every row is known.
bool ScrollJudge::frame_shows(Position at) const {
    for (std::uint32_t v = 0; v < height_; ++v) {
        if (!known_[v] || !row_shows(at, v)) {
            return false;
        }
    }
    return true;
}

// Tries the cheapest explanation first: the previous position, rings around it, the header's
// offset pairs for a first frame, then the whole map. A position found becomes a step; a frame
// without one is lead-in before the scroll has started and a still after that.
void ScrollJudge::add_searched(FrameVerdict& f, Shot& shot) {
    const bool all_known = std::find(known_.begin(), known_.end(), false) == known_.end();
    std::optional<Position> found;
    if (last_ != no_step) {
        const Position previous = verdict_.steps[last_];
        if (frame_shows(previous)) {
            take_step(f, {last_, no_step, previous});
            return;
        }
        // The nearest first: rings of growing distance around the previous.
        constexpr std::int64_t near = 8;
        // d is the sum of the two distances. For d = 3 and dx = -1 the rows tried are 2 above and
        // 2 below; the last ring, d = 16, holds just the corners 8 away both ways.
        for (std::int64_t d = 1; d <= 2 * near && !found && all_known; ++d) {
            for (std::int64_t dx = -std::min(d, near); dx <= std::min(d, near) && !found; ++dx) {
                const std::int64_t rest = d - (dx < 0 ? -dx : dx);
                if (rest > near) {
                    continue;
                }
                for (const std::int64_t dy : {-rest, rest}) {
                    const Position at = reduce(data_, previous.x + dx, previous.y + dy);
                    if (!found && frame_shows(at)) {
                        found = at;
                    }
                    // With rest 0 both values of dy are the same position, so the second is
                    // skipped.
                    if (rest == 0) {
                        break;
                    }
                }
            }
        }
    }
    // A first frame at one of the header's offset pairs, where renderers
    // start, is taken there.
    for (int pair = 1; pair <= 2 && last_ == no_step && !found && all_known; ++pair) {
        if (frame_shows(offset_position(data_, pair))) {
            found = offset_position(data_, pair);
        }
    }
    if (!found && all_known) {
        Indexed ix;
        // The frame is already in canonical indices, so the search gets it with the same table
        // rather than indexing the shot again.
        std::memcpy(ix.canon, canon_, sizeof canon_);
        ix.pixels.assign(frame_.begin(), frame_.end());
        const Position from = last_ != no_step ? verdict_.steps[last_] : Position{0, 0};
        // Needed only for a first frame; a previous position has already been tried above.
        if (last_ == no_step && frame_shows(from)) {
            found = from;
        } else {
            const OffsetMatch m = search_offsets(data_, View{width_, height_, from}, ix);
            if (m.count > 0) {
                found = m.at;
            }
        }
    }
    if (found) {
        started_ = true;
        // A position shown before is its step again (backwards, or a step
        // shown once more).
        const auto before = std::find(verdict_.steps.begin(), verdict_.steps.end(), *found);
        // Keeping the old index is what lets take_step see a return: a lower index than the
        // previous frame's is named backwards.
        if (before != verdict_.steps.end()) {
            take_step(f,
                      {static_cast<std::size_t>(before - verdict_.steps.begin()), no_step, *found});
            return;
        }
        // steps, shown and seen_ are indexed by step and must grow together, before take_step
        // writes to the new entry.
        const std::size_t k = verdict_.steps.size();
        verdict_.steps.push_back(*found);
        verdict_.shown.push_back(0);
        seen_.push_back(false);
        take_step(f, {k, no_step, *found});
        return;
    }
    if (!started_) {
        f.kind = FrameKind::lead_in;
        ++verdict_.lead_in;
        verdict_.frames.push_back(std::move(f));
        return;
    }
    judge_still(f, shot);
    f.kind = FrameKind::still;
    verdict_.frames.push_back(std::move(f));
}

// Counts whole frames per step and cuts them into runs. Frames of steps 4, 4, 5 leave shown[4] at
// 2 and push the run {4, 2} when 5 arrives. Torn and still frames do not come here, so they
// neither lengthen nor end a run.
void ScrollJudge::count_hold(const Reading& r) {
    if (r.pan_late()) {
        return;
    }
    ++verdict_.shown[r.step];
    if (r.step == run_step_) {
        ++run_frames_;
        return;
    }
    if (run_step_ != no_step) {
        runs_.push_back({run_step_, run_frames_});
    }
    run_step_ = r.step;
    run_frames_ = 1;
}

// Moves f into the verdict, so callers must return without using it again.
void ScrollJudge::take_step(FrameVerdict& f, const Reading& r) {
    f.kind = FrameKind::step;
    f.shows = r;
    f.step = r.step;
    seen_[r.step] = true;
    // Compared before last_ is overwritten below.
    if (last_ != no_step && r.step < last_) {
        f.faults.emplace_back("backwards");
    }
    count_hold(r);
    last_ = r.step;
    verdict_.frames.push_back(std::move(f));
}

// Closes the open run and derives what needs the whole sequence. It moves the verdict out, so it
// can be called once, after the last frame.
ScrollVerdict ScrollJudge::finish() {
    if (run_step_ != no_step) {
        runs_.push_back({run_step_, run_frames_});
    }
    // Frames after the last that shows a step are the lead-out.
    for (auto f = verdict_.frames.rbegin(); f != verdict_.frames.rend(); ++f) {
        // Going back from the end, this stops at the first frame that shows a step, is torn or has
        // a named mistake. Unnamed stills in the middle of the scroll therefore stay stills.
        if (f->kind != FrameKind::still || f->still->named()) {
            break;
        }
        f->kind = FrameKind::lead_out;
        f->still.reset();
        f->bands.clear();
        ++verdict_.lead_out;
    }
    // Steps seen only in part of a torn frame are marked too, so they do not count as dropped.
    for (std::size_t k = 0; k < seen_.size(); ++k) {
        if (!seen_[k]) {
            verdict_.dropped.push_back(k);
        }
    }
    // The shifts from step to step, signed the short way round the map.
    const auto shift = [](std::int64_t to, std::int64_t from, std::int64_t size) {
        // On a map 1000 wide, going from 998 to 2 gives 4; going from 2 to 998 gives 996, more
        // than half, and so -4.
        const std::int64_t d = modulo(to - from, size);
        return d > size / 2 ? d - size : d;
    };
    // Positions x = 0, 2, 4, 7 in one row give two runs: steps 0 to 2 with dx 2, and steps 2 to 3
    // with dx 3. A given path gets no motion.
    for (std::size_t k = 1; verdict_.searched && k < verdict_.steps.size(); ++k) {
        const Position a = verdict_.steps[k - 1];
        const Position b = verdict_.steps[k];
        const std::int64_t dx = shift(b.x, a.x, wrapped_width(data_));
        const std::int64_t dy = shift(b.y, a.y, wrapped_height(data_));
        if (!verdict_.motion.empty() && verdict_.motion.back().dx == dx &&
            verdict_.motion.back().dy == dy) {
            verdict_.motion.back().last = k;
        } else {
            verdict_.motion.push_back({k - 1, k, dx, dy});
        }
    }
    // The first and last steps shown are held as long as the recording
    // started early or ended late: only the steps between give the cadence.
    if (runs_.size() >= 3) {
        // Holds of 5, 2, 2, 3 and 1 frames leave 2, 2, 3 between the ends: the cadence is 2, and
        // the hold of 3 is uneven.
        std::map<std::uint32_t, std::size_t> count;
        for (std::size_t i = 1; i + 1 < runs_.size(); ++i) {
            ++count[runs_[i].frames];
        }
        std::size_t most = 0;
        for (const auto& [frames, times] : count) {
            // The map is ordered by length and the comparison is strict, so of equally common
            // holds the shortest becomes the cadence.
            if (times > most) {
                most = times;
                verdict_.cadence = frames;
            }
        }
        for (std::size_t i = 1; i + 1 < runs_.size(); ++i) {
            if (runs_[i].frames != verdict_.cadence) {
                verdict_.uneven.push_back(runs_[i]);
            }
        }
    }
    return std::move(verdict_);
}

} // namespace diagonal
