// bakesuite's report folder: for every failing case the shot, the expected
// frame and the diff picture, and one page, index.html, that shows them and
// says what each pixel is when pointed at, opened straight from the disk.
#pragma once

#include "suite/run.hpp"
#include "system/commit.hpp"
#include "system/process.hpp"
#include "write/png.hpp"

#include <map>
#include <string>
#include <vector>

namespace diagonal {

// The report's outputs inside dir; run and sets (by set name) must outlive
// them.
std::vector<Output> report_outputs(const std::string& dir, const SuiteRun& run,
                                   const std::map<std::string, DataSet>& sets,
                                   const std::vector<std::string>& patterns);

// "03-shot.png" and its like: the file names of case number's pictures.
std::string picture_name(int number, const char* what);

} // namespace diagonal
