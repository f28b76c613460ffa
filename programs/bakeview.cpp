// bakeview: checks a Diagonal data set and draws it as indexed-colour PNGs.
#include "build_info.hpp"
#include "cli.hpp"
#include "dataset/dataset.hpp"
#include "frame/render.hpp"
#include "system/commit.hpp"
#include "system/process.hpp"
#include "write/png.hpp"
#include "write/tiled.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace diagonal;

namespace {

// The braces follow the field order of CommandLine; help_text and usage_line read the result. The
// option rows carry neither flag nor take, so parse_command_line answers them through act and
// bakeview accepts no option with a value. The closing 14 is the column where option help starts:
// "  -h, --help" is 12 characters long, which leaves two spaces after it. The line breaks written
// into the exit status text survive filling.
const CommandLine command{
    "bakeview",
    "[DIR]",
    {std::string("Checks the Diagonal data set in DIR (default: the current directory): ") +
     tiles_file + ", " + map_file + " and " + palette_file +
     ", each on its own and against one another. Then draws it into the current directory as " +
     map_picture_name + ", " + tiles_picture_name + " and " + palette_picture_name +
     ", indexed-colour PNGs whose pixels are the data set's palette indices, and " + tmx_name +
     " and " + tsx_name +
     ", the map and its tileset for the Tiled map editor. The new files replace the old ones "
     "only when every one of them is whole."},
    {help_row("[-h]"), version_row("[--version]")},
    {"Exit status: 0 when every check holds and every file is written;\n"
     "1 when a file is missing, unreadable or fails a check, an output\n"
     "cannot be written or standard output fails; 2 for a usage error."},
    14,
};

// Keep this in step with the pictures and documents that run commits. parse_args hands the list to
// refuse_inputs_as_outputs, and a name missing here would be written without having been compared
// with the inputs.
const char* const output_names[] = {map_picture_name, tiles_picture_name, palette_picture_name,
                                    tmx_name, tsx_name};

// The run ends with the status given; none: it goes on with dir.
std::optional<int> parse_args(int argc, char** argv, std::string& dir) {
    Options options;
    // A status here means that help or version was printed or that a usage error was reported;
    // either way dir stays unset and run must stop.
    if (const auto status = parse_command_line(command, argc, argv, options)) {
        return status;
    }
    if (options.operands.size() > 1) {
        return usage_error(command, "unexpected operand '" + options.operands[1] +
                                        "'; only one DIR is taken");
    }
    // An empty operand, such as a quoted shell variable with no value, is refused rather than
    // taken for the current directory, which is what leaving DIR out means.
    if (!options.operands.empty() && options.operands[0].empty()) {
        return usage_error(command, "DIR must not be empty");
    }
    // The directory has to be settled before the next call, which builds the input paths from it.
    dir = options.operands.empty() ? "." : options.operands[0];
    return refuse_inputs_as_outputs(
        command, dir, std::vector<std::string>(std::begin(output_names), std::end(output_names)));
}

// Call this on loaded data only: the row offsets are divided by the width, so a width of zero
// would be undefined. off_y1 and off_y2 are divided to print them as rows; with a width of 128, a
// stored 640 prints as 5. The unsigned{} braces give printf the exact type that %u expects.
void report(const DataSet& data) {
    const std::size_t count = data.tile_count;
    std::printf("%s: %zu %s\n", data.labels.tiles.c_str(), count, count == 1 ? "tile" : "tiles");
    const MapHeader& h = data.header;
    const unsigned width = h.width;
    std::printf("%s: \"%s\", %u x %u cells (extent %u), offsets (%u, %u) and (%u, %u), "
                "wrap %u x %u, magic %u\n",
                data.labels.map.c_str(), printable_name(h).c_str(), width, unsigned{h.height},
                unsigned{h.extent}, unsigned{h.off_x1}, h.off_y1 / width, unsigned{h.off_x2},
                h.off_y2 / width, unsigned{h.x_wrap}, unsigned{h.y_wrap}, unsigned{h.magic});
    std::printf("%s: 256 colours, 6-bit components (0 to 63)\n", data.labels.palette.c_str());
}

} // namespace

namespace {

int run(int argc, char** argv) {
    std::string dir;
    if (const auto status = parse_args(argc, argv, dir)) {
        return *status;
    }

    DataSet data;
    if (!load_or_report("bakeview", dir, "no picture was drawn", data)) {
        return 1;
    }
    // The summary goes out before the drawing starts, so it stands ahead of the lines for the
    // files.
    report(data);
    flush_stdout();

    const Colours colours = scaled_palette(data.palette);
    // The writers below keep references into this array, into documents and to colours, so all
    // three must stay alive and unmoved until commit_outputs returns.
    const struct {
        const char* name;
        Picture picture;
    } pictures[] = {
        {map_picture_name, map_picture(data)},
        {tiles_picture_name, tiles_picture(data)},
        {palette_picture_name, palette_picture()},
    };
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
    // The pictures and then the documents, each with its console line.
    std::vector<Output> outputs;
    // lines[k] belongs to outputs[k]. Both are pushed in the same loop pass, and whole relies on
    // the shared index.
    std::vector<std::string> lines;
    for (const auto& p : pictures) {
        // p is itself a reference, so the capture reaches the array element and stays good after
        // the loop pass ends.
        outputs.push_back({p.name, [&p, &colours](std::FILE* fp, std::string& why) {
                               return write_png(fp, p.picture, &colours, why);
                           }});
        lines.push_back(std::to_string(p.picture.width) + " x " + std::to_string(p.picture.height) +
                        " pixels");
    }
    for (const auto& d : documents) {
        // A short count from fwrite makes this output fail; the reason string is left untouched.
        outputs.push_back({d.name, [&d](std::FILE* fp, std::string&) {
                               return std::fwrite(d.text.data(), 1, d.text.size(), fp) ==
                                      d.text.size();
                           }});
        lines.push_back(d.line);
    }
    // Each file's line as soon as it is whole, so that a long run shows its
    // progress; the set replaces the old one only when all are whole.
    const auto whole = [&](std::size_t k) {
        std::printf("%s: %s\n", outputs[k].name.c_str(), lines[k].c_str());
        flush_stdout();
    };
    std::string error;
    if (!commit_outputs(outputs, error, whole)) {
        std::fprintf(stderr, "bakeview: %s\n", error.c_str());
        return 1;
    }
    // Standard output is checked last, so a lost console line still gives status 1 although the
    // new files are already in place.
    if (!stdout_ok(error)) {
        std::fprintf(stderr, "bakeview: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    start_program();
    return guarded_main("bakeview", run, argc, argv);
}
