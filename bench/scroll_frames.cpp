// Writes the frames of a scroll to standard output as raw RGB24, each pixel
// doubled each way, in the colours DOSBox records: each 6-bit component
// widened as (v << 2) | (v >> 4) and cut to 5, 6 and 5 bits, so that FFmpeg
// can encode them as DOSBox's 640 x 480 rgb565 ZMBV without a palette.
// Usage: scroll_frames DIR WxH X,Y DX,DY N
#include "cli.hpp"
#include "dataset/layout.hpp"
#include "judge/colour.hpp"
#include "system/process.hpp"

#include <cstdio>
#include <string>
#include <vector>

using namespace diagonal;

int main(int argc, char** argv) {
    start_program();
    View view;
    PositionArg start;
    PositionArg step;
    long long n = 0;
    if (argc != 6 || !parse_size(argv[2], view.width, view.height) ||
        !parse_position(argv[3], start) || !parse_position(argv[4], step) ||
        !parse_integer(argv[5], 1, 1'000'000, n)) {
        std::fprintf(stderr, "Usage: scroll_frames DIR WxH X,Y DX,DY N\n");
        return 2;
    }
    DataSet data;
    if (!load_or_report("scroll_frames", argv[1], "no frames were made", data)) {
        return 2;
    }
    std::uint8_t colours[256][3];
    for (int k = 0; k < 256; ++k) {
        for (int c = 0; c < 3; ++c) {
            colours[k][c] = scale_channel(Scaling::rgb565, c, data.palette[3 * k + c]);
        }
    }
    const Position at = resolve(data, start);
    Bytes row(std::size_t{view.width} * 6);
    for (long long k = 0; k < n; ++k) {
        view.at = reduce(data, at.x + k * step.x, at.y + k * step.y);
        const Bytes frame = render_frame(data, view);
        for (std::uint32_t v = 0; v < view.height; ++v) {
            for (std::uint32_t u = 0; u < view.width; ++u) {
                const std::uint8_t* c = colours[frame[std::size_t{v} * view.width + u]];
                for (int d = 0; d < 2; ++d) {
                    std::copy(c, c + 3, &row[(2 * std::size_t{u} + d) * 3]);
                }
            }
            for (int d = 0; d < 2; ++d) {
                if (std::fwrite(row.data(), 1, row.size(), stdout) != row.size()) {
                    std::perror("scroll_frames: standard output");
                    return 1;
                }
            }
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
