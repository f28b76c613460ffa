// What colour a palette index shows on an 8-bit display, and a colour shot
// turned back into the data set's palette indices.
#pragma once

#include "dataset.hpp"
#include "shot.hpp"

#include <cstdint>
#include <vector>

namespace bakeview {

// The ways renderers scale a 6-bit component to 8 bits; unscaled is the fault.
enum class Scaling { rounding, shifting, times_4, unscaled };
std::uint8_t scale(Scaling s, std::uint8_t v);
const char* scaling_name(Scaling s);

// A colour as one number: red, green, blue from the high byte down.
std::uint32_t rgb_key(const std::uint8_t* rgb);
// Palette entry k of the data set under scaling s.
std::uint32_t entry_key(const DataSet& data, Scaling s, int k);

inline constexpr std::uint16_t no_index = 256;

// The shot as canonical indices: entries of one colour share the lowest
// index among them, so a palette with repeated colours compares by colour.
struct Indexed {
    std::uint8_t canon[256];
    std::vector<std::uint16_t> pixels; // canonical index, or no_index
    bool all_known = true;
};

Indexed index_colour_shot(const DataSet& data, const Shot& shot, Scaling s);

// The scaling under which most of the shot's pixels are palette colours;
// the earlier in the list wins a tie.
Scaling find_scaling(const DataSet& data, const Shot& shot);

// For the palette faults: a 6-bit triple as the colour it shows under
// scaling s, and whether a colour shot shows, at every pixel, keys[index] of
// the frame's index there.
std::uint32_t triple_key(Scaling s, const std::uint8_t* rgb6);
bool shows_colours(const Shot& shot, const Bytes& frame, const std::uint32_t* keys);

} // namespace bakeview
