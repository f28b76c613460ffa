/*
 * Turns a data set into pixels: pictures whose fill function makes a run of rows on request, and
 * whole frames held in memory. draw runs any such picture through its fill, band by band.
 * render_frame takes that path through frame_picture for default rules, and otherwise works pixel
 * by pixel so that it can imitate other ways of reading the map and tiles. View positions are map
 * pixels, taken modulo the wrapped size. The pictures refer to the data, pixels or frame they were
 * made from, which must outlive them.
 */
#include "render.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace bakeview {

// Calls fill with first rising in steps of band_rows. Only the last call may ask for fewer rows: a
// height of 200 ends with 8 rows from row 192.
Bytes draw(const Picture& picture) {
    const std::size_t row_bytes = std::size_t{picture.width} * picture.channels;
    Bytes pixels(row_bytes * picture.height);
    for (std::uint32_t y = 0; y < picture.height; y += band_rows) {
        picture.fill(y, std::min(band_rows, picture.height - y), pixels.data() + y * row_bytes);
    }
    return pixels;
}

// Lets pixels that are already drawn serve as a one-channel picture. The bytes are not copied, so
// pixels must outlive the result and hold width * height of them.
Picture drawn_picture(const Bytes& pixels, std::uint32_t width, std::uint32_t height) {
    Picture p;
    p.width = width;
    p.height = height;
    p.fill = [&pixels, width](std::uint32_t first, std::uint32_t rows, std::uint8_t* out) {
        std::memcpy(out, &pixels[std::size_t{first} * width], std::size_t{rows} * width);
    };
    return p;
}

Picture map_picture(const DataSet& data) {
    Picture p;
    p.width = 16u * data.header.width;
    p.height = 16u * data.header.height;
    const std::uint32_t width = data.header.width;
    // The row count is ignored: this fill writes sixteen rows and takes first as a multiple of 16.
    // That holds when it is called in whole bands from row 0, since the height is a multiple of
    // 16.
    p.fill = [&data, width](std::uint32_t first, std::uint32_t, std::uint8_t* pixels) {
        const std::uint8_t* cells = &data.map[header_bytes + first / 16 * width];
        for (std::uint32_t y = 0; y < 16; ++y) {
            std::uint8_t* row = pixels + y * 16 * width;
            for (std::uint32_t x = 0; x < width; ++x) {
                std::memcpy(row + 16 * x, &data.linear[cells[x] * tile_bytes + 16 * y], 16);
            }
        }
    };
    return p;
}

Picture tiles_picture(const DataSet& data) {
    const auto count = static_cast<std::uint32_t>(data.tile_count);
    const std::uint32_t columns = std::min<std::uint32_t>(count, 16);
    Picture p;
    p.width = 16 * columns;
    // Rounds up to whole rows of tiles: 35 tiles need three rows, 48 pixels.
    p.height = 16 * ((count + 15) / 16);
    p.fill = [&data, count, columns](std::uint32_t first, std::uint32_t, std::uint8_t* pixels) {
        const std::uint32_t band = first / 16;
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
                // first is already 16 times the swatch row, so adding the swatch column gives the
                // palette entry: first = 32 and x = 40 give 34.
                pixels[y * 256 + x] = static_cast<std::uint8_t>(first + x / 16);
            }
        }
    };
    return p;
}

std::int64_t wrapped_width(const DataSet& data) {
    return 16 * std::int64_t{data.header.x_wrap};
}

std::int64_t wrapped_height(const DataSet& data) {
    return 16 * std::int64_t{data.header.y_wrap};
}

namespace {

// The % operator keeps the sign of v, so a negative remainder is moved up by m: -5 modulo 16 is
// 11. m must be positive.
std::int64_t modulo(std::int64_t v, std::int64_t m) {
    const std::int64_t r = v % m;
    return r < 0 ? r + m : r;
}

} // namespace

Position reduce(const DataSet& data, std::int64_t x, std::int64_t y) {
    return {modulo(x, wrapped_width(data)), modulo(y, wrapped_height(data))};
}

// The y offset counts map cells, so dividing it by the map width gives a row: 512 in a map 256
// wide is row 2, pixel 32. A pair other than 1 selects the second offsets.
Position offset_position(const DataSet& data, int pair) {
    const MapHeader& h = data.header;
    const std::int64_t column = pair == 1 ? h.off_x1 : h.off_x2;
    const std::int64_t row = (pair == 1 ? h.off_y1 : h.off_y2) / h.width;
    return reduce(data, 16 * column, 16 * row);
}

