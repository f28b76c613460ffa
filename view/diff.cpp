/*
 * Compares a screen shot with the frame that the data set should give at a view, and explains the
 * differences. compare renders the sound frame, turns the shot into canonical palette indices,
 * marks each differing pixel and, if there are any, has diagnose try the known renderer mistakes
 * against the shot. search_offsets handles the mistake of a wrong scroll position by looking for
 * the shot elsewhere on the map. The resulting Comparison feeds report, which words it, and
 * diff_picture, which draws it.
 */
#include "diff.hpp"

#include "frame_hash.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

namespace bakeview {

namespace {

// Frame indices go through canon, so two entries of one colour count as equal. no_index is 256,
// which no 8-bit canon value can equal, so an unknown pixel always counts as a mismatch.
std::uint64_t mismatches(const Bytes& frame, const Indexed& ix) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        n += ix.canon[frame[i]] != ix.pixels[i];
    }
    return n;
}

struct OffsetMatch {
    std::uint64_t count = 0;
    Position at;
    std::int64_t dx = 0, dy = 0;
};

// The shorter way round a wrapped axis. On size 320, from 10 to 310 is 300 forward and becomes
// -20, while exactly half, 160, stays positive. Adding size before the second remainder is needed
// because % keeps the sign of a negative difference.
std::int64_t signed_shift(std::int64_t to, std::int64_t from, std::int64_t size) {
    std::int64_t d = ((to - from) % size + size) % size;
    return d > size / 2 ? d - size : d;
}

