// Writes the frame of one view with 5 pixels in palette entry INDEX, as an
// indexed PNG of the data set's palette: a renderer's wrong pixels in a
// colour of the palette, for timing bakediff's fault search. The pixels are
// (W k / 7, H k / 7) for k = 1 to 5, as bench/bakediff-shots draws them into
// its RGB shots.
// Usage: marked_frame DIR WxH X,Y INDEX OUT.png
#include "cli.hpp"
#include "system/commit.hpp"
#include "system/process.hpp"
#include "write/png.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace diagonal;

int main(int argc, char** argv) {
    start_program();
    View view;
    PositionArg position;
    DataSet data;
    const int index = argc == 6 ? std::atoi(argv[4]) : -1;
    if (argc != 6 || !parse_size(argv[2], view.width, view.height) ||
        !parse_position(argv[3], position) || index < 0 || index > 255) {
        std::fprintf(stderr, "Usage: marked_frame DIR WxH X,Y INDEX OUT.png\n");
        return 2;
    }
    if (!load_or_report("marked_frame", argv[1], "no frame was made", data)) {
        return 1;
    }
    view.at = resolve(data, position);
    Bytes frame = render_frame(data, view);
    for (std::uint32_t k = 1; k <= 5; ++k) {
        frame[std::size_t{view.height * k / 7} * view.width + view.width * k / 7] =
            static_cast<std::uint8_t>(index);
    }
    const Picture picture = drawn_picture(frame, view.width, view.height);
    const Colours colours = scaled_palette(data.palette);
    std::vector<Output> outputs{{argv[5], [&](std::FILE* fp, std::string& why) {
                                     return write_png(fp, picture, &colours, why);
                                 }}};
    std::string error;
    if (!commit_outputs(outputs, error)) {
        std::fprintf(stderr, "marked_frame: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