Picture frame_picture(const DataSet& data, const View& view) {
    Picture p;
    p.width = view.width;
    p.height = view.height;
    // view is copied into the function, so the caller's may go away; data is held by reference and
    // may not.
    p.fill = [&data, view](std::uint32_t first, std::uint32_t rows, std::uint8_t* pixels) {
        const std::int64_t mw = wrapped_width(data);
        const std::int64_t mh = wrapped_height(data);
        const std::size_t width = data.header.width;
        for (std::uint32_t v = first; v < first + rows; ++v) {
            const std::int64_t py = (view.at.y + v) % mh;
            const std::uint8_t* cells = &data.map[header_bytes + py / 16 * width];
            const std::uint8_t* tile_row = &data.linear[py % 16 * 16];
            std::uint8_t* out = pixels + std::size_t{v - first} * view.width;
            // Whole runs of one tile row at a time: a run ends at a tile's
            // right edge, the wrap or the view's edge.
            std::int64_t px = view.at.x % mw;
            for (std::uint32_t u = 0; u < view.width;) {
                const auto tx = static_cast<std::uint32_t>(px % 16);
                // From px = 37 the first run starts 5 pixels into its tile and copies 11, reaching
                // 48; the following runs are 16 long until the view or the wrap ends them.
                const std::uint32_t run = std::min(16 - tx, view.width - u);
                std::memcpy(out + u, tile_row + cells[px / 16] * tile_bytes + tx, run);
                u += run;
                px += run;
                // The wrapped width is a multiple of 16 and runs stop at tile edges, so px meets
                // it exactly and a test for equality is enough.
                if (px == mw) {
                    px = 0;
                }
            }
        }
    };
    return p;
}

namespace {

// Tile pixel (x, y) of tile t, at t * 256 + 16 y + x, as a renderer that
// reads records the way rules say sees it.
Bytes tiles_as_read(const DataSet& data, TileRead read) {
    Bytes out(data.tiles.size());
    for (std::size_t t = 0; t < data.tile_count; ++t) {
        const std::uint8_t* record = &data.tiles[t * tile_bytes];
        for (std::size_t y = 0; y < 16; ++y) {
            for (std::size_t x = 0; x < 16; ++x) {
                // The planar place of the pixel, which the cases below replace. For x = 5, y = 0
                // it is byte 65: plane 1, byte 1.
                std::size_t at = 64 * (x % 4) + 4 * y + x / 4;
                switch (read) {
                case TileRead::planar:
                    break;
                case TileRead::planes_as_rows:
                    at = 16 * y + x;
                    break;
                case TileRead::plane_order:
                    at = 64 * (3 - x % 4) + 4 * y + x / 4;
                    break;
                case TileRead::mirrored:
                    // Reads the pixel at 15 - x, so x = 0 takes byte 3 of plane 3 in its row.
                    at = 64 * ((15 - x) % 4) + 4 * y + (15 - x) / 4;
                    break;
                case TileRead::upside_down:
                    at = 64 * (x % 4) + 4 * (15 - y) + x / 4;
                    break;
                }
                out[t * tile_bytes + 16 * y + x] = record[at];
            }
        }
    }
    return out;
}

} // namespace