// Every position of the wrapped map whose sound frame is the shot. Only a
// position whose map pixel is the shot's first pixel can match, so the
// candidates come from the tile pixels of that index, cell by cell, and each
// is compared row by row in runs of one tile row, in canonical indices.
OffsetMatch search_offsets(const DataSet& data, const View& view, const Indexed& ix) {
    const std::int64_t mw = wrapped_width(data);
    const std::int64_t mh = wrapped_height(data);
    const std::size_t width = data.header.width;
    Bytes tiles(data.linear.size());
    for (std::size_t k = 0; k < tiles.size(); ++k) {
        // The tiles are made canonical once here, so the byte comparisons below need no lookup per
        // pixel.
        tiles[k] = ix.canon[data.linear[k]];
    }
    // Narrows 16-bit indices to bytes: no_index would turn into 0 and pass for a real index. The
    // search may therefore run only when ix.all_known holds, which diagnose checks first.
    const Bytes shot(ix.pixels.begin(), ix.pixels.end());
    const auto row_matches = [&](std::int64_t px, std::int64_t py, std::uint32_t v) {
        const std::int64_t y = (py + v) % mh;
        const std::uint8_t* cells =
            &data.map[header_bytes + static_cast<std::size_t>(y / 16) * width];
        const std::uint8_t* tile_row = &tiles[static_cast<std::size_t>(y % 16) * 16];
        const std::uint8_t* want = &shot[std::size_t{v} * view.width];
        std::int64_t x = px;
        for (std::uint32_t u = 0; u < view.width;) {
            const auto tx = static_cast<std::uint32_t>(x % 16);
            // A run ends at the next tile edge or at the right end of the view, whichever comes
            // first: starting at tile column 5 it is at most 11 pixels.
            const std::uint32_t run = std::min(16 - tx, view.width - u);
            const std::uint8_t* have = tile_row + cells[x / 16] * tile_bytes + tx;
            if (run == 16) {
                // A whole tile row: two 8-byte words, without a call.
                std::uint64_t a[2], b[2];
                std::memcpy(a, want + u, 16);
                std::memcpy(b, have, 16);
                if (a[0] != b[0] || a[1] != b[1]) {
                    return false;
                }
            } else if (std::memcmp(want + u, have, run) != 0) {
                return false;
            }
            u += run;
            x += run;
            // Runs never cross a tile edge, so with a width of whole tiles x lands exactly on mw
            // and cannot step over it. A view wider than the map wraps several times.
            if (x == mw) {
                x = 0;
            }
        }
        return true;
    };
    // Where in each tile the shot's first pixel occurs.
    std::vector<std::vector<std::uint8_t>> places(data.tile_count);
    // A tile without the shot's first index gets an empty list, so its cells cost nothing in the
    // search. k is the pixel's place in the tile: column k % 16, row k / 16.
    for (std::size_t t = 0; t < data.tile_count; ++t) {
        for (int k = 0; k < 256; ++k) {
            if (tiles[t * tile_bytes + k] == shot[0]) {
                places[t].push_back(static_cast<std::uint8_t>(k));
            }
        }
    }
    // Comparing every candidate row by row costs up to candidates x W x H
    // (days on a map of one uniform tile): past a budget, hashes of every
    // window give the rest at the map's cost, and the nearest is compared
    // pixel by pixel below.
    constexpr std::uint64_t compare_budget = std::uint64_t{1} << 28;
    std::uint64_t compared = 0;
    std::optional<FrameHashes> hashes;
    OffsetMatch best;
    std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
    for (std::int64_t r = 0; r < mh / 16; ++r) {
        for (std::int64_t c = 0; c < mw / 16; ++c) {
            const std::uint8_t t = data.map[header_bytes + static_cast<std::size_t>(r) * width +
                                            static_cast<std::size_t>(c)];
            for (const std::uint8_t k : places[t]) {
                const std::int64_t px = 16 * c + k % 16;
                const std::int64_t py = 16 * r + k / 16;
                // The view's own position is left out, since a shift of 0, 0 would describe no
                // scroll.
                if (Position{px, py} == view.at) {
                    continue;
                }
                // Once the hashes exist, each later candidate is judged by them alone, without a
                // look at its pixels.
                if (hashes) {
                    if (!hashes->may_match(px, py)) {
                        continue;
                    }
                } else {
                    std::uint32_t v = 0;
                    while (v < view.height && row_matches(px, py, v)) {
                        ++v;
                    }
                    // The row that failed is charged in full although its comparison may have
                    // stopped early, so this is an upper estimate of the pixels read.
                    compared += std::uint64_t{v + 1} * view.width;
                    if (compared > compare_budget) {
                        // Built at most once, and given the same canonical tiles and shot as the
                        // direct comparison, so both ways judge by colour. The current candidate
                        // has already been compared in full and is settled by v below.
                        hashes.emplace(data, tiles, shot, view.width, view.height);
                    }
                    if (v < view.height) {
                        continue;
                    }
                }
                ++best.count;
                const std::int64_t dx = signed_shift(px, view.at.x, mw);
                const std::int64_t dy = signed_shift(py, view.at.y, mh);
                const std::int64_t distance = (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
                // Nearest by |dx| + |dy|. Strictly less, so among equally near positions the first
                // in search order stays.
                if (distance < best_distance) {
                    best_distance = distance;
                    best.at = {px, py};
                    best.dx = dx;
                    best.dy = dy;
                }
            }
        }
    }
    // The nearest match may rest on a hash only, so it is compared row by row again. The other
    // matches are not, and count can include some that only the hashes vouch for.
    for (std::uint32_t v = 0; best.count > 0 && v < view.height; ++v) {
        if (!row_matches(best.at.x, best.at.y, v)) {
            return OffsetMatch{}; // two frames of one hash: no name rather than a wrong one
        }
    }
    return best;
}

std::string offset_wrong(const OffsetMatch& m) {
    std::string text = "is scrolled by dx = " + std::to_string(m.dx) +
                       ", dy = " + std::to_string(m.dy) + ", to (" + std::to_string(m.at.x) + ", " +
                       std::to_string(m.at.y) + ")";
    if (m.count > 1) {
        text += "; " + std::to_string(m.count) +
                " positions show this same frame (the diagonal stripes repeat), this is the "
                "nearest";
    }
    return text;
}

// Tries each entry of the fault table against the shot and adds one line for each that explains it
// completely, so several mistakes can be named at once. Called only when something differs. If
// nothing fits, a single "unknown" line is added.
void diagnose(const DataSet& data, const Comparison& c, const Bytes& expected, const Indexed& ix,
              std::vector<std::string>& diagnoses) {
    const char* nearest = nullptr;
    // Starting from the sound frame's own count means that a fault is called nearest only if its
    // frame is closer to the shot than the correct one.
    std::uint64_t nearest_count = c.differing;
    const bool unscaled = c.colour && c.scaling == Scaling::unscaled;
    for (const Fault& fault : fault_table()) {
        if (fault.kind == FaultKind::palette) {
            // Here ix was built from the unscaled palette, so zero mismatches means that the
            // picture is right and only the scaling is missing.
            if (unscaled && ix.all_known && mismatches(expected, ix) == 0) {
                diagnoses.push_back(std::string(fault.name) + ": " + fault.variants[0].wrong);
            }
            continue;
        }
        // A colour outside the palette cannot come from a frame of palette indices, so no other
        // fault could match exactly; the answer is then "unknown" without a nearest.
        if (unscaled || !ix.all_known) {
            continue;
        }
        if (fault.kind == FaultKind::offset) {
            const OffsetMatch m = search_offsets(data, c.view, ix);
            if (m.count > 0) {
                diagnoses.push_back(std::string(fault.name) + ": " + offset_wrong(m));
            }
            continue;
        }
        for (const Variant& variant : fault.variants) {
            const Bytes frame = render_frame(data, c.view, variant.rules);
            if (frame == expected) {
                continue; // this mistake does not show at this view
            }
            const std::uint64_t n = mismatches(frame, ix);
            if (n == 0) {
                diagnoses.push_back(std::string(fault.name) + ": " + variant.wrong);
                // One variant is enough: the rest of this fault is skipped, and the outer loop
                // goes on to the next fault.
                break;
            }
            if (n < nearest_count) {
                nearest_count = n;
                nearest = fault.name;
            }
        }
    }
    if (diagnoses.empty()) {
        std::string text =
            "unknown: the frame is not that of any renderer mistake known to bakediff";
        if (nearest != nullptr) {
            text += std::string("; nearest is ") + nearest +
                    ", whose frame differs from this one in " + std::to_string(nearest_count) +
                    " of " + std::to_string(c.total) + " pixels";
        }
        diagnoses.push_back(text);
    }
}

} // namespace

