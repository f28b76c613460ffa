// bakeview: checks a Diagonal data set and draws it as indexed-colour PNGs.
#include "build_info.hpp"
#include "cli.hpp"
#include "dataset.hpp"
#include "output.hpp"
#include "render.hpp"
#include "tiled.hpp"

#include <cstdio>
#include <string>
#include <vector>

using namespace bakeview;

namespace {

// A usage error prints this line after its message; the help prints it ahead of the longer text.
const char usage_line[] = "Usage: bakeview [-h] [--version] [DIR]\n";
const char help_text[] =
    "Checks the Diagonal data set in DIR (default: the current directory):\n"
    "DIAGONAL.TIL, Diagonal.MAP and Diagonal.PAL, each on its own and against\n"
    "one another. Then draws it into the current directory as Diagonal-map.png,\n"
    "Diagonal-tiles.png and Diagonal-palette.png, indexed-colour PNGs whose\n"
    "pixels are the data set's palette indices, and Diagonal.tmx and\n"
    "Diagonal.tsx, the map and its tileset for the Tiled map editor. The new\n"
    "files replace the old ones only when every one of them is whole.\n"
    "\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 when every check holds and every file is written;\n"
    "1 when a file is missing, unreadable or fails a check, an output\n"
    "cannot be written or standard output fails; 2 for a usage error.\n";

// The data-set directory, or nullptr after the help, the version or a usage
// error, with status set.
const char* parse_args(int argc, char** argv, int& status) {
    Options options;
    std::string error;
    // The empty string means that no options beyond the help and the version are taken. Both of
    // those leave status at the 0 main gave it, while every error below sets 2.
    switch (parse_options(argc, argv, "", options, error)) {
    case Parsed::help:
        std::printf("%s%s", usage_line, help_text);
        return nullptr;
    case Parsed::version:
        std::printf("%s", version_text("bakeview").c_str());
        return nullptr;
    case Parsed::usage_error:
        std::fprintf(stderr, "bakeview: %s\n%s", error.c_str(), usage_line);
        status = 2;
        return nullptr;
    case Parsed::run:
        break;
    }
    if (options.operands.size() > 1) {
        std::fprintf(stderr, "bakeview: unexpected operand '%s'; only one DIR is taken\n%s",
                     options.operands[1].c_str(), usage_line);
        status = 2;
        return nullptr;
    }
    // An empty DIR is not the same as none. None means the current directory, while an empty one,
    // as an unset variable in a script would give, is refused.
    if (!options.operands.empty() && options.operands[0].empty()) {
        std::fprintf(stderr, "bakeview: DIR must not be empty\n%s", usage_line);
        status = 2;
        return nullptr;
    }
    // Static because the function returns a pointer into this string, which must still be valid in
    // main. Another call would overwrite it.
    static std::string dir;
    dir = options.operands.empty() ? "." : options.operands[0];
    // The outputs go to the current directory, which by default is also where the data set is read
    // from. Each of the five names is therefore held against all three inputs before anything is
    // loaded or written.
    for (const char* name :
         {map_picture_name, tiles_picture_name, palette_picture_name, tmx_name, tsx_name}) {
        const std::string input = input_it_is(
            name, {in_dir(dir, tiles_file), in_dir(dir, map_file), in_dir(dir, palette_file)});
        if (!input.empty()) {
            std::fprintf(stderr, "bakeview: the output '%s' is the input '%s'\n%s", name,
                         input.c_str(), usage_line);
            status = 2;
            return nullptr;
        }
    }
    return dir.c_str();
}

// Relies on a loaded data set: a width of 0 would make the divisions below divide by zero.
void report(const DataSet& data) {
    const std::size_t count = data.tile_count;
    std::printf("%s: %zu %s\n", data.labels.tiles.c_str(), count, count == 1 ? "tile" : "tiles");
    const MapHeader& h = data.header;
    const unsigned width = h.width;
    // The vertical offsets are stored as row times width, so dividing by the width gives back the
    // row: with a width of 100, a stored 500 prints as 5. The horizontal offsets are printed as
    // they are.
    std::printf("%s: \"%s\", %u x %u cells (extent %u), offsets (%u, %u) and (%u, %u), "
                "wrap %u x %u, magic %u\n",
                data.labels.map.c_str(), printable_name(h).c_str(), width, unsigned{h.height},
                unsigned{h.extent}, unsigned{h.off_x1}, h.off_y1 / width, unsigned{h.off_x2},
                h.off_y2 / width, unsigned{h.x_wrap}, unsigned{h.y_wrap}, unsigned{h.magic});
    std::printf("%s: 256 colours, 6-bit components (0 to 63)\n", data.labels.palette.c_str());
}

} // namespace

