// A suite run read back from the JSON document bakesuite --json writes
// (docs/schema/suite-1.schema.json): the cases with their verdicts, as the
// writers of report/ take them, so that shards run apart can be reported as
// one run.
#pragma once

#include "suite/run.hpp"

#include <string>

namespace diagonal {

// The run a document holds (size, form and the cases run, as written) and the
// case table version it names. False with error set, naming the document
// `name`, for anything that is no such document of this suite's versions.
bool read_suite_json(const std::string& name, const std::string& text, SuiteRun& run, int& table,
                     std::string& error);

// The runs of the shards, each read with read_suite_json, as one run of the
// whole table: the same table, size and form in every one, every case of the
// table exactly once. False with error set otherwise.
bool merge_suite_runs(const std::vector<std::string>& names, std::vector<SuiteRun>& shards,
                      const std::vector<int>& tables, SuiteRun& merged, std::string& error);

} // namespace diagonal
