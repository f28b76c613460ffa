/*
 * Draws a scroll verdict as a timeline picture and builds the HTML page around it. columns gives
 * each view row of each frame a tone, and the same table of shades colours both the timeline and
 * the page's legend, so the two agree. keep_frame turns a shot into plain RGB beforehand;
 * scroll_page_outputs later matches those kept frames to the verdict by number and sets each
 * faulty one beside the step that expected_step picks. The HTML text is put together at once, but
 * the pictures are drawn only when their output callbacks run, from objects the callbacks hold by
 * reference.
 */
#include "report/scroll_page.hpp"

#include "write/markup.hpp"
#include "write/png.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

namespace diagonal {

namespace {

// The legend: what each colour of the timeline says.
struct Shade {
    const char* what;
    std::uint8_t rgb[3];
};
// The values index shades, so both lists must keep the same order; tones comes last because it is
// the number of entries.
enum Tone { lead, even_step, odd_step, uneven, back, pan, tear_row, gap, named, unknown, tones };
const Shade shades[tones] = {
    {"lead-in or lead-out", {0x40, 0x40, 0x40}},
    {"a step (even-numbered)", {0x2E, 0x7D, 0x32}},
    {"a step (odd-numbered)", {0x66, 0xBB, 0x6A}},
    {"a step held another number of frames than the cadence", {0xFB, 0xC0, 0x2D}},
    {"an earlier step than the frame before (backwards)", {0x8E, 0x24, 0xAA}},
    {"start address and pel panning of two steps (pan-late)", {0x1E, 0x88, 0xE5}},
    {"the first view row of a tear", {0xE5, 0x39, 0x35}},
    {"top rows: steps dropped before this frame", {0xE5, 0x39, 0x35}},
    {"no step: a mistake bakediff names", {0xF4, 0x51, 0x1E}},
    {"no step: no mistake bakediff knows", {0xD8, 0x1B, 0x60}},
};

std::string hex(const std::uint8_t* rgb) {
    // Eight bytes hold the hash sign, six digits and the terminator: 0x2E, 0x7D, 0x32 gives
    // #2E7D32.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    return text;
}

bool has(const FrameVerdict& f, const char* fault) {
    return std::find(f.faults.begin(), f.faults.end(), fault) != f.faults.end();
}

// Uneven wins over parity. The two greens alternate so that the border between neighbouring steps
// stays visible: step 4 takes the even tone, step 5 the odd one.
Tone step_tone(std::size_t step, const std::set<std::size_t>& uneven) {
    return uneven.count(step) != 0 ? Tone::uneven
           : step % 2 == 0         ? Tone::even_step
                                   : Tone::odd_step;
}

// The tone of each row of each frame's column, one byte a row, and the
// frames whose step jumps past dropped ones.
struct Columns {
    std::vector<Bytes> rows; // per frame: a tone a view row
};

Columns columns(const ScrollVerdict& v) {
    std::set<std::size_t> uneven;
    for (const Hold& h : v.uneven) {
        uneven.insert(h.step);
    }
    const std::set<std::size_t> dropped(v.dropped.begin(), v.dropped.end());
    Columns c;
    std::size_t previous = no_step;
    for (const FrameVerdict& f : v.frames) {
        // The column starts out as lead, which is why the lead kinds below have nothing to paint.
        Bytes rows(v.height, Tone::lead);
        switch (f.kind) {
        case FrameKind::lead_in:
        case FrameKind::lead_out:
            break;
        case FrameKind::step: {
            // Later lines override earlier ones, so a frame with several traits shows pan before
            // backwards, backwards before uneven, and uneven before the plain step tones.
            Tone t = step_tone(f.shows.step, uneven);
            t = has(f, "backwards") ? Tone::back : t;
            t = f.shows.pan_late() ? Tone::pan : t;
            std::fill(rows.begin(), rows.end(), t);
            break;
        }
        case FrameKind::torn:
            for (const Band& b : f.bands) {
                const Tone t = b.readings.empty()    ? Tone::unknown
                               : b.chosen.pan_late() ? Tone::pan
                                                     : step_tone(b.chosen.step, uneven);
                // last is the band's final row and belongs to it, hence the + 1; it must lie below
                // v.height.
                std::fill(rows.begin() + b.first, rows.begin() + b.last + 1, t);
            }
            // The marks are painted after all bands, because a second mark row can fall into the
            // next band when a band is one row high.
            for (std::size_t i = 1; i < f.bands.size(); ++i) {
                // Two rows, so that a tear shows at a glance.
                const std::uint32_t first = f.bands[i].first;
                rows[first] = Tone::tear_row;
                // A band that starts on the bottom row has room for one mark row only.
                if (first + 1 < v.height) {
                    rows[first + 1] = Tone::tear_row;
                }
            }
            break;
        case FrameKind::still:
            std::fill(rows.begin(), rows.end(), f.still->named() ? Tone::named : Tone::unknown);
            break;
        }
        if (f.step != no_step) {
            // Looks at the steps strictly between the last one shown and this one: after step 4, a
            // frame of step 7 checks 5 and 6. Before any step was shown the check starts at 0, so
            // steps dropped at the very start count too. For a repeated or an earlier step the
            // range is empty and no gap is marked.
            const std::size_t from = previous == no_step ? 0 : previous + 1;
            bool gap_before = false;
            for (std::size_t k = from; k < f.step; ++k) {
                gap_before = gap_before || dropped.count(k) != 0;
            }
            if (gap_before) {
                // Painted over whatever tone the top rows already had; the minimum keeps the fill
                // inside a view of fewer than 8 rows.
                std::fill(rows.begin(), rows.begin() + std::min<std::uint32_t>(8, v.height),
                          Tone::gap);
            }
            // Frames without a step leave previous alone, so a gap is still measured from the last
            // step that was shown.
            previous = f.step;
        }
        c.rows.push_back(std::move(rows));
    }
    return c;
}

// The step a frame that is not sound should have shown.
std::size_t expected_step(const FrameVerdict& f, std::size_t previous, std::size_t steps) {
    switch (f.kind) {
    case FrameKind::still:
        return f.still->step;
    case FrameKind::torn: {
        std::size_t k = 0;
        for (const Band& b : f.bands) {
            if (!b.readings.empty()) {
                // The furthest step seen in any band wins, and a pan_late band also counts the
                // step of its pel: bands of steps 4 and 5 give 5. Bands without readings have no
                // usable chosen and are passed over.
                k = std::max({k, b.chosen.step, b.chosen.pan_late() ? b.chosen.pel : 0});
            }
        }
        return k;
    }
    case FrameKind::step:
        if (f.shows.pan_late()) {
            return std::max(f.shows.step, f.shows.pel);
        }
        // Takes the step after the last one shown, capped at the final step: with 10 steps,
        // previous 6 gives 7 and previous 9 stays 9. The subtraction is unsigned, so steps must
        // not be 0. With no step before it, the frame is compared with the step it shows.
        return previous == no_step ? f.shows.step : std::min(previous + 1, steps - 1);
    default:
        // Lead frames have no expected step. The caller filters them out first, as it uses the
        // result as an index into the steps.
        return no_step;
    }
}

std::string frame_name(std::uint64_t number, const char* what) {
    char text[48];
    // Six digits are a minimum, so 42 becomes frame-000042-recorded.png and names sort by number
    // up to 999999. The buffer fits a 20-digit number with the eight-letter words used here; a
    // much longer word would be cut short.
    std::snprintf(text, sizeof text, "frame-%06llu-%s.png", static_cast<unsigned long long>(number),
                  what);
    return text;
}

Picture rgb_picture(const KeptFrame& k) {
    return drawn_picture(k.rgb, k.width, k.height, 3);
}

} // namespace

KeptFrame keep_frame(const DataSet& data, const Shot& shot, std::uint64_t number) {
    KeptFrame k;
    k.number = number;
    k.width = shot.width;
    k.height = shot.height;
    // Widened before multiplying, so that the product is not computed in 32 bits.
    const std::size_t n = std::size_t{shot.width} * shot.height;
    k.rgb.resize(3 * n);
    const Colours palette = scaled_palette(data.palette);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* out = &k.rgb[3 * i];
        if (shot.kind == ShotKind::colour) {
            const std::uint32_t key = shot.colour_at(i);
            // The key holds red, green and blue from the high byte down, and each cast keeps the
            // low eight bits: 0x2E7D32 gives 2E, 7D, 32.
            out[0] = static_cast<std::uint8_t>(key >> 16);
            out[1] = static_cast<std::uint8_t>(key >> 8);
            out[2] = static_cast<std::uint8_t>(key);
        } else if (shot.plte && shot.pixels[i] < shot.colours.size()) {
            const std::uint32_t key = shot.colours[shot.pixels[i]];
            out[0] = static_cast<std::uint8_t>(key >> 16);
            out[1] = static_cast<std::uint8_t>(key >> 8);
            out[2] = static_cast<std::uint8_t>(key);
        } else {
            std::copy(palette.rgb[shot.pixels[i]], palette.rgb[shot.pixels[i]] + 3, out);
        }
    }
    return k;
}

