/*
 * Makes pictures that are drawn on demand, a band of rows at a time, and the rules by which sound
 * and faulty renderers read the data set. A Picture carries its size and a fill function; draw
 * calls it band by band from the top. frame_picture prepares the tile pixels and tile numbers
 * once, and its fill then walks each view row over the map. Several fills hold references to the
 * data set, pixels or frame they read from, which must outlive the picture.
 */
#include "frame/render.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace diagonal {

// The last band is cut to the rows that remain, so a fill that honours its row count does not
// write past the buffer.
Bytes draw(const Picture& picture) {
    const std::size_t row_bytes = std::size_t{picture.width} * picture.channels;
    Bytes pixels(row_bytes * picture.height);
    for (std::uint32_t y = 0; y < picture.height; y += band_rows) {
        picture.fill(y, std::min(band_rows, picture.height - y), pixels.data() + y * row_bytes);
    }
    return pixels;
}

Picture drawn_picture(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                      std::uint32_t channels) {
    Picture p;
    p.width = width;
    p.height = height;
    p.channels = channels;
    const std::size_t row_bytes = std::size_t{width} * channels;
    // The pixels are captured by reference and not copied, so the caller's buffer must stay alive
    // and unchanged while the picture is in use.
    p.fill = [&pixels, row_bytes](std::uint32_t first, std::uint32_t rows, std::uint8_t* out) {
        std::memcpy(out, &pixels[first * row_bytes], rows * row_bytes);
    };
    p.fill_shares_nothing = true;
    return p;
}

Picture map_picture(const DataSet& data) {
    Picture p;
    p.width = 16u * data.header.width;
    p.height = 16u * data.header.height;
    const std::uint32_t width = data.header.width;
    // Ignores the row count and writes 16 rows, one row of cells, so each band must start at a
    // multiple of 16 and have room for 16 rows.
    p.fill = [&data, width](std::uint32_t first, std::uint32_t, std::uint8_t* pixels) {
        const std::uint32_t r = first / 16;
        for (int y = 0; y < 16; ++y) {
            std::uint8_t* row = pixels + static_cast<std::size_t>(y) * 16 * width;
            for (std::uint32_t c = 0; c < width; ++c) {
                std::memcpy(row + 16 * c, &data.linear[linear_offset(cell_at(data, c, r), 0, y)],
                            16);
            }
        }
    };
    p.fill_shares_nothing = true;
    return p;
}

Picture tiles_picture(const DataSet& data) {
    const auto count = static_cast<std::uint32_t>(data.tile_count);
    const std::uint32_t columns = std::min<std::uint32_t>(count, 16);
    Picture p;
    p.width = 16 * columns;
    // Rounds up to whole rows of tiles: 20 tiles give a picture 256 wide and 32 high, while 5
    // tiles give one 80 by 16.
    p.height = 16 * ((count + 15) / 16);
    p.fill = [&data, count, columns](std::uint32_t first, std::uint32_t, std::uint8_t* pixels) {
        const std::uint32_t band = first / 16;
        // The last row may hold fewer tiles than columns, and the loop stops at the tile count, so
        // the rest has to be cleared to index 0 first.
        std::memset(pixels, 0, std::size_t{16} * 16 * columns);
        for (std::uint32_t c = 0; c < columns && band * 16 + c < count; ++c) {
            const std::uint8_t* tile = &data.linear[(band * 16 + c) * tile_bytes];
            for (std::uint32_t y = 0; y < 16; ++y) {
                std::memcpy(pixels + y * 16 * columns + 16 * c, tile + 16 * y, 16);
            }
        }
    };
    return p;
}

Picture palette_picture() {
    Picture p;
    p.width = 256;
    p.height = 256;
    p.fill = [](std::uint32_t first, std::uint32_t, std::uint8_t* pixels) {
        for (std::uint32_t y = 0; y < 16; ++y) {
            for (std::uint32_t x = 0; x < 256; ++x) {
                // Each index fills a 16 x 16 square. The band at row 32 shows indices 32 to 47,
                // and x = 48 falls on 35; this holds because first is a multiple of 16.
                pixels[y * 256 + x] = static_cast<std::uint8_t>(first + x / 16);
            }
        }
    };
    return p;
}

