// huebake: writes the palette Diagonal.PAL, 256 entries of 6-bit red, green, blue.
#include "palette.hpp"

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
    static char fn[100];
    std::snprintf(fn, sizeof fn, "%s.PAL", "Diagonal");

    std::FILE* fp = open_owned(fn);
    if (fp == nullptr) {
        say("Couldn't open %s for write.\n", fn);
        return 1;
    }
    bool whole = write_palette(fp);
    whole = (std::fclose(fp) == 0) && whole;
    if (!whole) {
        // A palette is 768 bytes or it is not one: remove what was written.
        remove_owned();
        say("Couldn't write %s.\n", fn);
        return 1;
    }
    disown();
    say("All done!    \n");
    return 0;
}