Bytes render_frame(const DataSet& data, const View& view, const Rules& rules) {
    // Default rules need none of the per-pixel choices below, so the frame is copied in runs.
    if (rules == Rules{}) {
        return draw(frame_picture(data, view));
    }
    const std::int64_t mw = wrapped_width(data);
    const std::int64_t mh = wrapped_height(data);
    const std::size_t width = data.header.width;
    const Bytes read = rules.tiles == TileRead::planar ? Bytes{} : tiles_as_read(data, rules.tiles);
    // Planar reading uses the data set's linear tiles without a copy; otherwise the reference is
    // bound to read, which lives until the function returns.
    const Bytes& tiles = rules.tiles == TileRead::planar ? data.linear : read;
    // The tile a cell value is drawn as; a number past the tile count wraps.
    std::uint8_t tile_of[256];
    const int count = static_cast<int>(data.tile_count);
    for (int n = 0; n < 256; ++n) {
        // The second addition and modulo bring a negative shift back into range: with 200 tiles,
        // cell 0 shifted by -1 becomes tile 199, and cell 199 shifted by 1 becomes tile 0.
        tile_of[n] = static_cast<std::uint8_t>(((n + rules.tile_shift) % count + count) % count);
    }
    // Map column of each view column; -1 past the wrap when it does not wrap.
    std::vector<std::int32_t> column(view.width);
    for (std::uint32_t u = 0; u < view.width; ++u) {
        // With one_plane, four neighbouring view columns repeat the first of them: u = 4 to 7 all
        // use 4.
        const std::int64_t px = view.at.x + (rules.one_plane ? u & ~3u : u);
        column[u] = !rules.wrap && px >= mw ? -1 : static_cast<std::int32_t>(px % mw);
    }
    Bytes pixels(std::size_t{view.width} * view.height);
    std::uint8_t* out = pixels.data();
    for (std::uint32_t v = 0; v < view.height; ++v) {
        const std::int64_t py = view.at.y + v;
        if (!rules.wrap && py >= mh) {
            out += view.width; // index 0 already
            continue;
        }
        const auto r = static_cast<std::size_t>(py % mh / 16);
        const std::uint8_t* tile_row = &tiles[static_cast<std::size_t>(py % mh % 16) * 16];
        for (std::uint32_t u = 0; u < view.width; ++u, ++out) {
            // Past the edge the pixel keeps the 0 it was created with; the loop header still
            // advances out.
            if (column[u] < 0) {
                continue;
            }
            const auto c = static_cast<std::size_t>(column[u] >> 4);
            std::size_t at = 0;
            switch (rules.cells) {
            case CellRead::after_header:
                at = header_bytes + r * width + c;
                break;
            case CellRead::from_file_start:
                at = r * width + c;
                break;
            case CellRead::stride_255:
                at = header_bytes + 255 * r + c;
                break;
            case CellRead::transposed:
                at = header_bytes + c * width + r;
                break;
            }
            // The altered cell rules can point past the end of the map, where the cell is taken as
            // 0.
            const std::uint8_t n = at < data.map.size() ? data.map[at] : 0;
            *out = tile_row[tile_of[n] * tile_bytes + static_cast<std::size_t>(column[u] & 15)];
        }
    }
    return pixels;
}

// Shows the frame as its four planes stacked from top to bottom, plane p holding the pixels whose
// x is p modulo 4. A 320 x 200 frame becomes 80 x 800. The frame is held by reference and must
// outlive the result.
Picture planar_picture(const Picture& frame) {
    Picture p;
    p.width = frame.width / 4;
    p.height = 4 * frame.height;
    // One band of the frame, kept while the plane's rows pass through it.
    struct Band {
        // -1 equals no row number, so the first request fills the buffer.
        std::int64_t first = -1;
        Bytes pixels;
    };
    // Shared because std::function needs a copyable callable; copies of the picture therefore use
    // one cached band, and their fills must not run at the same time.
    auto band = std::make_shared<Band>();
    band->pixels.resize(std::size_t{band_rows} * frame.width);
    p.fill = [&frame, band](std::uint32_t first, std::uint32_t rows, std::uint8_t* pixels) {
        const std::uint32_t quarter = frame.width / 4;
        for (std::uint32_t k = first; k < first + rows; ++k) {
            // With a frame height of 200, row 410 is row 10 of plane 2.
            const std::uint32_t plane = k / frame.height;
            const std::uint32_t v = k % frame.height;
            const std::uint32_t band_first = v - v % band_rows;
            // One request can cross from one plane to the next, so the band is checked for each
            // row. With 200 frame rows, a request for rows 192 to 207 uses band 192 and then band
            // 0.
            if (band->first != band_first) {
                frame.fill(band_first, std::min(band_rows, frame.height - band_first),
                           band->pixels.data());
                band->first = band_first;
            }
            const std::uint8_t* row = &band->pixels[std::size_t{v - band_first} * frame.width];
            std::uint8_t* out = pixels + std::size_t{k - first} * quarter;
            for (std::uint32_t i = 0; i < quarter; ++i) {
                out[i] = row[4 * i + plane];
            }
        }
    };
    return p;
}

} // namespace bakeview
