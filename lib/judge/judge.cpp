#include "judge/judge.hpp"

#include "judge/colour.hpp"

namespace diagonal {

Comparison compare_shot(const DataSet& data, const View& view, const Shot& shot,
                        const CompareOptions& options) {
    const bool colour = shot.kind == ShotKind::colour;
    const Scaling s = colour ? find_scaling(data, shot) : Scaling::rounding;
    if (!shows_frame(data, view, shot, s)) {
        return compare(data, view, shot, options, s);
    }
    Comparison c;
    c.view = view;
    c.total = std::uint64_t{view.width} * view.height;
    c.colour = colour;
    c.scaling = s;
    c.kx = shot.kx;
    c.ky = shot.ky;
    return c;
}

namespace {

// What to try when the shot is not the frame at its own size but its pixels
// come in blocks of one colour, as a window or emulator scaling the view up
// shows them.
std::string scale_hint(const DataSet& data, const View& view, const Shot& shot) {
    std::uint32_t kx = 1;
    std::uint32_t ky = 1;
    if (!find_block_scale(shot, kx, ky)) {
        return "";
    }
    const Shot small = unscale_shot(shot, kx, ky);
    const Comparison c = compare_shot(data, View{small.width, small.height, view.at}, small);
    const std::string k = std::to_string(kx) + " x " + std::to_string(ky);
    const std::string size = std::to_string(small.width) + "x" + std::to_string(small.height);
    return "hint: every " + k + " block is one colour: a " + std::to_string(small.width) + " x " +
           std::to_string(small.height) + " frame scaled " + k + "? bakediff -s " + size +
           " ... says " +
           (c.differing == 0 ? std::string("identical")
                             : std::to_string(c.differing) + " of " + std::to_string(c.total) +
                                   " pixels differ") +
           "\n";
}

} // namespace

std::string shot_lines(const DataSet& data, const Comparison& c, const Shot& shot) {
    std::string text;
    if (shot.mixed_blocks > 0) {
        text += "blocks: " + std::to_string(shot.mixed_blocks) + " of " + std::to_string(c.total) +
                " " + std::to_string(shot.kx) + " x " + std::to_string(shot.ky) +
                " blocks are not one colour\n";
    }
    // Only where no mistake explains the shot: a fault's frame (one-plane)
    // may come in blocks too.
    const bool png = shot.kind != ShotKind::indexed || shot.plte;
    const bool unexplained = c.diagnoses.size() == 1 && c.diagnoses[0].rfind("unknown", 0) == 0;
    if (c.differing > 0 && unexplained && png && shot.kx * shot.ky == 1) {
        text += scale_hint(data, c.view, shot);
    }
    // Far more colours than any palette shows: filtered, smoothed or resized.
    if (c.differing > 0 && shot.kind == ShotKind::colour && shot.colour_count > 512) {
        text += "hint: the shot shows " + std::to_string(shot.colour_count) +
                " colours, the palette at most 256: a filtered, smoothed or resized picture "
                "cannot be judged pixel by pixel\n";
    }
    return text;
}

std::string judge(const std::string& shot_name, const DataSet& data, const View& view, Shot& shot,
                  const CompareOptions& options, Comparison& c) {
    settle_kind(data, shot);
    c = compare_shot(data, view, shot, options);
    return report(shot_name, data, c) + shot_lines(data, c, shot);
}

} // namespace diagonal
