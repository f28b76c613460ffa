/*
 * Turns a suite run into CSV text: a header, then a row for each case result in run order, built
 * up in one string.
 */
#include "report/csv.hpp"

#include "suite/baseline.hpp"

#include <cstdio>

namespace diagonal {

std::string csv_text(const SuiteRun& run) {
    std::string text = "case,set,position,status,diagnosis,differing,seconds\n";
    for (const CaseResult& r : run.results) {
        // The mark fills the status column but the status picks the diagnosis text, so a failing
        // case that was expected to fail still lists its causes.
        const CaseStatus s = r.status();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
        // The position's comma is a field's: quoted.
        text += std::to_string(r.number) + "," + r.set + ",\"" + std::to_string(r.given.x) + "," +
                std::to_string(r.given.y) + "\"," + mark_name(case_mark(r)) + "," +
                (s == CaseStatus::pass      ? ""
                 : s == CaseStatus::trouble ? "trouble"
                                            : "\"" + diagnosis_names(r.verdict) + "\"") +
                "," + std::to_string(r.verdict.differing) + "," + seconds + "\n";
    }
    return text;
}

} // namespace diagonal
