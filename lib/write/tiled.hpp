// The data set as a Tiled map: a TMX document for the map and a TSX document
// for the tile sheet picture, both plain text for a fixed shape.
#pragma once

#include "dataset/dataset.hpp"

#include <cstddef>
#include <string>

namespace diagonal {

// An orthogonal map of the map's width and height using Diagonal.tsx, the
// cells as CSV (Tiled's gid is cell + 1), and the header fields Tiled has no
// place for as map properties: name, off_x1, off_y1, off_x2, off_y2 (the rows
// as row numbers, not byte offsets), x_wrap and y_wrap. The name is
// printable_name's text, so any name byte survives XML and reads back
// exactly. map must pass check_map.
std::string tmx_document(const Bytes& map);

// The tileset of tile_count (1 to 256) 16 x 16 tiles cut from
// Diagonal-tiles.png, up to 16 a row, spacing and margin 0.
std::string tsx_document(std::size_t tile_count);

} // namespace diagonal
