// A suite run as JUnit XML, for CI systems that show test reports.
#pragma once

#include "suite/run.hpp"

#include <string>
#include <vector>

namespace diagonal {

std::string junit_text(const SuiteRun& run, const std::vector<std::string>& patterns);

} // namespace diagonal
