// diagonal_gallery: writes the reference frames and the fault gallery that
// docs/ keeps, so that the committed pictures can be made again and compared.
//
// Usage: diagonal_gallery DEFAULT_DIR GALLERY_DIR WRAPPED_DIR OUT_DIR
//   DEFAULT_DIR: the default data set (tilebake, gridbake, huebake);
//   GALLERY_DIR: tilebake, gridbake 40 25, huebake, whose view at 480,300
//   crosses the right and bottom edges and shows column 0 and row 0, so
//   that nearly every mistake shows;
//   WRAPPED_DIR: the gallery set with x_wrap 30 and y_wrap 20, for the
//   mistakes that need wraps smaller than the map.
// Each fault of the table gets OUT_DIR/faults/NAME.png at the first place
// (below) where its frame differs from the sound frame, every shifted sound
// frame and the pictures made before it; OUT_DIR/faults/README.md lists them,
// and the motion faults' timelines, OUT_DIR/motion/NAME.png, after them.
#include "frame/faults.hpp"
#include "frame/render.hpp"
#include "judge/compare.hpp"
#include "motion_gallery.hpp"
#include "system/commit.hpp"
#include "system/process.hpp"
#include "write/png.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace diagonal;

namespace {

bool load(const char* dir, DataSet& data) {
    std::vector<std::string> faults;
    if (load_dataset(dir, data, faults)) {
        return true;
    }
    for (const std::string& f : faults) {
        std::fprintf(stderr, "diagonal_gallery: %s\n", f.c_str());
    }
    return false;
}

// Where a fault's picture is taken: a data set and a position, in the order
// they are tried. X mod 4 = 2 at the second, for a fault of the fine scroll.
struct Place {
    const char* set;
    const DataSet* data;
    std::int64_t x, y;
};

// The shift the offset picture is scrolled by.
constexpr Position gallery_shift{5, 3};

// A picture candidate: its pixels (indices, or RGB) and the shot bakediff reads of it.
struct Candidate {
    Bytes pixels;
    bool colour = false;
    Shot shot(const View& view) const {
        if (colour) {
            return rgb_shot(pixels, view.width, view.height);
        }
        Shot s;
        s.width = view.width;
        s.height = view.height;
        s.kind = ShotKind::indexed;
        s.pixels = pixels;
        return s;
    }
};

Candidate candidate(const DataSet& data, const View& view, const Fault& fault, const Variant& v) {
    if (fault.scrolled) {
        const View shifted{view.width, view.height,
                           reduce(data, view.at.x + gallery_shift.x, view.at.y + gallery_shift.y)};
        return {render_frame(data, shifted), false};
    }
    if (fault.in_colour()) {
        const Picture frame = frame_picture(data, view);
        return {draw(shown_picture(data, frame, v.renderer, Scaling::rounding)), true};
    }
    return {render_frame(data, view, v.renderer), false};
}

// The names bakediff gives a shot.
std::vector<std::string> names(const DataSet& data, const View& view, const Candidate& c) {
    std::vector<std::string> out;
    for (const Diagnosis& d : compare(data, view, c.shot(view)).diagnoses) {
        out.push_back(d.name());
    }
    return out;
}

struct Entry {
    const Fault* fault;
    const Place* place;
    std::vector<std::string> also; // the other faults whose frame is this one
};

std::string gallery_table(const std::vector<Entry>& entries) {
    std::string text =
        "# The fault gallery\n\n"
        "Each picture is the frame a renderer with one mistake shows, made by the\n"
        "`gallery` target (`cmake --build BUILD --target gallery`); `bakediff -d SET\n"
        "PICTURE POSITION` names it as its own fault, and as the faults in the last\n"
        "column, whose frames are the same there. The data sets: `gallery` is\n"
        "tilebake, gridbake 40 25 and huebake; `wrapped` is the same with x_wrap 30\n"
        "and y_wrap 20 (header bytes 26 and 28). The colour pictures are scaled by\n"
        "rounding.\n\n"
        "| picture | fault | the renderer | data set | position | also named |\n"
        "|---|---|---|---|---|---|\n";
    for (const Entry& e : entries) {
        std::string also;
        for (const std::string& a : e.also) {
            also += (also.empty() ? "`" : ", `") + a + "`";
        }
        const std::string name = e.fault->name;
        text += "| ![" + name + "](" + name + ".png) | `" + name + "` | " + e.fault->meaning +
                " | " + e.place->set + " | " + std::to_string(e.place->x) + "," +
                std::to_string(e.place->y) + " | " + also + " |\n";
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    start_program();
    if (argc != 5) {
        std::fprintf(stderr,
                     "Usage: diagonal_gallery DEFAULT_DIR GALLERY_DIR WRAPPED_DIR OUT_DIR\n");
        return 2;
    }
    DataSet reference_set, gallery_set, wrapped_set;
    if (!load(argv[1], reference_set) || !load(argv[2], gallery_set) ||
        !load(argv[3], wrapped_set)) {
        return 1;
    }
    const std::string out = argv[4];
    const Colours reference_colours = scaled_palette(reference_set.palette);
    const Colours gallery_colours = scaled_palette(gallery_set.palette);
    const Place places[] = {{"gallery", &gallery_set, 480, 300},
                            {"gallery", &gallery_set, 482, 301},
                            {"wrapped", &wrapped_set, 400, 250}};

    // Everything drawn is kept alive here until the outputs are written.
    std::vector<std::unique_ptr<Picture>> pictures;
    std::vector<std::unique_ptr<Bytes>> frames;
    std::vector<Output> outputs;
    const auto add = [&](const std::string& name, Picture picture, const Colours* colours) {
        pictures.push_back(std::make_unique<Picture>(std::move(picture)));
        const Picture* p = pictures.back().get();
        outputs.push_back({out + "/" + name, [p, colours](std::FILE* fp, std::string& why) {
                               return write_png(fp, *p, p->channels == 1 ? colours : nullptr, why);
                           }});
    };
    for (const int pair : {1, 2}) {
        const View view{320, 200, offset_position(reference_set, pair)};
        add("Diagonal-frame-" + std::to_string(pair) + ".png", frame_picture(reference_set, view),
            &reference_colours);
    }
    std::vector<Entry> entries;
    std::vector<Bytes> made; // every picture so far in RGB, to keep them apart
    for (const Fault& fault : fault_table()) {
        bool found = false;
        for (const Place& place : places) {
            const View view{320, 200, reduce(*place.data, place.x, place.y)};
            for (const Variant& variant : fault.variants) {
                Candidate c = candidate(*place.data, view, fault, variant);
                const Bytes rgb =
                    c.colour ? c.pixels
                             : draw(shown_picture(*place.data,
                                                  drawn_picture(c.pixels, view.width, view.height),
                                                  Renderer{}, Scaling::rounding));
                std::vector<std::string> named = names(*place.data, view, c);
                const auto own = std::find(named.begin(), named.end(), fault.name);
                if (own == named.end() || std::find(made.begin(), made.end(), rgb) != made.end()) {
                    continue;
                }
                named.erase(own);
                if (!fault.scrolled &&
                    std::find(named.begin(), named.end(), "offset") != named.end()) {
                    continue; // a shifted sound frame
                }
                made.push_back(rgb);
                entries.push_back({&fault, &place, named});
                const std::string name = std::string("faults/") + fault.name + ".png";
                frames.push_back(std::make_unique<Bytes>(std::move(c.pixels)));
                add(name, drawn_picture(*frames.back(), view.width, view.height, c.colour ? 3 : 1),
                    &gallery_colours);
                found = true;
                break;
            }
            if (found) {
                break;
            }
        }
        if (!found) {
            std::fprintf(stderr, "diagonal_gallery: %s shows nowhere in the gallery's places\n",
                         fault.name);
            return 1;
        }
    }
    // The motion faults: timelines of recordings, after the stills.
    MotionGallery motion;
    std::string error;
    if (!motion_gallery(gallery_set, out, motion, error)) {
        std::fprintf(stderr, "diagonal_gallery: %s\n", error.c_str());
        return 1;
    }
    outputs.insert(outputs.end(), motion.outputs.begin(), motion.outputs.end());
    const std::string table = gallery_table(entries) + motion.section;
    outputs.push_back({out + "/faults/README.md", [&table](std::FILE* fp, std::string&) {
                           return std::fputs(table.c_str(), fp) >= 0;
                       }});
    if (!commit_outputs(outputs, error)) {
        std::fprintf(stderr, "diagonal_gallery: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
