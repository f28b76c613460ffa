#include "judge/compare.hpp"

#include "dataset/layout.hpp"
#include "judge/search.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace diagonal {

namespace {

// The colours the palette faults' renderers show the frame in, tried under
// each scaling (the one the shot seems to use first): which of them is the
// shot, and under which scaling.
struct ColourMatch {
    const Fault* fault;
    const Variant* variant;
    Scaling scaling;
};

std::vector<ColourMatch> match_colours(const DataSet& data, const Shot& shot, const Bytes& expected,
                                       Scaling likely) {
    std::vector<Scaling> order;
    if (likely != Scaling::unscaled) {
        order.push_back(likely);
    }
    for (const Scaling s : {Scaling::rounding, Scaling::shifting, Scaling::times_4}) {
        if (s != likely) {
            order.push_back(s);
        }
    }
    std::vector<ColourMatch> found;
    for (const Fault& fault : fault_table()) {
        if (!fault.in_colour()) {
            continue;
        }
        for (const Variant& variant : fault.variants) {
            const Renderer& r = variant.renderer;
            bool named = false;
            for (const Scaling s : r.unscaled ? std::vector<Scaling>{Scaling::unscaled} : order) {
                std::uint32_t keys[256];
                for (int k = 0; k < 256; ++k) {
                    keys[k] = triple_key(s, dac_entry(data, r, k).data());
                }
                if (shows_colours(shot, expected, keys)) {
                    found.push_back({&fault, &variant, s});
                    named = true;
                    break;
                }
            }
            if (named) {
                break;
            }
        }
    }
    return found;
}

// The frame fault whose frame is nearest the shot, for an unknown one. A
// frame that is the sound one differs from the shot in c.differing pixels,
// so it is never nearer than that.
void nearest_fault(const Verdict& c, const FrameTrials& trials, Diagnosis& d) {
    std::vector<const Renderer*> renderers;
    std::vector<std::pair<const Fault*, const Variant*>> rows;
    for (const Fault& fault : fault_table()) {
        if (fault.in_colour() || fault.scrolled) {
            continue;
        }
        for (const Variant& variant : fault.variants) {
            renderers.push_back(&variant.renderer);
            rows.emplace_back(&fault, &variant);
        }
    }
    // A fault is named near only when its frame explains most of the
    // differing pixels: it differs from the shot in fewer than half of them.
    // Searched with that bound, a frame is given up as soon as it passes it.
    std::uint64_t nearest_count = 0;
    const std::size_t nearest = trials.nearest(renderers, (c.differing + 1) / 2, nearest_count);
    if (nearest < renderers.size() && 2 * nearest_count < c.differing) {
        d.nearest = rows[nearest].first;
        d.nearest_variant = rows[nearest].second;
        d.nearest_differing = nearest_count;
    }
}

// The bounds of the differing pixels and the wraps the view crosses.
Spread spread_of(const DataSet& data, const Verdict& c) {
    const View& view = c.view;
    Spread s;
    const std::int64_t mw = wrapped_width(data);
    const std::int64_t mh = wrapped_height(data);
    if (view.at.x + view.width > mw) {
        s.x_wrap = static_cast<std::uint32_t>(mw - view.at.x);
    }
    if (view.at.y + view.height > mh) {
        s.y_wrap = static_cast<std::uint32_t>(mh - view.at.y);
    }
    bool first = true;
    s.past_wraps = s.x_wrap > 0 || s.y_wrap > 0;
    for (std::size_t i = 0; i < c.differs.size(); ++i) {
        if (c.differs[i] == 0) {
            continue;
        }
        const auto u = static_cast<std::uint32_t>(i % view.width);
        const auto v = static_cast<std::uint32_t>(i / view.width);
        if (first) {
            s.left = s.right = u;
            s.top = s.bottom = v;
            first = false;
        }
        s.left = std::min(s.left, u);
        s.right = std::max(s.right, u);
        s.top = std::min(s.top, v);
        s.bottom = std::max(s.bottom, v);
        const bool past_x = s.x_wrap > 0 && u >= s.x_wrap;
        const bool past_y = s.y_wrap > 0 && v >= s.y_wrap;
        s.past_wraps = s.past_wraps && (past_x || past_y);
    }
    return s;
}

Diagnosis naming(const Fault& fault, const Variant& variant) {
    Diagnosis d;
    d.fault = &fault;
    d.variant = &variant;
    return d;
}

void diagnose(const DataSet& data, Verdict& c, const Indexed& ix,
              const std::vector<ColourMatch>& colour_matches) {
    const bool indexed = !(c.colour && c.scaling == Scaling::unscaled) && ix.all_known;
    const FrameTrials trials(data, c.view, ix);
    for (const Fault& fault : fault_table()) {
        if (fault.in_colour()) {
            for (const ColourMatch& m : colour_matches) {
                if (m.fault == &fault) {
                    c.diagnoses.push_back(naming(fault, *m.variant));
                }
            }
            continue;
        }
        if (!indexed) {
            continue;
        }
        if (fault.scrolled) {
            const OffsetMatch m = search_offsets(data, c.view, ix);
            if (m.count > 0) {
                Diagnosis d = naming(fault, fault.variants[0]);
                d.scroll = Scroll{m.dx, m.dy, m.at, m.count};
                c.diagnoses.push_back(d);
            }
            continue;
        }
        // A frame that is the sound one is not the shot, which differs from it.
        for (const Variant& variant : fault.variants) {
            if (trials.mismatches(variant.renderer, 0) == 0) {
                c.diagnoses.push_back(naming(fault, variant));
                break;
            }
        }
    }
    if (c.diagnoses.empty()) {
        Diagnosis unknown;
        if (indexed) {
            nearest_fault(c, trials, unknown);
            // One pixel's place is the first difference's already.
            if (unknown.nearest == nullptr && c.differing > 1) {
                unknown.spread = spread_of(data, c);
            }
        }
        c.diagnoses.push_back(unknown);
    }
}

// What the differing pixels have in common: the screen plane, the tile
// column and row they lie in, a mapping of colours, bands of rows that are
// the sound frame elsewhere.
void break_down(const DataSet& data, Verdict& c, const Shot& shot, const Indexed& ix, bool search) {
    Breakdown& bd = c.breakdown.emplace();
    const View& view = c.view;
    for (std::size_t i = 0; i < c.differs.size(); ++i) {
        if (c.differs[i] == 0) {
            continue;
        }
        const auto u = static_cast<std::int64_t>(i % view.width);
        const auto v = static_cast<std::int64_t>(i / view.width);
        const Position p = map_pixel(data, view.at, u, v);
        ++bd.planes[u % 4];
        ++bd.columns[p.x % 16];
        ++bd.rows[p.y % 16];
    }

    // Does every expected index always show as one and the same index (or colour)?
    std::int64_t shown[256];
    std::fill(std::begin(shown), std::end(shown), -1);
    // A block of more than one colour is a difference no colour map makes.
    bool mapped = true;
    const Picture frame = frame_picture(data, view);
    Bytes band(band_bytes(frame));
    std::size_t i = 0;
    for_each_band(frame, band.data(), [&](std::uint32_t rows) {
        for (std::size_t k = 0; k < std::size_t{rows} * view.width && mapped; ++k, ++i) {
            if (!shot.mixed.empty() && shot.mixed[i] != 0) {
                mapped = false;
                break;
            }
            const std::int64_t got = c.colour ? shot.colour_at(i) : shot.pixels[i];
            std::int64_t& s = shown[band[k]];
            mapped = s < 0 || s == got;
            s = got;
        }
        return mapped;
    });
    if (mapped) {
        const Scaling as = c.scaling == Scaling::unscaled ? Scaling::rounding : c.scaling;
        for (int k = 0; k < 256; ++k) {
            const bool moved =
                shown[k] >= 0 && (c.colour ? shown[k] != entry_key(data, as, k) : shown[k] != k);
            if (moved) {
                bd.moves.push_back({k, static_cast<std::uint32_t>(shown[k])});
            }
        }
        bd.mapped = !bd.moves.empty();
    }
    if (ix.all_known && !(c.colour && c.scaling == Scaling::unscaled)) {
        if (search) {
            bd.bands = search_row_bands(data, view, ix, c.differs);
        }
    }
}

// The first differing pixel, i in reading order, and where it lies.
void first_difference(const DataSet& data, Verdict& c, const Shot& shot, const Indexed& ix,
                      std::uint8_t expected, std::size_t i) {
    FirstDifference& f = c.first;
    f.u = static_cast<std::uint32_t>(i % c.view.width);
    f.v = static_cast<std::uint32_t>(i / c.view.width);
    f.map_pixel = map_pixel(data, c.view.at, f.u, f.v);
    f.cell = {f.map_pixel.x / 16, f.map_pixel.y / 16};
    f.tile = cell_at(data, f.cell.x, f.cell.y);
    f.tile_pixel = {f.map_pixel.x % 16, f.map_pixel.y % 16};
    f.expected_index = expected;
    // The colour the index should show: an unscaled shot's should be scaled.
    const Scaling shown = c.scaling == Scaling::unscaled ? Scaling::rounding : c.scaling;
    f.expected_colour = entry_key(data, shown, f.expected_index);
    if (!shot.mixed.empty() && shot.mixed[i] != 0) {
        f.shown = Shown::mixed_block;
    } else if (c.colour) {
        f.shown = Shown::colour;
        f.shown_colour = shot.colour_at(i);
        f.shown_index = ix.at(i) == no_index ? -1 : ix.at(i);
    } else {
        f.shown = Shown::index;
        f.shown_index = shot.pixels[i];
    }
}

} // namespace

