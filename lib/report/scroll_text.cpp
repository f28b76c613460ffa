/*
 * Puts a scroll verdict into words, from short phrases up to the whole summary. scroll_summary
 * goes over the frames several times: first for a line or range of each, then for tears, for
 * pan-late readings and for backward steps, so that findings of one sort stand together. Lines for
 * the path, the cadence, dropped steps and uneven holds come between, and one "scroll:" line with
 * the final judgement ends the text. The phrase makers keep no state and only read the verdict, so
 * the TAP writer shares them and words things the same way.
 */
#include "report/scroll_text.hpp"

#include "report/text.hpp"

#include <algorithm>

namespace diagonal {

// One alone takes the singular; zero reads "0 frames".
std::string scroll_frames_text(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " frame" : " frames");
}

std::string scroll_rows_text(const Band& b) {
    return b.first == b.last ? "row " + std::to_string(b.first)
                             : "rows " + std::to_string(b.first) + "-" + std::to_string(b.last);
}

namespace {

// Every reading of a frame's rows.
std::vector<Reading> all_readings(const FrameVerdict& f) {
    // A step frame may come without bands, and its single reading is then f.shows. A frame of
    // another kind without bands has no reading to give.
    if (f.bands.empty()) {
        return f.kind == FrameKind::step ? std::vector<Reading>{f.shows} : std::vector<Reading>{};
    }
    std::vector<Reading> all;
    for (const Band& b : f.bands) {
        all.insert(all.end(), b.readings.begin(), b.readings.end());
    }
    return all;
}

// bakediff's report lines for a frame of no step, indented under it.
std::string still_lines(const StillVerdict& s) {
    std::string text;
    for (const ReportLine& line : report_lines(s.verdict)) {
        text += "  " + line.line() + "\n";
    }
    return text;
}

// "3 of 76800 pixels differ"
std::string still_outcome(const StillVerdict& s) {
    return std::to_string(s.verdict.differing) + " of " + std::to_string(s.verdict.total) +
           " pixels differ";
}

} // namespace

// Each way out ends the text in a newline, so scroll_summary appends the result as it is. The lead
// and still kinds return from inside the switch and so never reach the list of faults; step and
// torn frames break out of it and do.
std::string scroll_frame_line(const ScrollVerdict& verdict, const FrameVerdict& f) {
    std::string text = "frame " + std::to_string(f.number) + ": ";
    switch (f.kind) {
    case FrameKind::lead_in:
        return text + "lead-in\n";
    case FrameKind::lead_out:
        return text + "lead-out\n";
    case FrameKind::step: {
        text += reading_text(verdict, f.shows);
        for (const Band& b : f.bands) {
            for (const Reading& r : b.readings) {
                // The rows may fit several readings at once. f.shows is already written, so only
                // those that differ from it are added.
                if (!(r == f.shows)) {
                    text += "; also " + reading_text(verdict, r);
                }
            }
        }
        break;
    }
    case FrameKind::torn:
        text += "torn:";
        for (std::size_t i = 0; i < f.bands.size(); ++i) {
            const Band& b = f.bands[i];
            // b.chosen is read only when the band has readings; an empty band has no choice behind
            // it.
            text += std::string(i == 0 ? " " : ", ") + scroll_rows_text(b) + " " +
                    (b.readings.empty() ? std::string("no step") : reading_text(verdict, b.chosen));
        }
        break;
    case FrameKind::still:
        return text + "no step; against " + step_text(verdict, f.still->step) + ": " +
               still_outcome(*f.still) + "\n" + still_lines(*f.still);
    }
    if (!f.faults.empty()) {
        text += " [";
        for (std::size_t i = 0; i < f.faults.size(); ++i) {
            text += (i == 0 ? "" : ", ") + f.faults[i];
        }
        text += "]";
    }
    return text + "\n";
}

