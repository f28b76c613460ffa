// The renderer mistakes bakediff names: one table row a mistake, each row a
// renderer. The frames, the offset search, the report and the gallery are
// all made from these rows; a new mistake is a new row.
#pragma once

#include "frame/render.hpp"

#include <string>
#include <vector>

namespace diagonal {

struct Variant {
    Renderer renderer;
    std::string wrong; // what the renderer does wrong, for the diagnosis line
    int value = 0;     // the fault's parameter (Fault::parameter), when it has one
};

struct Fault {
    const char* name;              // part of bakediff's output: scripts match on it
    const char* meaning;           // one line for the gallery's table
    std::vector<Variant> variants; // the first is the one the gallery shows first
    // The sound renderer at another position: found by searching positions,
    // not by drawing a frame.
    bool scrolled = false;
    // The name of the number that tells the variants apart, as a verdict
    // gives it ("bytes": the header's size); nullptr: none.
    const char* parameter = nullptr;
    // Its frame differs from the sound one in colours, not in indices.
    bool in_colour() const { return !variants.empty() && !variants[0].renderer.sound_colours(); }
};

const std::vector<Fault>& fault_table();

// A row of the table and one of its variants.
struct FaultVariant {
    const Fault* fault = nullptr;
    const Variant* variant = nullptr;
};

// Every palette fault whose DAC holds dump, the 768 bytes of 6-bit
// components a renderer loaded (a renderer that writes 8-bit components may
// also hold its own 8-bit table), in table order, each with the variant.
std::vector<FaultVariant> palette_diagnoses(const DataSet& data, const Bytes& dump);

} // namespace diagonal
