// What huebake says about itself instead of writing the palette.
#include "palette.hpp"

#include <cstring>

namespace {

const char help_text[] =
    "Usage: huebake\n"
    "Writes the palette Diagonal.PAL into the current directory, replacing the\n"
    "one there: 256 colours of three 6-bit components. See huebake(1).\n"
    "  -h, --help  show this help and exit (only as the first argument)\n"
    "  --version   show the version and exit (only as the first argument)\n";

const char version_text[] = "huebake (Diagonal) " DIAGONAL_VERSION "\n";

} // namespace

// Only the first argument is looked at; any other word gives nullptr, and the palette is written
// as if no argument had been given.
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

// The flush runs only if fputs succeeded, and it reports failures that buffering would hide until
// exit; main turns false into exit status 1.
bool print_info(const char* text) {
    return std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
}
