// tilebake: writes the tile set DIAGONAL.TIL, one 256-byte planar record a tile.
#include "tiles.hpp"

int main(int argc, char** argv) {
    if (!reopen_standard_descriptors()) {
        return 1;
    }
    guard_signals();
    // Asked about the program, not for its file: nothing is opened, so the
    // file already there stays as it is.
    if (const char* text = info_text(argc, argv)) {
        return print_info(text) ? 0 : 1;
    }
    // The name is fixed: the tile set keeps its 8.3 name whatever is asked.
    static char fn[100] = "DIAGONAL.TIL";
    std::int16_t n = max_tiles;

    std::FILE* fp = open_owned(fn);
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
        remove_owned();
        say("Couldn't write %s.\n", fn);
        return 1;
    }
    disown();
    say("All done!     \n");
    return 0;
}