Verdict compare(const DataSet& data, const View& view, const Shot& shot,
                const CompareOptions& options) {
    const Scaling s = shot.kind == ShotKind::colour ? find_scaling(data, shot) : Scaling::rounding;
    return compare(data, view, shot, options, s);
}

Verdict compare(const DataSet& data, const View& view, const Shot& shot,
                const CompareOptions& options, Scaling scaling) {
    Verdict c;
    c.view = view;
    c.total = std::uint64_t{view.width} * view.height;
    c.colour = shot.kind == ShotKind::colour;
    std::vector<ColourMatch> colour_matches;
    if (c.colour) {
        // The whole frame only here, before the shot's indices: at most two
        // pictures of the view's size at once.
        const Bytes expected = render_frame(data, view);
        c.scaling = scaling;
        colour_matches = match_colours(data, shot, expected, c.scaling);
        if (!colour_matches.empty()) {
            c.scaling = colour_matches[0].scaling; // the colours: line names it
        }
    }
    const Indexed ix = index_shot(data, shot, c.scaling);
    c.kx = shot.kx;
    c.ky = shot.ky;
    const bool unscaled = c.colour && c.scaling == Scaling::unscaled;
    c.differs.assign(c.total, 0);
    const Picture frame = frame_picture(data, view);
    Bytes band(band_bytes(frame));
    std::size_t i = 0;
    for_each_band(frame, band.data(), [&](std::uint32_t rows) {
        const std::size_t n = std::size_t{rows} * view.width;
        std::uint8_t* differs = c.differs.data() + i;
        if (unscaled) {
            for (std::size_t k = 0; k < n; ++k) {
                // The colours the shot should have are the scaled ones.
                differs[k] = shot.colour_at(i + k) != entry_key(data, Scaling::rounding, band[k]) ||
                             (!shot.mixed.empty() && shot.mixed[i + k] != 0);
            }
        } else {
            // Index against index without a branch, then the few pixels of no
            // palette colour from their bits.
            const std::uint8_t* got = ix.pixels.data() + i;
            for (std::size_t k = 0; k < n; ++k) {
                differs[k] = ix.canon[band[k]] != got[k];
            }
            // A word of the bits at a time: most are 0.
            for (std::size_t w = i / 64; !ix.unknown.empty() && w * 64 < i + n; ++w) {
                for (std::uint64_t bits = ix.unknown[w]; bits != 0; bits &= bits - 1) {
                    const std::size_t at =
                        w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                    if (at >= i && at < i + n) {
                        differs[at - i] = 1;
                    }
                }
            }
        }
        const std::uint64_t count =
            static_cast<std::uint64_t>(std::count(differs, differs + n, std::uint8_t{1}));
        if (count > 0 && c.differing == 0) {
            const std::size_t k = static_cast<std::size_t>(
                static_cast<const std::uint8_t*>(std::memchr(differs, 1, n)) - differs);
            first_difference(data, c, shot, ix, band[k], i + k);
        }
        c.differing += count;
        i += n;
        return true;
    });
    if (c.differing == 0) {
        return c;
    }
    c.status = Status::different;
    if (options.search) {
        diagnose(data, c, ix, colour_matches);
    } else {
        Diagnosis unknown;
        unknown.searched = false;
        c.diagnoses.push_back(unknown);
    }
    if (options.breakdown || c.unexplained()) {
        break_down(data, c, shot, ix, options.search);
    }
    return c;
}

