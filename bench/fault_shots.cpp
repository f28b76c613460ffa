// Writes the shot each fault of the table makes at one view, for timing
// bakediff on them: OUT_DIR/NAME.png (the first variant; offset scrolled by
// 5, 3; the colour faults scaled by rounding), and OUT_DIR/reference.png.
// A fault whose frame is the sound one there is left out.
// Usage: fault_shots DIR X,Y OUT_DIR
#include "cli.hpp"
#include "frame/faults.hpp"
#include "judge/compare.hpp"
#include "system/commit.hpp"
#include "system/process.hpp"
#include "write/png.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace diagonal;

int main(int argc, char** argv) {
    start_program();
    PositionArg position;
    DataSet data;
    if (argc != 4 || !parse_position(argv[2], position)) {
        std::fprintf(stderr, "Usage: fault_shots DIR X,Y OUT_DIR\n");
        return 2;
    }
    if (!load_or_report("fault_shots", argv[1], "no shot was made", data)) {
        return 1;
    }
    const View view{320, 200, resolve(data, position)};
    const Colours colours = scaled_palette(data.palette);
    const Bytes reference = render_frame(data, view);
    std::vector<std::unique_ptr<Bytes>> frames;
    std::vector<std::unique_ptr<Picture>> pictures;
    std::vector<Output> outputs;
    const auto add = [&](const std::string& name, Bytes pixels, bool colour) {
        frames.push_back(std::make_unique<Bytes>(std::move(pixels)));
        pictures.push_back(std::make_unique<Picture>(
            drawn_picture(*frames.back(), view.width, view.height, colour ? 3 : 1)));
        const Picture* picture = pictures.back().get();
        outputs.push_back({std::string(argv[3]) + "/" + name + ".png",
                           [picture, &colours](std::FILE* fp, std::string& why) {
                               return write_png(fp, *picture,
                                                picture->channels == 1 ? &colours : nullptr, why);
                           }});
    };
    add("reference", reference, false);
    for (const Fault& fault : fault_table()) {
        const Renderer& r = fault.variants[0].renderer;
        if (fault.scrolled) {
            add(fault.name,
                render_frame(data, {320, 200, reduce(data, view.at.x + 5, view.at.y + 3)}), false);
        } else if (fault.in_colour()) {
            add(fault.name,
                draw(shown_picture(data, frame_picture(data, view), r, Scaling::rounding)), true);
        } else if (Bytes frame = render_frame(data, view, r); frame != reference) {
            add(fault.name, std::move(frame), false);
        }
    }
    std::string error;
    if (!commit_outputs(outputs, error)) {
        std::fprintf(stderr, "fault_shots: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
