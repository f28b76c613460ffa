// The renderer mistakes bakediff names: one table row a mistake.
#pragma once

#include "render.hpp"

#include <vector>

namespace bakeview {

enum class FaultKind {
    frame,   // a renderer that follows one of the variants' rules
    offset,  // the sound frame at another position
    palette, // colour shots: the 6-bit components shown as they are
};

struct Variant {
    Rules rules;
    const char* wrong; // what the renderer does wrong, for the diagnosis line
};

struct Fault {
    const char* name;    // part of bakediff's output: scripts match on it
    const char* meaning; // one line for the gallery's table
    FaultKind kind;
    std::vector<Variant> variants; // the first is the one the gallery shows
};

const std::vector<Fault>& fault_table();

// The shift the gallery's offset picture is scrolled by.
inline constexpr Position gallery_shift{5, 3};

} // namespace bakeview
