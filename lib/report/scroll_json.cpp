/*
 * Turns a finished scroll verdict into one JSON document. The helpers return finished JSON text,
 * and their callers add it as a value without quoting it again, so a reading ends up inside a
 * band, a band inside a frame and a frame inside the document. scroll_json walks the verdict from
 * its steps through its frames to the faults. Nothing is kept between calls, and the verdict is
 * only read.
 */
#include "report/scroll_json.hpp"

#include "report/json.hpp"
#include "report/json_text.hpp"

namespace diagonal {

namespace {

using json::array;
using json::boolean;
using json::num;
using json::Object;
using json::pair;
using json::str;

const char* kind_name(FrameKind k) {
    switch (k) {
    case FrameKind::lead_in:
        return "lead-in";
    case FrameKind::lead_out:
        return "lead-out";
    case FrameKind::step:
        return "step";
    case FrameKind::torn:
        return "torn";
    case FrameKind::still:
        return "still";
    }
    // Reached only by a value outside the enumerators; with no default above, a compiler that
    // checks enum switches can point out a kind left without a name.
    return "";
}

std::string reading(const Reading& r) {
    Object o;
    o.add("step", num(r.step));
    // A reader must take a missing pel as a reading that is not pan_late, not as a pel of 0.
    if (r.pan_late()) {
        o.add("pel", num(r.pel));
    }
    o.add("at", pair(r.at.x, r.at.y));
    return o.close();
}

std::string readings(const std::vector<Reading>& rs) {
    std::vector<std::string> items;
    for (const Reading& r : rs) {
        items.push_back(reading(r));
    }
    return array(items);
}

std::string strings(const std::vector<std::string>& names) {
    std::vector<std::string> items;
    for (const std::string& n : names) {
        items.push_back(str(n));
    }
    return array(items);
}

std::string frame(const FrameVerdict& f) {
    Object o;
    o.add("frame", num(f.number)).add("kind", str(kind_name(f.kind)));
    switch (f.kind) {
    case FrameKind::lead_in:
    case FrameKind::lead_out:
        // Lead frames end here, without the step and faults entries that the other kinds can
        // carry.
        return o.close();
    case FrameKind::step: {
        o.add("shows", reading(f.shows));
        std::vector<Reading> also;
        for (const Band& b : f.bands) {
            for (const Reading& r : b.readings) {
                // Only readings that differ from the one under "shows" are collected, and "also"
                // is left out when there are none.
                if (!(r == f.shows)) {
                    also.push_back(r);
                }
            }
        }
        if (!also.empty()) {
            o.add("also", readings(also));
        }
        break;
    }
    case FrameKind::torn: {
        std::vector<std::string> bands;
        std::vector<std::string> tears;
        std::vector<std::string> no_step_rows;
        for (std::size_t i = 0; i < f.bands.size(); ++i) {
            const Band& b = f.bands[i];
            Object band;
            band.add("rows", pair(b.first, b.last));
            // A band without readings has no chosen one to write, so it carries its rows alone and
            // is listed again under "no_step".
            if (!b.readings.empty()) {
                band.add("shows", reading(b.chosen)).add("readings", readings(b.readings));
            }
            if (b.readings.empty()) {
                no_step_rows.push_back(pair(b.first, b.last));
            }
            bands.push_back(band.close());
            // A tear is the first row of each band but the first: bands of rows 0-99 and 100-199
            // give tears [100].
            if (i > 0) {
                tears.push_back(num(b.first));
            }
        }
        o.add("bands", array(bands)).add("tears", array(tears)).add("no_step", array(no_step_rows));
        break;
    }
    case FrameKind::still: {
        std::string v = verdict_json("frame " + std::to_string(f.number), f.still->verdict);
        // The verdict comes as a document of its own; its trailing newlines go so that it can
        // stand as a value inside this object.
        while (!v.empty() && v.back() == '\n') {
            v.pop_back();
        }
        o.add("against", num(f.still->step)).add("named", boolean(f.still->named()));
        // Added as it is, since str would turn the nested object into a quoted string.
        o.add("verdict", v);
        break;
    }
    }
    // no_step is a marker and not a step number, so it must not be written as one.
    if (f.step != no_step) {
        o.add("step", num(f.step));
    }
    o.add("faults", strings(f.faults));
    return o.close();
}

} // namespace

std::string scroll_json(const ScrollHeading& heading, const ScrollVerdict& v) {
    Object o;
    o.add("version", num(scroll_json_version)).add("recording", str(heading.name));
    o.add("format", str(heading.recording)).add("size", pair(v.width, v.height));
    o.add("searched", boolean(v.searched));
    std::vector<std::string> steps;
    // shown runs parallel to steps and needs an entry for each k.
    for (std::size_t k = 0; k < v.steps.size(); ++k) {
        steps.push_back(Object()
                            .add("step", num(k))
                            .add("at", pair(v.steps[k].x, v.steps[k].y))
                            .add("frames", num(v.shown[k]))
                            .close());
    }
    o.add("steps", array(steps, ",\n  "));
    std::vector<std::string> frames;
    for (const FrameVerdict& f : v.frames) {
        frames.push_back(frame(f));
    }
    o.add("frames", array(frames, ",\n  "));
    o.add("lead_in", num(v.lead_in)).add("lead_out", num(v.lead_out));
    std::vector<std::string> dropped;
    for (const std::size_t k : v.dropped) {
        dropped.push_back(num(k));
    }
    o.add("dropped", array(dropped)).add("cadence", num(v.cadence));
    std::vector<std::string> uneven;
    for (const Hold& h : v.uneven) {
        uneven.push_back(Object().add("step", num(h.step)).add("frames", num(h.frames)).close());
    }
    o.add("uneven", array(uneven));
    // A missing "motion" means that no search was made, while an empty array means a search that
    // gave no runs.
    if (v.searched) {
        std::vector<std::string> motion;
        for (const MotionRun& m : v.motion) {
            motion.push_back(Object()
                                 .add("steps", pair(static_cast<std::int64_t>(m.first),
                                                    static_cast<std::int64_t>(m.last)))
                                 .add("by", pair(m.dx, m.dy))
                                 .close());
        }
        o.add("motion", array(motion));
    }
    o.add("faults", strings(v.faults())).add("smooth", boolean(v.smooth()));
    return o.close() + "\n";
}

} // namespace diagonal
