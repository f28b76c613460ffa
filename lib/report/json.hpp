// The verdict, and a whole suite run, as JSON documents; their schemas are
// docs/schema/verdict-1.schema.json and docs/schema/suite-1.schema.json,
// whose version the documents name.
#pragma once

#include "judge/verdict.hpp"
#include "suite/run.hpp"

#include <string>
#include <vector>

namespace diagonal {

inline constexpr int verdict_json_version = 1;
inline constexpr int suite_json_version = 1;

// bakediff --json: one document, ending in a newline; diff_picture is the
// picture's name when one was written.
std::string verdict_json(const std::string& shot_name, const Verdict& v,
                         const std::string& diff_picture = "");

// bakesuite --json: every case with its verdict, the pattern and the counts.
std::string suite_json(const SuiteRun& run, const std::vector<std::string>& patterns);

} // namespace diagonal