int main(int argc, char** argv) {
    start_program();
    int status = 0;
    const char* dir = parse_args(argc, argv, status);
    if (dir == nullptr) {
        return status;
    }

    DataSet data;
    if (!load_or_report("bakeview", dir, "no picture was drawn", data)) {
        return 1;
    }
    // Printed and flushed before the drawing starts, so the facts about the data set are seen even
    // if a later step fails.
    report(data);
    flush_stdout();

    const Colours colours = scaled_palette(data.palette);
    // All pictures are drawn here, before any file is opened. The array owns them, and the writers
    // below only refer to them, so it must live until the commit is done.
    const struct {
        const char* name;
        Picture picture;
    } pictures[] = {
        {map_picture_name, map_picture(data)},
        {tiles_picture_name, tiles_picture(data)},
        {palette_picture_name, palette_picture()},
    };
    // The documents are likewise complete texts before the writing starts; line is what the
    // console shows for each once it is whole.
    const struct {
        const char* name;
        std::string text;
        std::string line;
    } documents[] = {
        {tmx_name, tmx_document(data.map),
         "Tiled map of " + std::to_string(data.header.width) + " x " +
             std::to_string(data.header.height) + " cells"},
        {tsx_name, tsx_document(data.tile_count),
         "Tiled tileset of the " + std::string(tiles_picture_name) + " tiles"},
    };
    // The two lists run in step: lines[k] describes outputs[k]. Whoever adds an output must add
    // its line as well, or the progress messages shift.
    std::vector<Output> outputs;
    std::vector<std::string> lines;
    for (const auto& p : pictures) {
        // p is a reference to an element of the array, so the captured reference stays good after
        // the loop has ended. A loop over copies would leave it dangling.
        outputs.push_back({p.name, [&p, &colours](std::FILE* fp, std::string& why) {
                               return write_png(fp, p.picture, &colours, why);
                           }});
        lines.push_back(std::to_string(p.picture.width) + " x " + std::to_string(p.picture.height) +
                        " pixels");
    }
    for (const auto& d : documents) {
        // A short write counts as failure. The text is written byte for byte, and the second
        // parameter has no name because this writer sets no reason of its own.
        outputs.push_back({d.name, [&d](std::FILE* fp, std::string&) {
                               return std::fwrite(d.text.data(), 1, d.text.size(), fp) ==
                                      d.text.size();
                           }});
        lines.push_back(d.line);
    }
    // Each file's line as soon as it is whole, so that a long run shows its
    // progress; the set replaces the old one only when all are whole.
    const auto whole = [&](const Output& o) {
        // Finds the index from the element's address. This works only while the callback is handed
        // elements of outputs itself, not copies, and the vector does not grow in the meantime.
        const std::size_t k = static_cast<std::size_t>(&o - outputs.data());
        std::printf("%s: %s\n", o.name.c_str(), lines[k].c_str());
        flush_stdout();
    };
    std::string error;
    // On failure error tells why, and the status is 1 as for a data set that does not load.
    if (!commit_outputs(outputs, error, whole)) {
        std::fprintf(stderr, "bakeview: %s\n", error.c_str());
        return 1;
    }
    // Catches progress lines that were lost, for example on a full disk; the files are already in
    // place by then, but the status still becomes 1.
    if (!stdout_ok(error)) {
        std::fprintf(stderr, "bakeview: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
