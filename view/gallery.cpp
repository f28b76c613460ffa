// diagonal_gallery: writes the reference frames and the fault gallery that
// docs/ keeps, so that the committed pictures can be made again and compared.
//
// Usage: diagonal_gallery DEFAULT_DIR GALLERY_DIR OUT_DIR
//   DEFAULT_DIR: the default data set (tilebake, gridbake, huebake);
//   GALLERY_DIR: tilebake, gridbake 40 25, huebake, whose view at 480,300
//   crosses the right and bottom edges and shows column 0 and row 0, so
//   that every mistake shows.
#include "diff.hpp"
#include "faults.hpp"
#include "output.hpp"
#include "render.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace bakeview;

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

} // namespace

int main(int argc, char** argv) {
    start_program();
    if (argc != 4) {
        std::fprintf(stderr, "Usage: diagonal_gallery DEFAULT_DIR GALLERY_DIR OUT_DIR\n");
        return 2;
    }
    DataSet reference_set, gallery_set;
    if (!load(argv[1], reference_set) || !load(argv[2], gallery_set)) {
        return 1;
    }
    const std::string out = argv[3];
    const Colours reference_colours = scaled_palette(reference_set.palette);
    const Colours gallery_colours = scaled_palette(gallery_set.palette);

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
    const View view{320, 200, reduce(gallery_set, 480, 300)};
    for (const Fault& fault : fault_table()) {
        const std::string name = std::string("faults/") + fault.name + ".png";
        switch (fault.kind) {
        case FaultKind::frame:
            frames.push_back(
                std::make_unique<Bytes>(render_frame(gallery_set, view, fault.variants[0].rules)));
            add(name, drawn_picture(*frames.back(), view.width, view.height), &gallery_colours);
            break;
        case FaultKind::offset: {
            const View shifted{
                view.width, view.height,
                reduce(gallery_set, view.at.x + gallery_shift.x, view.at.y + gallery_shift.y)};
            add(name, frame_picture(gallery_set, shifted), &gallery_colours);
            break;
        }
        case FaultKind::palette:
            pictures.push_back(std::make_unique<Picture>(frame_picture(gallery_set, view)));
            add(name, unscaled_picture(gallery_set, *pictures.back()), nullptr);
            break;
        }
    }
    std::string error;
    if (!commit_outputs(outputs, error)) {
        std::fprintf(stderr, "diagonal_gallery: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
