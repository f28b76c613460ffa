// huebake: writes the palette Diagonal.PAL, 256 entries of 6-bit red, green, blue.
#include "palette.hpp"

#include <csignal>

int main() {
    // Progress may go to a pipe whose reader quits early; that must not kill
    // the run halfway and leave a cut-short file behind.
    std::signal(SIGPIPE, SIG_IGN);
    static char fn[100];
    std::snprintf(fn, sizeof fn, "%s.PAL", "Diagonal");

    std::FILE* fp = std::fopen(fn, "wb");
    if (fp == nullptr) {
        say("Couldn't open %s for write.\n", fn);
        return 1;
    }
    bool whole = write_palette(fp);
    whole = (std::fclose(fp) == 0) && whole;
    if (!whole) {
        // A palette is 768 bytes or it is not one: remove what was written.
        std::remove(fn);
        say("Couldn't write %s.\n", fn);
        return 1;
    }
    say("All done!    \n");
    return 0;
}