Position offset_position(const DataSet& data, int pair) {
    const MapHeader& h = data.header;
    const std::int64_t column = pair == 1 ? h.off_x1 : h.off_x2;
    // The vertical offsets count bytes, so dividing by the width gives the row: 500 on a map 100
    // wide is row 5, map pixel 80. A remainder is dropped, and the width must not be 0.
    const std::int64_t row = (pair == 1 ? h.off_y1 : h.off_y2) / h.width;
    return reduce(data, 16 * column, 16 * row);
}

std::int64_t sound_cell(const MapHeader& h, std::int64_t c, std::int64_t r, int) {
    return cell_offset(h.width, c, r);
}

// The unused last parameter gives it the same signature as the faulty readers. Its address also
// serves as a mark: drawing() compares against it to skip decoding the records.
std::size_t sound_tile(int x, int y, int) {
    return record_offset(x, y);
}

// A faulty loader's values are cut to the 6 bits the DAC keeps, so a written 80 gives 16. Without
// a loader the palette bytes are returned as they are. Here k must be 0 to 255.
Triple dac_entry(const DataSet& data, const Renderer& r, int k) {
    if (r.dac != nullptr) {
        const Triple w = r.dac(data.palette, k);
        return {static_cast<std::uint8_t>(w[0] & 63), static_cast<std::uint8_t>(w[1] & 63),
                static_cast<std::uint8_t>(w[2] & 63)};
    }
    const std::uint8_t* e = &data.palette[3 * static_cast<std::size_t>(k)];
    return {e[0], e[1], e[2]};
}

namespace {

// What a renderer draws with, worked out once a frame: the tile pixels as it
// reads the records, and the tile each cell value becomes.
struct Drawing {
    Bytes read; // empty: the data set's own reading-order pixels
    std::uint8_t tile_of[256];
};

std::shared_ptr<const Drawing> drawing(const DataSet& data, const Renderer& r, int fine) {
    auto d = std::make_shared<Drawing>();
    if (r.tile != sound_tile) {
        // Where each pixel comes from is the same in every record: asked
        // once, not once a tile.
        std::size_t from[tile_bytes];
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                from[linear_offset(0, x, y)] = r.tile(x, y, fine);
            }
        }
        d->read.resize(data.tiles.size());
        for (std::size_t t = 0; t < data.tile_count; ++t) {
            const std::uint8_t* record = &data.tiles[t * tile_bytes];
            std::uint8_t* out = &d->read[linear_offset(t, 0, 0)];
            for (std::size_t k = 0; k < tile_bytes; ++k) {
                out[k] = record[from[k]];
            }
        }
    }
    // A number past the tile count wraps.
    const int count = static_cast<int>(data.tile_count);
    for (int n = 0; n < 256; ++n) {
        // With 10 tiles and shift -1, value 0 becomes tile 9; unshifted, value 12 becomes tile 2.
        // The tile count must not be 0, and as it is at most max_tiles the result fits a byte.
        d->tile_of[n] = static_cast<std::uint8_t>(modulo(n + r.tile_shift, count));
    }
    return d;
}

} // namespace

