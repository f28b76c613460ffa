#include "judge/judge.hpp"

#include "judge/colour.hpp"

#include <utility>

namespace diagonal {

Verdict trouble_verdict(std::string error) {
    Verdict v;
    v.status = Status::trouble;
    v.error = std::move(error);
    return v;
}

Verdict compare_shot(const DataSet& data, const View& view, const Shot& shot,
                     const CompareOptions& options) {
    const bool colour = shot.kind == ShotKind::colour;
    const Scaling s = colour ? find_scaling(data, shot) : Scaling::rounding;
    if (!shows_frame(data, view, shot, s)) {
        return compare(data, view, shot, options, s);
    }
    Verdict c;
    c.view = view;
    c.total = std::uint64_t{view.width} * view.height;
    c.colour = colour;
    c.scaling = s;
    c.kx = shot.kx;
    c.ky = shot.ky;
    return c;
}

namespace {

// What the shot is when it is not the frame at its own size but its pixels
// come in blocks of one colour, as a window or emulator scaling the view up
// shows them.
std::optional<Hints::Scale> scale_hint(const DataSet& data, const View& view, const Shot& shot) {
    Hints::Scale h;
    if (!find_block_scale(shot, h.kx, h.ky)) {
        return std::nullopt;
    }
    const Shot small = unscale_shot(shot, h.kx, h.ky);
    const Verdict c = compare_shot(data, View{small.width, small.height, view.at}, small);
    h.width = small.width;
    h.height = small.height;
    h.differing = c.differing;
    h.total = c.total;
    return h;
}

} // namespace

void add_hints(const DataSet& data, const Shot& shot, Verdict& v) {
    v.hints.mixed_blocks = shot.mixed_blocks;
    // Only where no mistake explains the shot: a fault's frame (one-plane)
    // may come in blocks too.
    const bool png = shot.kind != ShotKind::indexed || shot.plte;
    if (v.differing > 0 && v.unexplained() && png && shot.kx * shot.ky == 1 &&
        !v.hints.scale_first) {
        if (!v.hints.scale) {
            v.hints.scale = scale_hint(data, v.view, shot);
        }
        // A smaller frame that is far from the shot is no hint: blocks of one
        // colour along one side only (a stretch by 2 x 2.4 whose rows are
        // blended) make no frame of the data set.
        if (v.hints.scale && v.hints.scale->differing * 2 > v.hints.scale->total) {
            v.hints.scale.reset();
        }
        // Rows or columns repeated unevenly: a stretch by a scale that is not
        // whole, which no -s undoes; the block scale it has is no frame's.
        for (const bool rows : {true, false}) {
            Hints::Stretch s;
            s.rows = rows;
            s.to = rows ? shot.height : shot.width;
            if (find_stretch(shot, rows, s.from, s.shortest, s.longest) && s.longest >= 2) {
                v.hints.stretch = s;
                v.hints.scale.reset();
                v.hints.scale_first = false;
                break;
            }
        }
    }
    // Far more colours than any palette shows: filtered, smoothed or resized.
    if (v.differing > 0 && shot.kind == ShotKind::colour && shot.colour_count > 512) {
        v.hints.too_many_colours = shot.colour_count;
    }
}

Verdict judge(const DataSet& data, const View& view, Shot& shot, const CompareOptions& options) {
    settle_kind(data, shot);
    // A shot given at its own size that is a frame scaled by whole numbers,
    // right or nearly: that is said first, and no mistake is searched for at
    // the size it is not (the offset search of a large shot takes seconds).
    CompareOptions o = options;
    std::optional<Hints::Scale> scale;
    const bool png = shot.kind != ShotKind::indexed || shot.plte;
    if (png && shot.kx * shot.ky == 1 &&
        !shows_frame(data, view, shot,
                     shot.kind == ShotKind::colour ? find_scaling(data, shot)
                                                   : Scaling::rounding)) {
        scale = scale_hint(data, view, shot);
        o.search = !(scale && scale->differing * 10 <= scale->total);
    }
    Verdict v = compare_shot(data, view, shot, o);
    v.hints.scale = scale;
    v.hints.scale_first = !o.search;
    add_hints(data, shot, v);
    return v;
}

void check_palette(const DataSet& data, const Bytes& dump, Verdict& v) {
    PaletteResult& p = v.palette.emplace();
    p.check = compare_palette(data, dump);
    if (p.check.differing > 0) {
        p.diagnoses = palette_diagnoses(data, dump);
        if (v.status == Status::identical) {
            v.status = Status::different;
        }
    }
}

} // namespace diagonal
