#include "tiles.hpp"

// A face: outline in role 1 at its upper left and role 2 at its lower right,
// with L-shaped corner marks, so that a tile's orientation and its neighbours'
// colours can be read at a glance.
const BITMAP pattern = {
    {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    {1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0},
    {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0},
    {0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 2, 0, 0, 0},
    {0, 0, 1, 0, 0, 1, 2, 0, 1, 2, 0, 0, 2, 0, 0, 0},
    {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0},
    {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0},
    {0, 1, 0, 0, 1, 2, 0, 0, 0, 1, 2, 0, 0, 2, 0, 0},
    {0, 0, 1, 0, 1, 2, 1, 1, 1, 1, 2, 0, 2, 0, 0, 0},
    {0, 0, 1, 0, 0, 2, 2, 2, 2, 2, 0, 0, 2, 0, 0, 2},
    {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2},
    {0, 0, 0, 0, 2, 2, 0, 0, 0, 2, 2, 0, 0, 0, 0, 2},
    {0, 0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 2, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2},
};

// l, m, h: the role 1, 0 and 2 colours (lower neighbour, tile's own number, upper neighbour).
void copy_pattern(ROW* b, const ROW* patt, BYTE l, BYTE m, BYTE h) {
    // A select rather than a switch, so the compiler paints a whole row at once.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const BYTE role = patt[y][x];
            const BYTE old = b[y][x];
            b[y][x] = role == 0 ? m : role == 1 ? l : role == 2 ? h : old;
        }
    }
}