Comparison compare(const DataSet& data, const View& view, const Shot& shot) {
    Comparison c;
    c.view = view;
    c.total = std::uint64_t{view.width} * view.height;
    c.colour = shot.kind == ShotKind::colour;
    const Bytes expected = render_frame(data, view, Rules{});
    if (c.colour) {
        // The scaling has to be known before index_shot, which turns colours into indices by it.
        c.scaling = find_scaling(data, shot);
    }
    const Indexed ix = index_shot(data, shot, c.scaling);
    c.kx = shot.kx;
    c.ky = shot.ky;
    const bool unscaled = c.colour && c.scaling == Scaling::unscaled;
    c.differs.assign(expected.size(), 0);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        bool differs = false;
        // Under the unscaled palette such a shot would map back to the right indices and look
        // identical. Comparing its colours with the rounded ones makes the missing scaling count
        // as a difference.
        if (unscaled) {
            // The colours the shot should have are the scaled ones.
            differs = shot.colour_at(i) != entry_key(data, Scaling::rounding, expected[i]) ||
                      (!shot.mixed.empty() && shot.mixed[i] != 0);
        } else {
            differs = ix.canon[expected[i]] != ix.pixels[i];
        }
        if (!differs) {
            continue;
        }
        c.differs[i] = 1;
        // The count is still 0 only at the first differing pixel in row order, so the details are
        // stored once. With width 320, pixel 650 is u = 10, v = 2.
        if (c.differing++ == 0) {
            c.u = static_cast<std::uint32_t>(i % view.width);
            c.v = static_cast<std::uint32_t>(i / view.width);
            c.expected = expected[i];
            c.actual_mixed = !shot.mixed.empty() && shot.mixed[i] != 0;
            if (c.colour) {
                const std::uint32_t key = shot.colour_at(i);
                c.actual_rgb[0] = static_cast<std::uint8_t>(key >> 16);
                c.actual_rgb[1] = static_cast<std::uint8_t>(key >> 8);
                c.actual_rgb[2] = static_cast<std::uint8_t>(key);
                // -1 stands for a colour that is not in the palette; report words it that way.
                c.actual = ix.pixels[i] == no_index ? -1 : ix.pixels[i];
            } else {
                c.actual = shot.pixels[i];
            }
        }
    }
    if (c.differing > 0) {
        diagnose(data, c, expected, ix, c.diagnoses);
    }
    return c;
}

namespace {

// "(x, y)"
std::string pair_text(std::int64_t x, std::int64_t y) {
    std::string text = "(";
    text += std::to_string(x);
    text += ", ";
    text += std::to_string(y);
    text += ")";
    return text;
}

std::string hex_colour(std::uint32_t key) {
    char text[8];
    // Exactly large enough: "#", six digits and the terminating zero, which holds as long as the
    // key has no more than 24 bits.
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(key));
    return text;
}

} // namespace

