// tilebake: writes the tile set DIAGONAL.TIL, one 256-byte planar record a tile.
#include "tiles.hpp"

#include <csignal>

int main(int argc, char** argv) {
    // Progress may go to a pipe whose reader quits early; that must not kill
    // the run halfway and leave a cut-short file behind.
    std::signal(SIGPIPE, SIG_IGN);
    // The name is fixed: the tile set keeps its 8.3 name whatever is asked.
    static char fn[100] = "DIAGONAL.TIL";
    std::int16_t n = max_tiles;

    std::FILE* fp = std::fopen(fn, "wb");
    if (fp == nullptr) {
        say("Couldn't open %s for write.\n", fn);
        return 1;
    }
    if (argc > 1) {
        n = tile_count(argv[1]);
        say("Width = %d\n", n);
    }

    bool whole = write_tiles(fp, n);
    whole = (std::fclose(fp) == 0) && whole;
    if (!whole) {
        // A reader takes the tile count from the size, so a short file would
        // pass for a smaller tile set: leave none behind.
        std::remove(fn);
        say("Couldn't write %s.\n", fn);
        return 1;
    }
    say("All done!     \n");
    return 0;
}
