#include "tiles.hpp"

// Unchained VGA 256-colour memory: a pixel's plane is its column mod 4, so each
// 64-byte plane holds every fourth pixel of all 16 rows, top to bottom.
void transform(const ROW* b, ROW* c) {
    BYTE* pb = &c[0][0];
    for (int p = 0; p < 4; ++p) {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; x += 4) {
                *pb++ = b[y][x + p];
            }
        }
    }
}