std::string report(const std::string& shot_name, const DataSet& data, const Comparison& c) {
    std::string size = std::to_string(c.view.width) + " x " + std::to_string(c.view.height);
    // The shot's own size is shown when it enlarges the view: a 320 x 200 view at 2 x 2 reads "640
    // x 400 scaled 2 x 2 from 320 x 200".
    if (c.kx * c.ky > 1) {
        size = std::to_string(c.view.width * c.kx) + " x " + std::to_string(c.view.height * c.ky) +
               " scaled " + std::to_string(c.kx) + " x " + std::to_string(c.ky) + " from " + size;
    }
    std::string text =
        shot_name + ": " + size + " at " + pair_text(c.view.at.x, c.view.at.y) + ": ";
    if (c.differing == 0) {
        text += "identical\n";
    } else {
        text += std::to_string(c.differing) + " of " + std::to_string(c.total) + " pixels differ\n";
    }
    if (c.colour) {
        text += c.scaling == Scaling::unscaled
                    ? "colours: not scaled: the 6-bit components are shown as they are\n"
                    : std::string("colours: scaled by ") + scaling_name(c.scaling) + "\n";
    }
    if (c.differing == 0) {
        return text;
    }
    // For an unscaled shot the expected colour is printed with rounding, the same colour that
    // compare measured against.
    const Scaling shown = c.scaling == Scaling::unscaled ? Scaling::rounding : c.scaling;
    text += "first difference at view pixel " + pair_text(c.u, c.v) + ": expected index ";
    text += std::to_string(c.expected);
    if (c.actual_mixed) {
        text += c.colour ? " (" + hex_colour(entry_key(data, shown, c.expected)) + ")" : "";
        text += ", got a block that is not one colour";
    } else if (c.colour) {
        text += " (" + hex_colour(entry_key(data, shown, c.expected)) + "), got " +
                hex_colour(rgb_key(c.actual_rgb));
        text += c.actual < 0 ? std::string(", no palette colour")
                             : " (index " + std::to_string(c.actual) + ")";
    } else {
        text += ", got index " + std::to_string(c.actual);
    }
    // Wraps the pixel as the map does: on a wrapped width of 320, view x 300 plus u 30 is map
    // pixel 10, in cell column 0.
    const std::int64_t px = (c.view.at.x + c.u) % wrapped_width(data);
    const std::int64_t py = (c.view.at.y + c.v) % wrapped_height(data);
    const int tile = data.map[header_bytes + static_cast<std::size_t>(py / 16) * data.header.width +
                              static_cast<std::size_t>(px / 16)];
    text += "; map pixel " + pair_text(px, py) + ", cell " + pair_text(px / 16, py / 16) +
            ", tile " + std::to_string(tile) + ", tile pixel " + pair_text(px % 16, py % 16) + "\n";
    for (const std::string& d : c.diagnoses) {
        text += "diagnosis: " + d + "\n";
    }
    return text;
}

Picture diff_picture(const DataSet& data, const Comparison& c) {
    Picture frame = frame_picture(data, c.view);
    Picture p;
    p.width = c.view.width;
    p.height = c.view.height;
    p.channels = 3;
    std::array<std::uint8_t, 3 * 256> dimmed{};
    for (std::size_t k = 0; k < dimmed.size(); ++k) {
        // Gives 32 to 95, so even black stays visible as grey and nothing comes near the 255 of
        // the marks.
        dimmed[k] = static_cast<std::uint8_t>(32 + scale_component(data.palette[k]) / 4);
    }
    // The picture is produced in bands on request, after this function has returned. frame and
    // dimmed are copied into the function object, but c is held by reference and must outlive the
    // picture.
    p.fill = [&c, frame, dimmed](std::uint32_t first, std::uint32_t rows, std::uint8_t* pixels) {
        Bytes band(std::size_t{rows} * frame.width);
        frame.fill(first, rows, band.data());
        for (std::size_t i = 0; i < band.size(); ++i) {
            std::uint8_t* out = pixels + 3 * i;
            // band starts at row first, while differs covers the whole view, hence the added
            // offset.
            if (c.differs[std::size_t{first} * frame.width + i] != 0) {
                out[0] = 255; // magenta: brighter than any dimmed colour
                out[1] = 0;
                out[2] = 255;
                continue;
            }
            std::memcpy(out, &dimmed[3 * std::size_t{band[i]}], 3);
        }
    };
    return p;
}

Picture unscaled_picture(const DataSet& data, const Picture& frame) {
    Picture p;
    p.width = frame.width;
    p.height = frame.height;
    p.channels = 3;
    // Both data and frame are held by reference, so they must live as long as the returned
    // picture; a temporary frame will not do.
    p.fill = [&data, &frame](std::uint32_t first, std::uint32_t rows, std::uint8_t* pixels) {
        Bytes band(std::size_t{rows} * frame.width);
        frame.fill(first, rows, band.data());
        for (std::size_t i = 0; i < band.size(); ++i) {
            // The palette bytes are copied as they are, so a checked palette gives no component
            // above 63 and the picture comes out dark.
            std::memcpy(pixels + 3 * i, &data.palette[3 * band[i]], 3);
        }
    };
    return p;
}

} // namespace bakeview
