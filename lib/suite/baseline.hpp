// Known results: a committed baseline of the cases expected to fail, the
// mark each case gets against it (PASS, FAIL, XFAIL, XPASS, FLAKE, TROUBLE),
// and the run's tries of a case that --retry runs again.
#pragma once

#include "suite/run.hpp"

#include <map>
#include <string>
#include <vector>

namespace diagonal {

// A baseline file: "NN EXPECTED" a line, EXPECTED being the diagnosis names
// joined by "," (as the case failed), "fail" (any failure) or "trouble";
// blank lines and lines starting with "#" are left out. By case number.
using Baseline = std::map<int, std::string>;

// False with error (naming path and line) for anything else, a case number
// outside 1 to cases or given twice.
bool parse_baseline(const std::string& path, const std::string& text, std::size_t cases,
                    Baseline& baseline, std::string& error);

// The baseline of a run: its failing cases with their diagnoses, its cases
// in trouble as trouble.
std::string baseline_text(const SuiteRun& run);

// "plane-unrotated", "offset,tile-off-by-one", "unknown": a failing case's
// diagnosis names as a baseline holds them.
std::string diagnosis_names(const Verdict& v);

enum class Mark { pass, fail, xfail, xpass, flake, trouble };
const char* mark_name(Mark m); // "PASS", ...

// A case's mark: FLAKE when its tries differ; without a baseline entry pass,
// fail or trouble as judged; with one XFAIL when it fails or is in trouble
// as expected, XPASS when it passes, FAIL or TROUBLE otherwise.
Mark case_mark(const CaseResult& r);

// One try's verdict in a line: "pass", "fail: 23160 pixels, plane-unrotated",
// "trouble: the renderer timed out after 10 s".
std::string try_text(const Verdict& v);

} // namespace diagonal
