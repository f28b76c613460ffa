// bakeview: checks a Diagonal data set and draws it as indexed-colour PNGs.
#include "dataset.hpp"
#include "pictures.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace bakeview;

namespace {

const char usage_line[] = "Usage: bakeview [-h] [DIR]\n";
const char help_text[] =
    "Checks the Diagonal data set in DIR (default: the current directory):\n"
    "DIAGONAL.TIL, Diagonal.MAP and Diagonal.PAL, each on its own and against\n"
    "one another. Then draws it into the current directory as Diagonal-map.png,\n"
    "Diagonal-tiles.png and Diagonal-palette.png, indexed-colour PNGs whose\n"
    "pixels are the data set's palette indices.\n"
    "\n"
    "  -h, --help  show this help and exit\n"
    "\n"
    "Exit status: 0 when every check holds and every picture is written;\n"
    "1 when a file is missing, unreadable or fails a check, or a picture\n"
    "cannot be written; 2 for a usage error.\n";

// The data-set directory from the command line, or nullptr after printing a
// usage error (status 2) or the help (status 0).
const char* parse_args(int argc, char** argv, int& status) {
    const char* dir = ".";
    bool have_dir = false;
    bool options_done = false;
    for (int k = 1; k < argc; ++k) {
        const char* arg = argv[k];
        if (!options_done && arg[0] == '-' && arg[1] != '\0') {
            if (std::strcmp(arg, "--") == 0) {
                options_done = true;
                continue;
            }
            if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
                std::printf("%s%s", usage_line, help_text);
                status = 0;
                return nullptr;
            }
            std::fprintf(stderr, "bakeview: unknown option '%s'\n%s", arg, usage_line);
            status = 2;
            return nullptr;
        }
        if (have_dir) {
            std::fprintf(stderr, "bakeview: unexpected operand '%s'; only one DIR is taken\n%s",
                         arg, usage_line);
            status = 2;
            return nullptr;
        }
        dir = arg;
        have_dir = true;
    }
    return dir;
}

std::string in_dir(const std::string& dir, const char* name) {
    if (dir == ".") {
        return name;
    }
    return dir + (dir.back() == '/' ? "" : "/") + name;
}

void report(const Labels& labels, const Bytes& tiles, const Bytes& map) {
    std::printf("%s: %zu tiles\n", labels.tiles.c_str(), tiles.size() / tile_bytes);
    const MapHeader h = decode_header(map);
    const unsigned width = h.width;
    std::printf("%s: \"%s\", %u x %u cells (extent %u), offsets (%u, %u) and (%u, %u), "
                "wrap %u x %u, magic %u\n",
                labels.map.c_str(), map_name(h).c_str(), width, unsigned{h.height},
                unsigned{h.extent}, unsigned{h.off_x1}, h.off_y1 / width, unsigned{h.off_x2},
                h.off_y2 / width, unsigned{h.x_wrap}, unsigned{h.y_wrap}, unsigned{h.magic});
    std::printf("%s: 256 colours, 6-bit components (0 to 63)\n", labels.palette.c_str());
}

} // namespace

int main(int argc, char** argv) {
    int status = 0;
    const char* dir = parse_args(argc, argv, status);
    if (dir == nullptr) {
        return status;
    }

    const Labels labels{in_dir(dir, tiles_file), in_dir(dir, map_file), in_dir(dir, palette_file)};
    Bytes tiles, map, palette;
    std::vector<std::string> faults;
    std::string error;
    const auto read = [&](const std::string& path, std::size_t limit, Bytes& out) {
        const bool ok = read_file(path, limit, out, error);
        if (!ok) {
            faults.push_back(error);
        }
        return ok;
    };
    const bool have_tiles = read(labels.tiles, max_tiles * tile_bytes, tiles);
    const bool have_map = read(labels.map, max_map_bytes, map);
    const bool have_palette = read(labels.palette, palette_bytes, palette);
    const auto check_faults =
        check_dataset(have_tiles ? &tiles : nullptr, have_map ? &map : nullptr,
                      have_palette ? &palette : nullptr, labels);
    faults.insert(faults.end(), check_faults.begin(), check_faults.end());
    if (!faults.empty()) {
        for (const std::string& f : faults) {
            std::fprintf(stderr, "bakeview: %s\n", f.c_str());
        }
        std::fprintf(stderr, "bakeview: the data set fails its checks; no picture was drawn\n");
        return 1;
    }
    report(labels, tiles, map);
    std::fflush(stdout);

    const Bytes linear = linear_tiles(tiles);
    const struct {
        const char* name;
        Picture picture;
    } pictures[] = {
        {"Diagonal-map.png", map_picture(map, linear)},
        {"Diagonal-tiles.png", tiles_picture(linear)},
        {"Diagonal-palette.png", palette_picture()},
    };
    for (const auto& p : pictures) {
        if (!write_png(p.name, p.picture, palette, error)) {
            std::fprintf(stderr, "bakeview: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s: %u x %u pixels\n", p.name, p.picture.width, p.picture.height);
        std::fflush(stdout);
    }
    return 0;
}
