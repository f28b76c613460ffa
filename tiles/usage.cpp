// What tilebake says about itself instead of writing the tile set.
#include "tiles.hpp"

#include <cstring>

namespace {

const char help_text[] =
    "Usage: tilebake [COUNT]\n"
    "Writes the tile set DIAGONAL.TIL into the current directory, replacing the\n"
    "one there: COUNT tiles of 16 x 16 pixels in four-plane order (default 256,\n"
    "at most 256). See tilebake(1).\n"
    "  -h, --help  show this help and exit (only as the first argument)\n"
    "  --version   show the version and exit (only as the first argument)\n";

// DIAGONAL_VERSION is joined to its neighbours as the text is compiled, so it has to be a string
// literal.
const char version_text[] = "tilebake (Diagonal) " DIAGONAL_VERSION "\n";

} // namespace

const char* info_text(int argc, char** argv) {
    // Without an argument argv[1] is null, which strcmp must not be given.
    if (argc < 2) {
        return nullptr;
    }
    if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
        return help_text;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        return version_text;
    }
    return nullptr;
}

// fputs may only fill the buffer, so a full disk or a closed pipe can first show up in fflush;
// main turns false into exit status 1.
bool print_info(const char* text) {
    return std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
}
