// What gridbake says about itself instead of writing the map.
#include "mapfile.hpp"

#include <cstring>

namespace {

const char help_text[] =
    "Usage: gridbake [WIDTH [HEIGHT]]\n"
    "Writes the map Diagonal.MAP into the current directory, replacing the one\n"
    "there: WIDTH x HEIGHT tile numbers in diagonal stripes after a 32-byte\n"
    "header (default 255 x 255, each side 1 to 255; one side makes it square).\n"
    "See gridbake(1).\n"
    "  -h, --help  show this help and exit (only as the first argument)\n"
    "  --version   show the version and exit (only as the first argument)\n";

// DIAGONAL_VERSION must expand to a string literal, because the pieces are joined at compile time.
const char version_text[] = "gridbake (Diagonal) " DIAGONAL_VERSION "\n";

} // namespace

// The returned texts are static arrays, so the caller never frees them. A near miss such as
// "--helpme" gives nullptr and is then read as a width, which comes out as 0 and is refused.
const char* info_text(int argc, char** argv) {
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

bool print_info(const char* text) {
    // The flush makes buffered text reach its destination now, so a full disk shows up here.
    return std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
}