// The view and renderer are copied into the fill, and the prepared tables are shared by its
// copies, but data is held by reference. The fill only reads these and writes its own output rows,
// so bands do not depend on one another.
Picture frame_picture(const DataSet& data, const View& view, const Renderer& r) {
    Picture p;
    p.width = view.width;
    p.height = view.height;
    const auto d = drawing(data, r, static_cast<int>(view.at.x % 4));
    p.fill = [&data, view, r, d](std::uint32_t first, std::uint32_t rows, std::uint8_t* pixels) {
        const bool at_size = r.wrap == WrapAt::size;
        const bool wraps = r.wrap != WrapAt::nowhere;
        // Where the renderer wraps; one that does not shows index 0 past the
        // wrap sizes.
        const std::int64_t mw =
            at_size ? 16 * std::int64_t{data.header.width} : wrapped_width(data);
        const std::int64_t mh =
            at_size ? 16 * std::int64_t{data.header.height} : wrapped_height(data);
        const Bytes& tiles = d->read.empty() ? data.linear : d->read;
        for (std::uint32_t v = first; v < first + rows; ++v) {
            std::uint8_t* out = pixels + std::size_t{v - first} * view.width;
            // A renderer that does not wrap keeps counting, and rows at or beyond mh are cleared
            // to index 0 below.
            const std::int64_t py = wraps ? (view.at.y + v) % mh : view.at.y + v;
            if (py >= mh) {
                std::memset(out, 0, view.width);
                continue;
            }
            // Points at the wanted pixel row within tile 0. Adding 256 times a tile number gives
            // the same row of that tile: for py = 37 it is row 5, byte 80.
            const std::uint8_t* tile_row = &tiles[linear_offset(0, 0, static_cast<int>(py % 16))];
            std::int64_t last_c = -1;
            const std::uint8_t* tile = nullptr;
            walk_row(view.at.x % mw, view.width, mw, wraps,
                     [&](std::uint32_t u, std::int64_t px, std::uint32_t n) {
                         // As mw is a multiple of 16 and runs end at tile edges, no run straddles
                         // the wrap size, and one test covers all its pixels.
                         if (px >= mw) {
                             std::memset(out + u, 0, n);
                             return true;
                         }
                         if (px / 16 != last_c) {
                             last_c = px / 16;
                             // A faulty cell rule can point before or past the map file, which is
                             // why this read goes through the variant that checks bounds.
                             const std::uint8_t value =
                                 map_byte_or_0(data, r.cell(data.header, last_c, py / 16, r.param));
                             tile = tile_row + d->tile_of[value] * tile_bytes;
                         }
                         std::memcpy(out + u, tile + px % 16, n);
                         return true;
                     });
            // Done after the whole row is drawn. Groups of four count from the view's left edge,
            // and the first pixel of a group is copied onto itself, so working in place is sound.
            if (r.one_plane) {
                for (std::uint32_t u = 0; u < view.width; ++u) {
                    out[u] = out[u & ~3u];
                }
            }
        }
    };
    p.fill_shares_nothing = true;
    return p;
}

Bytes render_frame(const DataSet& data, const View& view, const Renderer& r) {
    return draw(frame_picture(data, view, r));
}

// Lays the frame out as four planes one after another, each frame.height rows of width / 4 bytes.
// The frame must have one byte per pixel and a width divisible by 4, otherwise the last columns
// are dropped. It is held by reference and must outlive the result. The band is state kept between
// calls, so fills of this picture must not run at the same time.
Picture planar_picture(const Picture& frame) {
    Picture p;
    p.width = frame.width / 4;
    p.height = 4 * frame.height;
    // One band of the frame, kept while the plane's rows pass through it.
    struct Band {
        std::int64_t first = -1;
        Bytes pixels;
    };
    auto band = std::make_shared<Band>();
    band->pixels.resize(std::size_t{band_rows} * frame.width);
    p.fill = [&frame, band](std::uint32_t first, std::uint32_t rows, std::uint8_t* pixels) {
        const std::uint32_t quarter = frame.width / 4;
        for (std::uint32_t k = first; k < first + rows; ++k) {
            // Worked out for each row because a band can run from one plane into the next. With a
            // frame 200 high, row 450 is plane 2, frame row 50.
            const std::uint32_t plane = k / frame.height;
            const std::uint32_t v = k % frame.height;
            const std::uint32_t band_first = v - v % band_rows;
            // Neighbouring rows of a plane mostly share a band, so the frame is drawn again only
            // when the band changes. The initial -1 matches no band and forces the first draw.
            if (band->first != band_first) {
                frame.fill(band_first, std::min(band_rows, frame.height - band_first),
                           band->pixels.data());
                band->first = band_first;
            }
            const std::uint8_t* row = &band->pixels[std::size_t{v - band_first} * frame.width];
            std::uint8_t* out = pixels + std::size_t{k - first} * quarter;
            for (std::uint32_t i = 0; i < quarter; ++i) {
                // Plane 2 takes frame columns 2, 6, 10 and so on.
                out[i] = row[4 * i + plane];
            }
        }
    };
    return p;
}

} // namespace diagonal
