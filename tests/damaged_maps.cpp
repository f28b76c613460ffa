/*
 * Parses a line-based table of cases into a Table, then carries out one case's edits on files in a
 * directory. read_table classifies each line by its first word and splits edit lines into words,
 * without checking verbs or arguments. That checking falls to apply, which runs the edits in table
 * order and stops at the first failure, leaving earlier edits in place. Both report trouble as
 * text, an empty string meaning success.
 */
#include "damaged_maps.hpp"

#include "run_program.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace damaged_maps {

namespace {

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) {
        out.push_back(w);
    }
    return out;
}

// The end pointer must reach the terminator, so "12x" fails; empty text needs its own test because
// strtoul stops on the terminator there too.
bool number(const std::string& text, int base, unsigned long& value) {
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, base);
    return !text.empty() && *end == '\0';
}

// The bytes of HEX words, or false when one is not a byte.
bool hex_bytes(const std::vector<std::string>& hex, std::size_t from, std::string& out) {
    for (std::size_t k = from; k < hex.size(); ++k) {
        unsigned long v = 0;
        if (hex[k].size() != 2 || !number(hex[k], 16, v)) {
            return false;
        }
        out += static_cast<char>(v);
    }
    return true;
}

} // namespace

Table read_table(const fs::path& file) {
    Table table;
    std::ifstream in(file);
    if (!in) {
        table.error = file.string() + ": cannot open";
        return table;
    }
    std::string line;
    int line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Without a space, find gives npos: the key is then the whole line and the rest is empty.
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        const auto bad = [&](const std::string& why) {
            table.error = file.string() + ":" + std::to_string(line_number) + ": " + why;
        };
        if (key == "dataset") {
            const auto w = words(rest);
            if (w.size() != 3) {
                bad("dataset takes TILES WIDTH HEIGHT");
                break;
            }
            table.tiles = w[0];
            table.width = w[1];
            table.height = w[2];
        } else if (key == "case") {
            // Later lines attach to the newest case, so the emptiness test below must come before
            // the branches that use back().
            table.cases.push_back({rest, {}, {}});
        } else if (table.cases.empty()) {
            bad("'" + key + "' before the first case");
            break;
        } else if (key == "bakeview") {
            table.cases.back().bakeview.push_back(rest);
        } else if (key == "tiled" || key == "dos") {
            // The other readers' messages.
        } else {
            // The verb goes in front: "patch Diagonal.MAP 12 05" becomes four words, with the file
            // at 1 and the arguments from 2.
            auto edit = words(rest);
            edit.insert(edit.begin(), key);
            table.cases.back().edits.push_back(edit);
        }
    }
    // An earlier error is kept, since a bad line may have stopped the loop before the dataset
    // line.
    if (table.error.empty() && table.tiles.empty()) {
        table.error = file.string() + ": no dataset line";
    }
    return table;
}

std::string apply(const Case& c, const fs::path& dir) {
    for (const auto& e : c.edits) {
        if (e.size() < 2) {
            return "an edit without its file";
        }
        const std::string& verb = e[0];
        const fs::path file = dir / e[1];
        std::error_code ec;
        unsigned long value = 0;
        std::string bytes;
        if (verb == "remove" && e.size() == 2) {
            // Removing a file that does not exist leaves ec clear, so it counts as done.
            fs::remove(file, ec);
        } else if (verb == "directory" && e.size() == 2) {
            fs::remove(file, ec);
            fs::create_directory(file, ec);
        } else if (verb == "fifo" && e.size() == 2) {
            // mkfifo fails on a name already taken, so the old entry goes first.
            fs::remove(file, ec);
            if (::mkfifo(file.c_str(), 0644) != 0) {
                return "mkfifo " + file.string() + " failed";
            }
        } else if (verb == "link" && e.size() == 3) {
            fs::remove(file, ec);
            fs::create_symlink(e[2], file, ec);
        } else if (verb == "size" && e.size() == 3 && number(e[2], 10, value)) {
            fs::resize_file(file, value, ec);
        } else if (verb == "patch" && e.size() > 3 && number(e[2], 10, value) &&
                   hex_bytes(e, 3, bytes)) {
            std::string data = testing_support::read_bytes(file);
            // A patch overwrites and never lengthens: in a 32-byte file two bytes fit at offset
            // 30, but at 31 they would end at 33.
            if (value + bytes.size() > data.size()) {
                return "patch past the end of " + e[1];
            }
            data.replace(value, bytes.size(), bytes);
            testing_support::write_bytes(file, data);
        } else if (verb == "append" && e.size() > 2 && hex_bytes(e, 2, bytes)) {
            testing_support::write_bytes(file, testing_support::read_bytes(file) + bytes);
        } else {
            return "unknown edit '" + verb + "' or its arguments";
        }
        if (ec) {
            return verb + " " + e[1] + ": " + ec.message();
        }
    }
    return "";
}

} // namespace damaged_maps