Picture diff_picture(const DataSet& data, const Verdict& c) {
    Picture frame = frame_picture(data, c.view);
    Picture p;
    p.width = c.view.width;
    p.height = c.view.height;
    p.channels = 3;
    std::array<std::uint8_t, 3 * 256> dimmed{};
    for (std::size_t k = 0; k < dimmed.size(); ++k) {
        dimmed[k] = static_cast<std::uint8_t>(32 + scale_component(data.palette[k]) / 4);
    }
    p.fill = [&c, frame, dimmed](std::uint32_t first, std::uint32_t rows, std::uint8_t* pixels) {
        Bytes band(std::size_t{rows} * frame.width);
        frame.fill(first, rows, band.data());
        for (std::size_t i = 0; i < band.size(); ++i) {
            std::memcpy(pixels + 3 * i, &dimmed[3 * std::size_t{band[i]}], 3);
        }
        // The differing pixels are few: found by memchr, not a test a pixel.
        const std::uint8_t* differs = c.differs.data() + std::size_t{first} * frame.width;
        const std::uint8_t* end = differs + band.size();
        const std::uint8_t* d = differs;
        while ((d = static_cast<const std::uint8_t*>(
                    std::memchr(d, 1, static_cast<std::size_t>(end - d)))) != nullptr) {
            std::uint8_t* out = pixels + 3 * static_cast<std::size_t>(d - differs);
            out[0] = 255; // magenta: brighter than any dimmed colour
            out[1] = 0;
            out[2] = 255;
            ++d;
        }
    };
    p.fill_shares_nothing = frame.fill_shares_nothing;
    return p;
}

Picture shown_picture(const DataSet& data, const Picture& frame, const Renderer& r, Scaling s) {
    Picture p;
    p.width = frame.width;
    p.height = frame.height;
    p.channels = 3;
    std::array<std::uint8_t, 768> colours{};
    for (int k = 0; k < 256; ++k) {
        const Triple e = dac_entry(data, r, k);
        for (std::size_t i = 0; i < 3; ++i) {
            colours[3 * static_cast<std::size_t>(k) + i] =
                r.unscaled ? e[i] : scale_channel(s, static_cast<int>(i), e[i]);
        }
    }
    p.fill = [&frame, colours](std::uint32_t first, std::uint32_t rows, std::uint8_t* pixels) {
        Bytes band(std::size_t{rows} * frame.width);
        frame.fill(first, rows, band.data());
        for (std::size_t i = 0; i < band.size(); ++i) {
            std::memcpy(pixels + 3 * i, &colours[3 * std::size_t{band[i]}], 3);
        }
    };
    p.fill_shares_nothing = frame.fill_shares_nothing;
    return p;
}

} // namespace diagonal
