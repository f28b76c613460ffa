// The verdict as the C interface hands it out: what its accessors and
// writers read, taken from one judgement.
#pragma once

#include "dataset/dataset.hpp"
#include "judge/compare.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace diagonal::capi {

struct Diagnosis {
    std::string fault; // the fault table's name, or "unknown"
    std::string text;  // what the renderer does wrong
    std::vector<std::pair<std::string, std::int64_t>> parameters;
};

struct Verdict {
    int status = 2; // 0 identical, 1 different, 2 trouble
    std::string error;
    std::uint32_t width = 0, height = 0;
    std::int64_t x = 0, y = 0;
    std::uint64_t differing = 0, pixels = 0;
    std::uint32_t u = 0, v = 0;
    std::int64_t map_x = 0, map_y = 0;
    int expected = 0, shown = 0;
    std::vector<Diagnosis> diagnoses;
    std::string report; // bakediff's report after the shot's name
};

// The verdict of comparison c, whose report (without the shot's name, which
// the text writer puts first) judge() gave.
Verdict adapt(const DataSet& data, const Comparison& c, const std::string& report);

// The verdict as one JSON document.
std::string json(const std::string& shot_name, const Verdict& v);

} // namespace diagonal::capi