namespace {

std::string cadence_line(const ScrollVerdict& v) {
    // A cadence of 0 means that none could be told. It is tested first, or the lines below would
    // speak of steps held 0 frames.
    if (v.cadence == 0) {
        return "cadence: too few steps to tell\n";
    }
    if (v.uneven.empty()) {
        return "cadence: each step held " + scroll_frames_text(v.cadence) + "\n";
    }
    return "cadence: uneven: most steps held " + scroll_frames_text(v.cadence) + ", " +
           std::to_string(v.uneven.size()) + (v.uneven.size() == 1 ? " step" : " steps") +
           " otherwise\n";
}

} // namespace

std::string position_text(Position at) {
    return "(" + std::to_string(at.x) + ", " + std::to_string(at.y) + ")";
}

std::string step_text(const ScrollVerdict& verdict, std::size_t step) {
    // The number printed is the index itself, counted from 0, so step 3 is the fourth position of
    // the path.
    return "step " + std::to_string(step) + " " + position_text(verdict.steps[step]);
}

std::string reading_text(const ScrollVerdict& verdict, const Reading& r) {
    // A late reading mixes the start address of one step with the pel panning of another. The
    // position it shows need not be that of either step, so r.at is printed instead of a look-up
    // in verdict.steps.
    if (!r.pan_late()) {
        return step_text(verdict, r.step);
    }
    return "step " + std::to_string(r.step) + "'s start address with step " +
           std::to_string(r.pel) + "'s pel panning " + position_text(r.at);
}

