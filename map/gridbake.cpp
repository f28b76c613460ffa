// gridbake: writes the map Diagonal.MAP, a header and width x height tile numbers.
#include "mapfile.hpp"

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
    std::int16_t width = max_side;
    std::int16_t height = max_side;

    if (argc > 1) {
        width = side_length(argv[1]);
        say("Width = %d\n", width);
        height = width;
    }
    if (argc > 2) {
        height = side_length(argv[2]);
        say("Height = %d\n", height);
    }
    // Refused before the open, so an existing map is never truncated for it;
    // a side below 1 has no stripes and would divide by zero.
    if (width < 1) {
        say("Width must be at least 1.\n");
        return 1;
    }
    if (height < 1) {
        say("Height must be at least 1.\n");
        return 1;
    }

    std::snprintf(fn, sizeof fn, "%s.MAP", "Diagonal");
    std::FILE* fp = open_owned(fn);
    if (fp == nullptr) {
        say("Couldn't open %s for write.\n", fn);
        return 1;
    }
    bool whole = write_map(fp, make_header("Diagonal", width, height));
    whole = (std::fclose(fp) == 0) && whole;
    if (!whole) {
        // Readers take the grid's size from the header: a short cell area
        // must not be left for them.
        remove_owned();
        say("Couldn't write %s.\n", fn);
        return 1;
    }
    disown();
    say("All done!    \n");
    return 0;
}
