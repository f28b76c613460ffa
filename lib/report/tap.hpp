// A suite run as TAP version 13: the head (version, table, plan), each
// case's line with its YAML block, and the tail (the pattern lines and the
// counts).
#pragma once

#include "suite/run.hpp"

#include <string>
#include <vector>

namespace diagonal {

std::string tap_head(const SuiteRun& run);
// A case of the table that was not run: "ok N - NAME # SKIP WHY".
std::string tap_skipped(const CaseResult& r, const std::string& why);
std::string tap_case(const CaseResult& r);
std::string tap_tail(const SuiteRun& run, const std::vector<std::string>& patterns);

// The cases of run whose status is s.
std::size_t count_cases(const SuiteRun& run, CaseStatus s);

} // namespace diagonal