std::string scroll_summary(const ScrollHeading& heading, const ScrollVerdict& v) {
    std::string text = heading.name + ": " + std::to_string(v.width) + " x " +
                       std::to_string(v.height) + ", " + std::to_string(v.steps.size()) +
                       (v.steps.size() == 1 ? " step " : " steps ") + heading.path + "; " +
                       scroll_frames_text(v.frames.size()) + " (" + heading.recording + ")\n";
    // Lead-in and lead-out as ranges, every other frame a line.
    for (std::size_t i = 0; i < v.frames.size();) {
        const FrameVerdict& f = v.frames[i];
        if (f.kind == FrameKind::lead_in || f.kind == FrameKind::lead_out) {
            std::size_t j = i;
            // j ends on the last frame of the same kind in a row. If frames 0 to 4 are lead-in, j
            // stops at 4, one line says "frames 0-4" and i goes on at 5; a lone frame leaves j at
            // i and gets the singular.
            while (j + 1 < v.frames.size() && v.frames[j + 1].kind == f.kind) {
                ++j;
            }
            const char* what = f.kind == FrameKind::lead_in ? "lead-in" : "lead-out";
            text += j == i ? "frame " + std::to_string(f.number) + ": " + what + "\n"
                           : "frames " + std::to_string(f.number) + "-" +
                                 std::to_string(v.frames[j].number) + ": " + what + "\n";
            i = j + 1;
            continue;
        }
        text += scroll_frame_line(v, f);
        ++i;
    }
    // Needed only for a path given beforehand: 40 steps with 2 dropped read "38 of 40 shown". A
    // searched verdict reports the positions found and their motion instead.
    const std::size_t shown = v.steps.size() - v.dropped.size();
    if (v.searched) {
        text += "steps: " + std::to_string(v.steps.size()) + " positions found\n";
        for (const MotionRun& m : v.motion) {
            text += "motion: steps " + std::to_string(m.first) + "-" + std::to_string(m.last) +
                    " by (" + std::to_string(m.dx) + ", " + std::to_string(m.dy) + ")\n";
        }
    } else {
        text += "steps: " + std::to_string(shown) + " of " + std::to_string(v.steps.size()) +
                " shown\n";
    }
    text += cadence_line(v);
    for (const FrameVerdict& f : v.frames) {
        if (f.kind == FrameKind::torn) {
            // Starts at 1 because a tear lies between two bands: three bands give two lines, each
            // naming the first row of the lower band.
            for (std::size_t i = 1; i < f.bands.size(); ++i) {
                const Band& above = f.bands[i - 1];
                const Band& below = f.bands[i];
                const auto what = [&](const Band& b) {
                    return b.readings.empty() ? std::string("no step") : reading_text(v, b.chosen);
                };
                text += "tear: frame " + std::to_string(f.number) + " at view row " +
                        std::to_string(below.first) + ": " + what(above) + " above, " +
                        what(below) + " below\n";
            }
        }
    }
    for (const FrameVerdict& f : v.frames) {
        if (std::find(f.faults.begin(), f.faults.end(), "pan-late") == f.faults.end()) {
            continue;
        }
        // The fault belongs to the frame, but the frame may hold other readings as well, so each
        // is asked again and only the late ones are printed.
        for (const Reading& r : all_readings(f)) {
            {
                if (r.pan_late()) {
                    text += "pan-late: frame " + std::to_string(f.number) + " shows " +
                            reading_text(v, r) + "\n";
                }
            }
        }
    }
    for (const std::size_t k : v.dropped) {
        text += "dropped: " + step_text(v, k) + " is shown in no frame\n";
    }
    for (const Hold& h : v.uneven) {
        text += "held: " + step_text(v, h.step) + " is shown " + scroll_frames_text(h.frames) +
                ", the cadence " + scroll_frames_text(v.cadence) + "\n";
    }
    // Holds the step of the latest frame that had one. Frames without a step leave it alone, so in
    // a sequence of step 4, no step, step 3 the last is still compared with 4.
    std::size_t previous = no_step;
    for (const FrameVerdict& f : v.frames) {
        if (std::find(f.faults.begin(), f.faults.end(), "backwards") != f.faults.end()) {
            for (const Reading& r : all_readings(f)) {
                {
                    // Late readings are passed over because they belong to two steps at once and
                    // have no single place in the order. Before the first frame with a step there
                    // is nothing to compare with.
                    if (!r.pan_late() && previous != no_step && r.step < previous) {
                        text += "backwards: frame " + std::to_string(f.number) + " shows " +
                                step_text(v, r.step) + " after step " + std::to_string(previous) +
                                "\n";
                    }
                }
            }
        }
        // Moved on only after the frame's own check, or a frame would be compared with itself and
        // no step could come out as backwards.
        if (f.step != no_step) {
            previous = f.step;
        }
    }
    // True when every frame is lead-in or lead-out, and also for a recording of no frames, as 0 +
    // 0 equals 0. It returns before smooth() is asked, so such a scroll cannot be called smooth.
    if (v.lead_in + v.lead_out == v.frames.size()) {
        return text + (v.searched ? "scroll: not smooth: no frame shows a view of the map\n"
                                  : "scroll: not smooth: no frame shows a step of the path\n");
    }
    // The first run's move is printed as that of every step, which holds only as long as smooth()
    // refuses a scroll whose runs differ. No run at all is worded as one position.
    if (v.smooth() && v.searched) {
        return text + "scroll: smooth: " +
               (v.motion.empty() ? std::string("one position")
                                 : "every step by (" + std::to_string(v.motion[0].dx) + ", " +
                                       std::to_string(v.motion[0].dy) + ")") +
               ", " +
               (v.cadence == 0 ? std::string("no cadence to judge")
                               : "each held " + scroll_frames_text(v.cadence)) +
               "\n";
    }
    if (v.smooth()) {
        return text + "scroll: smooth: every step shown in order, none torn, " +
               (v.cadence == 0 ? std::string("no cadence to judge")
                               : "each held " + scroll_frames_text(v.cadence)) +
               "\n";
    }
    text += "scroll: not smooth:";
    const std::vector<std::string> names = v.faults();
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? " " : ", ") + names[i];
    }
    return text + "\n";
}

} // namespace diagonal
