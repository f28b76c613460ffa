// A suite run as CSV, a line a case, for spreadsheets and plots.
#pragma once

#include "suite/run.hpp"

#include <string>

namespace diagonal {

// "case,set,position,status,diagnosis,differing,seconds" and a line a case
// run: its mark (PASS, FAIL, XFAIL, XPASS, FLAKE, TROUBLE), its diagnosis
// names ("" when it passes, "trouble" for trouble), its differing pixels and
// the renderer's run time in seconds.
std::string csv_text(const SuiteRun& run);

} // namespace diagonal
