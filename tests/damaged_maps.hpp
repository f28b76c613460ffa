// The table of damaged data sets in damaged_maps.txt, shared with the Tiled
// extension's and BAKEVGA's tests: how each case breaks the generators' data
// set, and what each reader says about it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace damaged_maps {

struct Case {
    std::string what;
    std::vector<std::vector<std::string>> edits; // each: the verb, the file, its arguments
    std::vector<std::string> bakeview;           // bakeview's lines, without "bakeview: "
};

struct Table {
    std::string tiles, width, height; // the generators' arguments for the base data set
    std::vector<Case> cases;
    std::string error; // non-empty when the table cannot be read
};

Table read_table(const std::filesystem::path& file);

// Makes the case's edits in dir, which holds the base data set. Empty when
// done, else what went wrong.
std::string apply(const Case& c, const std::filesystem::path& dir);

} // namespace damaged_maps
