// The verdict as the C interface hands it out: the judgement's Verdict with
// what its accessors return as text.
#pragma once

#include "judge/verdict.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace diagonal::capi {

struct Judged {
    Verdict verdict;
    // What the renderer does wrong, a diagnosis each, as the report says it.
    std::vector<std::string> wrong;
};

Judged adapt(Verdict v);

// Diagnosis d's parameter name, as the JSON document names it: the fault
// row's parameter ("bytes"), an offset's "dx", "dy" and "positions".
bool parameter(const Diagnosis& d, const std::string& name, std::int64_t& value);

} // namespace diagonal::capi
