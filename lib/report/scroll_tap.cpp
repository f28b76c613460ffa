/*
 * Works in two passes over a finished scroll verdict. The first goes through the frames, the
 * dropped steps and the uneven holds and files each finding under a step, in three vectors indexed
 * by step: notes, frame numbers and a failure flag. The second prints one TAP line a step from
 * them, so a defect seen in a frame comes out as the failure of a step. Step numbers index those
 * vectors directly, so the verdict has to keep them below steps.size().
 */
#include "report/scroll_text.hpp"

#include <algorithm>

namespace diagonal {

std::string scroll_tap(const ScrollHeading& heading, const ScrollVerdict& v) {
    std::string text = "TAP version 13\n1.." + std::to_string(v.steps.size()) + "\n";
    text += "# " + heading.name + ": " + heading.recording + "; " +
            scroll_frames_text(v.frames.size()) + ", lead-in " + std::to_string(v.lead_in) +
            ", lead-out " + std::to_string(v.lead_out) + "\n";
    // What each step's frames say, in frame order.
    std::vector<std::vector<std::string>> notes(v.steps.size());
    std::vector<std::vector<std::uint64_t>> frames(v.steps.size());
    std::vector<bool> bad(v.steps.size(), false);
    // Noting something is the only way a step fails here. A text the step already holds is not
    // added again, but the flag is set either way.
    const auto note = [&](std::size_t k, const std::string& what) {
        if (std::find(notes[k].begin(), notes[k].end(), what) == notes[k].end()) {
            notes[k].push_back(what);
        }
        bad[k] = true;
    };
    for (const FrameVerdict& f : v.frames) {
        const std::string at = "frame " + std::to_string(f.number);
        if (f.kind == FrameKind::step) {
            const Reading& r = f.shows;
            frames[r.step].push_back(f.number);
            for (const std::string& fault : f.faults) {
                note(r.step, fault + " in " + at);
            }
        } else if (f.kind == FrameKind::torn) {
            for (std::size_t i = 0; i < f.bands.size(); ++i) {
                const Band& b = f.bands[i];
                if (!b.readings.empty()) {
                    note(b.chosen.step, "torn in " + at + ", " + scroll_rows_text(b));
                }
            }
            // A band of no step is noted on the step above it, at the top on
            // the one below.
            for (std::size_t i = 0; i < f.bands.size(); ++i) {
                const Band& b = f.bands[i];
                if (!b.readings.empty()) {
                    continue;
                }
                // Band 0 has nothing above it and can only look below; any other tries the band
                // above first. If neither neighbour has a reading, the band goes unnoted.
                const Band* by = i > 0 && !f.bands[i - 1].readings.empty() ? &f.bands[i - 1]
                                 : i + 1 < f.bands.size() && !f.bands[i + 1].readings.empty()
                                     ? &f.bands[i + 1]
                                     : nullptr;
                if (by != nullptr) {
                    note(by->chosen.step, "no step in " + at + ", " + scroll_rows_text(b));
                }
            }
        } else if (f.kind == FrameKind::still && f.still->step != no_step) {
            note(f.still->step, "no step in " + at);
        }
    }
    for (const std::size_t k : v.dropped) {
        note(k, "dropped");
    }
    for (const Hold& h : v.uneven) {
        note(h.step, "held " + scroll_frames_text(h.frames) + ", the cadence " +
                         scroll_frames_text(v.cadence));
    }
    for (std::size_t k = 0; k < v.steps.size(); ++k) {
        // TAP numbers its tests from 1 while steps count from 0, so step 3 is test 4.
        text += std::string(bad[k] ? "not ok " : "ok ") + std::to_string(k + 1) + " - " +
                step_text(v, k);
        if (!frames[k].empty()) {
            text += ": " + std::string(frames[k].size() == 1 ? "frame " : "frames ");
            const std::uint64_t first = frames[k].front();
            const std::uint64_t last = frames[k].back();
            // The numbers rise in frame order, so they are a run when their span equals their
            // count: 5, 6, 7 spans 3 and prints as 5-7, while 5, 7 spans 3 with a count of 2 and
            // prints as "5 7".
            const bool run = last - first + 1 == frames[k].size();
            if (run && frames[k].size() > 1) {
                text += std::to_string(first) + "-" + std::to_string(last);
            } else {
                for (std::size_t i = 0; i < frames[k].size(); ++i) {
                    text += (i == 0 ? "" : " ") + std::to_string(frames[k][i]);
                }
            }
        }
        for (const std::string& n : notes[k]) {
            text += "; " + n;
        }
        text += "\n";
    }
    return text;
}

} // namespace diagonal
