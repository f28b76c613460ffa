// A suite run as TAP version 13: the head (version, table, plan), each
// case's line with its YAML block, and the tail (the pattern lines and the
// counts).
#pragma once

#include "suite/run.hpp"

#include <string>
#include <vector>

namespace diagonal {

// A YAML double-quoted scalar of any bytes that every YAML reader takes back:
// '"' and '\' escaped, tab, CR and LF as blanks (one line), the characters a
// YAML document may not hold (C0 and C1 controls, DEL, U+FFFE, U+FFFF) and
// the line separators as \xNN or \uNNNN, a byte that is no UTF-8 as \uFFFD.
std::string yaml_quoted(const std::string& text);

std::string tap_head(const SuiteRun& run);
// A case of the table that was not run: "ok N - NAME # SKIP WHY".
std::string tap_skipped(const CaseResult& r, const std::string& why);
std::string tap_case(const CaseResult& r);
std::string tap_tail(const SuiteRun& run, const std::vector<std::string>& patterns);

// The cases of run whose status is s.
std::size_t count_cases(const SuiteRun& run, CaseStatus s);

} // namespace diagonal
