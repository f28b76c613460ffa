/*
 * Pairs a verdict's diagnoses, in order, with their report texts and looks up a diagnosis's
 * numbers by name.
 */
#include "capi/adapter.hpp"

#include "report/text.hpp"

#include <utility>

namespace diagonal::capi {

Judged adapt(Verdict v) {
    Judged j;
    j.verdict = std::move(v);
    if (!j.verdict.diagnoses.empty()) {
        for (const ReportLine& line : report_lines(j.verdict)) {
            if (line.kind == ReportLine::Kind::diagnosis &&
                j.wrong.size() < j.verdict.diagnoses.size()) {
                j.wrong.push_back(line.text);
            }
        }
    }
    // Keeps wrong as long as diagnoses, padded with empty strings, so that one index is good for
    // both.
    j.wrong.resize(j.verdict.diagnoses.size());
    return j;
}

bool parameter(const Diagnosis& d, const std::string& name, std::int64_t& value) {
    // The fault's own parameter is tried first; a name that does not match it falls through to the
    // scroll's numbers.
    if (d.fault != nullptr && d.fault->parameter != nullptr && d.variant != nullptr &&
        name == d.fault->parameter) {
        value = d.variant->value;
        return true;
    }
    if (d.scroll) {
        const Scroll& s = *d.scroll;
        const std::pair<const char*, std::int64_t> numbers[] = {
            {"dx", s.dx}, {"dy", s.dy}, {"positions", static_cast<std::int64_t>(s.count)}};
        for (const auto& [key, number] : numbers) {
            if (name == key) {
                value = number;
                return true;
            }
        }
    }
    return false;
}

} // namespace diagonal::capi
