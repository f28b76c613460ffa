/*
 * Finds out whether a picture was enlarged and takes a whole enlargement back. unscale_shot is
 * told the scale and keeps one pixel a block through collapse, while find_block_scale and
 * find_stretch work a scale out from pixels or lines that repeat. Where a pixel's value lies
 * depends on the shot: in wide, in ids or spilled pixels, in pixels through colours, or in pixels
 * alone. The tests have to come in that order, because the first two stores leave pixels empty or
 * with 255 standing in for larger entries.
 */
#include "shot/shot.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace diagonal {

namespace {

// Calls same(i, j) for the view pixel and every other pixel of its block.
template <typename Same>
Shot collapse(const Shot& shot, std::uint32_t kx, std::uint32_t ky, Same same) {
    // Both scales must be above 0 and divide the sides, or the last columns or rows are dropped.
    // counts is left empty (not counted), since its numbers are for the full picture.
    Shot out;
    out.width = shot.width / kx;
    out.height = shot.height / ky;
    out.kind = shot.kind;
    out.plte = shot.plte;
    out.colours = shot.colours;
    out.colour_count = shot.colour_count;
    out.kx = kx;
    out.ky = ky;
    const std::size_t n = std::size_t{out.width} * out.height;
    if (!shot.wide.empty()) {
        out.wide.resize(n);
    } else if (shot.many_colours()) {
        out.ids.resize(n);
    } else {
        out.pixels.resize(n);
    }
    out.mixed.assign(n, 0);
    for (std::uint32_t v = 0; v < out.height; ++v) {
        for (std::uint32_t u = 0; u < out.width; ++u) {
            // first is the block's top left pixel in the large picture, i its place in the view.
            // With width 6, kx 3 and ky 2, the block at u = 1, v = 1 has first = 1 * 2 * 6 + 1 * 3
            // = 15 and i = 1 * 2 + 1 = 3.
            const std::size_t first = std::size_t{v} * ky * shot.width + std::size_t{u} * kx;
            const std::size_t i = std::size_t{v} * out.width + u;
            if (!shot.wide.empty()) {
                out.wide[i] = shot.wide[first];
            } else if (shot.many_colours()) {
                // id_at looks up spilled pixels, so the result has plain ids and needs no spill
                // lists.
                out.ids[i] = static_cast<std::uint16_t>(shot.id_at(first));
            } else {
                out.pixels[i] = shot.pixels[first];
            }
            bool one = true;
            for (std::uint32_t y = 0; y < ky && one; ++y) {
                for (std::uint32_t x = 0; x < kx && one; ++x) {
                    one = same(first, first + std::size_t{y} * shot.width + x);
                }
            }
            if (!one) {
                out.mixed[i] = 1;
                ++out.mixed_blocks;
            }
        }
    }
    if (out.mixed_blocks == 0) {
        out.mixed.clear();
    }
    return out;
}

// Compares each pixel with the top left one of its block and gives up at the first difference.
// With kx = 3 and ky = 4, pixel x = 7, y = 5 is held against x = 6, y = 4.
template <typename Same>
bool blocks_uniform(const Shot& shot, std::uint32_t kx, std::uint32_t ky, Same same) {
    for (std::uint32_t y = 0; y < shot.height; ++y) {
        const std::size_t row = std::size_t{y} * shot.width;
        const std::size_t top = std::size_t{y - y % ky} * shot.width;
        for (std::uint32_t x = 0; x < shot.width; ++x) {
            if (!same(top + (x - x % kx), row + x)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

Shot unscale_shot(const Shot& shot, std::uint32_t kx, std::uint32_t ky) {
    if (!shot.wide.empty()) {
        return collapse(shot, kx, ky,
                        [&](std::size_t i, std::size_t j) { return shot.wide[i] == shot.wide[j]; });
    }
    // Comparing pixels here would take two different spilled entries for equal, as both are stored
    // as 255.
    if (shot.many_colours()) {
        return collapse(shot, kx, ky, [&](std::size_t i, std::size_t j) {
            return shot.id_at(i) == shot.id_at(j);
        });
    }
    // Two entries of one colour (a PLTE may repeat one) are one colour.
    if (shot.kind == ShotKind::colour) {
        return collapse(shot, kx, ky, [&](std::size_t i, std::size_t j) {
            return shot.colours[shot.pixels[i]] == shot.colours[shot.pixels[j]];
        });
    }
    return collapse(shot, kx, ky,
                    [&](std::size_t i, std::size_t j) { return shot.pixels[i] == shot.pixels[j]; });
}

namespace {

// Makes the choice of store anew for each pair, which lets find_stretch compare lines in either
// direction with one loop.
bool same_pixel(const Shot& shot, std::size_t i, std::size_t j) {
    if (!shot.wide.empty()) {
        return shot.wide[i] == shot.wide[j];
    }
    if (shot.many_colours()) {
        return shot.id_at(i) == shot.id_at(j);
    }
    if (shot.kind == ShotKind::colour) {
        return shot.colours[shot.pixels[i]] == shot.colours[shot.pixels[j]];
    }
    return shot.pixels[i] == shot.pixels[j];
}

} // namespace

bool find_stretch(const Shot& shot, bool rows, std::uint32_t& from, std::uint32_t& shortest,
                  std::uint32_t& longest) {
    const std::uint32_t lines = rows ? shot.height : shot.width;
    const std::uint32_t along = rows ? shot.width : shot.height;
    const auto at = [&](std::uint32_t line, std::uint32_t k) {
        return rows ? std::size_t{line} * shot.width + k : std::size_t{k} * shot.width + line;
    };
    // same[l]: line l is line l - 1 again.
    std::vector<bool> same(lines, false);
    std::uint32_t run = 1;
    // Starts at lines, a length no finished run can reach, so it still equals lines when no line
    // differs from the one before.
    std::uint32_t fewest = lines;
    for (std::uint32_t line = 1; line < lines; ++line) {
        bool equal = true;
        for (std::uint32_t k = 0; k < along && equal; ++k) {
            equal = same_pixel(shot, at(line, k), at(line - 1, k));
        }
        same[line] = equal;
        if (!equal) {
            fewest = std::min(fewest, run);
            run = 1;
        } else {
            ++run;
        }
    }
    // Below 2 some line is not repeated at all; at lines or more the whole picture is one run and
    // tells nothing of a scale.
    if (fewest < 2 || fewest >= lines) {
        return false;
    }
    // The fewest lines a stretch of that shortest repeat can come from: a
    // nearest-neighbour stretch from n lines shows line floor((l + 1/2) n /
    // lines) (or floor(l n / lines)) at line l, so two lines from one are
    // equal. Lines of the picture may be equal by themselves too, so the
    // smallest n that fits is the one.
    for (std::uint32_t n = (lines + fewest) / (fewest + 1); n <= lines / fewest; ++n) {
        for (const std::uint64_t half : {std::uint64_t{1}, std::uint64_t{0}}) {
            // The formula above with both sides doubled, to stay in whole numbers; half = 1
            // samples at line centres, half = 0 at line starts. The 64-bit factor keeps the
            // product from wrapping.
            const auto source = [&](std::uint32_t l) {
                return (std::uint64_t{2} * l + half) * n / (std::uint64_t{2} * lines);
            };
            bool fits = true;
            for (std::uint32_t l = 1; l < lines && fits; ++l) {
                // Only lines from one source line have to be equal; equal lines from different
                // source lines do not speak against n.
                fits = source(l) != source(l - 1) || same[l];
            }
            if (fits) {
                if (lines % n == 0) {
                    return false; // a whole scale: the block scale says it
                }
                from = n;
                shortest = lines / n;
                longest = shortest + 1;
                return true;
            }
        }
    }
    return false;
}

bool find_block_scale(const Shot& shot, std::uint32_t& kx, std::uint32_t& ky) {
    std::uint32_t best = 1;
    for (std::uint32_t a = 1; a <= 8; ++a) {
        for (std::uint32_t b = 1; b <= 8; ++b) {
            // Starting from best = 1 leaves out 1 x 1, and skipping areas that are no larger saves
            // a pass over the pixels. Of two scales with equal area the first found stays, the one
            // with the smaller kx.
            if (a * b <= best || shot.width % a != 0 || shot.height % b != 0) {
                continue;
            }
            bool uniform = false;
            if (!shot.wide.empty()) {
                uniform = blocks_uniform(shot, a, b, [&](std::size_t i, std::size_t j) {
                    return shot.wide[i] == shot.wide[j];
                });
            } else if (shot.many_colours()) {
                uniform = blocks_uniform(shot, a, b, [&](std::size_t i, std::size_t j) {
                    return shot.id_at(i) == shot.id_at(j);
                });
            } else if (shot.kind == ShotKind::colour) {
                uniform = blocks_uniform(shot, a, b, [&](std::size_t i, std::size_t j) {
                    return shot.colours[shot.pixels[i]] == shot.colours[shot.pixels[j]];
                });
            } else {
                uniform = blocks_uniform(shot, a, b, [&](std::size_t i, std::size_t j) {
                    return shot.pixels[i] == shot.pixels[j];
                });
            }
            if (uniform) {
                best = a * b;
                kx = a;
                ky = b;
            }
        }
    }
    // kx and ky are written only when a scale is found, so on false they keep the caller's values.
    return best > 1;
}

} // namespace diagonal