Picture timeline_picture(const ScrollVerdict& v) {
    // The columns are worked out once here and shared with the fill, which outlives this function
    // and may be copied along with the picture.
    auto c = std::make_shared<Columns>(columns(v));
    Picture p;
    p.width = static_cast<std::uint32_t>(v.frames.size());
    p.height = v.height;
    p.channels = 3;
    p.fill = [c, width = p.width](std::uint32_t first, std::uint32_t rows, std::uint8_t* pixels) {
        for (std::uint32_t y = 0; y < rows; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                // A column is a frame, so x picks the frame and first + y the view row, while
                // pixels begins at row first and not at the top of the picture.
                const std::uint8_t* rgb = shades[c->rows[x][first + y]].rgb;
                std::copy(rgb, rgb + 3, pixels + (std::size_t{y} * width + x) * 3);
            }
        }
    };
    // The fill only reads the finished columns and writes only the rows it was handed, so calls
    // for different rows do not depend on each other.
    p.fill_shares_nothing = true;
    return p;
}

std::vector<Output> scroll_page_outputs(const std::string& dir, const DataSet& data,
                                        const ScrollHeading& heading, const ScrollVerdict& v,
                                        const std::vector<KeptFrame>& kept,
                                        const std::string& summary) {
    std::vector<Output> outputs;
    // Held by reference and drawn when the output is written, so the verdict must still be there
    // unchanged at that time.
    outputs.push_back({dir + "/" + timeline_name, [&v](std::FILE* fp, std::string& why) {
                           return write_png(fp, timeline_picture(v), nullptr, why);
                       }});
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>bakescroll: " +
                       markup_escaped(heading.name) +
                       "</title>\n<style>\n"
                       "body { font-family: sans-serif; margin: 1em; }\n"
                       "img { image-rendering: pixelated; }\n"
                       "img.timeline { height: 240px; width: max(100%, 2px * var(--frames)); }\n"
                       "pre { background: #f4f4f4; padding: 4px; white-space: pre-wrap; }\n"
                       "span.swatch { display: inline-block; width: 1em; height: 1em; "
                       "vertical-align: middle; }\n"
                       "figure { display: inline-block; margin: 0 1em 1em 0; }\n"
                       "</style>\n</head>\n<body>\n<h1>bakescroll: " +
                       markup_escaped(heading.name) + "</h1>\n";
    // The style sheet uses --frames to give each column at least two screen pixels: 600 frames
    // make the picture at least 1200 pixels wide.
    html += "<p><img class=\"timeline\" style=\"--frames: " + std::to_string(v.frames.size()) +
            "\" src=\"" + timeline_name + "\" alt=\"timeline, one column a frame\"></p>\n<ul>\n";
    for (const Shade& s : shades) {
        html += "<li><span class=\"swatch\" style=\"background: " + hex(s.rgb) + "\"></span> " +
                s.what + "</li>\n";
    }
    html += "</ul>\n<pre>" + markup_escaped(summary) + "</pre>\n";
    // The kept frames that are still not sound once lead-in and lead-out are known.
    std::size_t previous = no_step;
    std::size_t shown = 0;
    std::size_t not_sound = 0;
    auto k = kept.begin();
    for (const FrameVerdict& f : v.frames) {
        const bool bad =
            f.kind != FrameKind::lead_in && f.kind != FrameKind::lead_out && !f.sound();
        // Both lists are walked once, side by side, so kept must be in ascending order of number
        // like the frames. Kept frames that turned out sound or part of a lead are stepped over
        // here.
        while (k != kept.end() && k->number < f.number) {
            ++k;
        }
        // Counted whether or not the frame was kept, so that the page can tell at the end how many
        // it leaves out.
        if (bad) {
            ++not_sound;
        }
        if (bad && k != kept.end() && k->number == f.number) {
            const std::size_t step = expected_step(f, previous, v.steps.size());
            // Refers to the element in kept itself, not to the iterator, which moves on; kept must
            // therefore not be resized before the outputs are written.
            const KeptFrame& frame = *k;
            const std::string got = frame_name(f.number, "recorded");
            const std::string want = frame_name(f.number, "expected");
            outputs.push_back({dir + "/" + got, [&frame](std::FILE* fp, std::string& why) {
                                   return write_png(fp, rgb_picture(frame), nullptr, why);
                               }});
            // The view is captured by value below because this local is gone by the time the
            // picture is drawn.
            const View view{v.width, v.height, v.steps[step]};
            outputs.push_back({dir + "/" + want, [&data, view](std::FILE* fp, std::string& why) {
                                   const Colours colours = scaled_palette(data.palette);
                                   // This picture is written with a palette, unlike the recorded
                                   // one, whose pixels are already RGB.
                                   return write_png(fp, frame_picture(data, view), &colours, why);
                               }});
            html += "<section>\n<pre>" + markup_escaped(scroll_frame_line(v, f)) + "</pre>\n" +
                    "<figure><img src=\"" + got + "\" alt=\"frame " + std::to_string(f.number) +
                    "\"><figcaption>frame " + std::to_string(f.number) +
                    " as recorded</figcaption></figure>\n<figure><img src=\"" + want +
                    "\" alt=\"step " + std::to_string(step) + "\"><figcaption>" +
                    markup_escaped(step_text(v, step)) + ", expected</figcaption></figure>\n" +
                    "</section>\n";
            ++shown;
        }
        // Updated only after expected_step has run, as that needs the step shown before this
        // frame.
        if (f.step != no_step) {
            previous = f.step;
        }
    }
    // With 20 frames not sound and 16 of them kept, the page says that 4 more are not shown.
    if (not_sound > shown) {
        html += "<p>" + std::to_string(not_sound - shown) +
                " more frames that are not sound are not shown here; the summary names them.</p>\n";
    }
    html += "</body>\n</html>\n";
    // The page's text is complete by now and moves into the callback, so this output depends on
    // none of the arguments.
    outputs.push_back(
        {dir + "/" + scroll_page_name, [html = std::move(html)](std::FILE* fp, std::string& why) {
             if (std::fputs(html.c_str(), fp) < 0) {
                 why = "cannot write";
                 return false;
             }
             return true;
         }});
    return outputs;
}

} // namespace diagonal
