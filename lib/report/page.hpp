// bakesuite's report folder: for every failing case the shot, the expected
// frame and the diff picture, and one page, index.html, that shows them and
// says what each pixel is when pointed at, opened straight from the disk.
#pragma once

#include "suite/run.hpp"
#include "system/commit.hpp"
#include "system/process.hpp"
#include "write/png.hpp"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace diagonal {

// The most pixel data (the expected frame's bytes and the shot's) the page
// holds for one case, so that a page of any view size still opens: beyond
// it the case's pixels are only in its pictures, and the page says so where
// the pointer would show a pixel.
inline constexpr std::size_t page_pixel_limit = std::size_t{1} << 20;

// The report's outputs inside dir; run and sets (by set name) must outlive
// them.
std::vector<Output> report_outputs(const std::string& dir, const SuiteRun& run,
                                   const std::map<std::string, DataSet>& sets,
                                   const std::vector<std::string>& patterns);

// "03-shot.png" and its like: the file names of case number's pictures.
std::string picture_name(int number, const char* what);

} // namespace diagonal
