// What colour a palette index shows on an 8-bit display, a shot turned back
// into the data set's palette indices, and a renderer's DAC dump compared
// with the palette.
#pragma once

#include "dataset/dataset.hpp"
#include "frame/render.hpp"
#include "shot/shot.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace diagonal {

// The ways renderers scale a 6-bit component to 8 bits; unscaled is the fault.
// rgb565 is a 16-bit recording's (DOSBox's video capture of mode X): each
// component shifted to 8 bits, cut to 5, 6 and 5 bits for red, green and
// blue, and widened back as a decoder shows it, the top bits repeated.
enum class Scaling { rounding, shifting, times_4, truncating, rgb565, unscaled };
std::uint8_t scale(Scaling s, std::uint8_t v);
// Component channel (0 red, 1 green, 2 blue) under s: only rgb565 tells
// the channels apart.
std::uint8_t scale_channel(Scaling s, int channel, std::uint8_t v);
const char* scaling_name(Scaling s);

// Palette entry k of the data set under scaling s.
std::uint32_t entry_key(const DataSet& data, Scaling s, int k);

inline constexpr std::uint16_t no_index = 256;

// The shot as canonical indices: entries of one colour share the lowest
// index among them, so a palette with repeated colours compares by colour.
// A byte a pixel, and a bit a pixel for those of no palette colour only when
// there are any, so that a 4080 x 4080 shot's indices cost 16 MiB.
struct Indexed {
    std::uint8_t canon[256];
    Bytes pixels;                       // canonical index where known
    std::vector<std::uint64_t> unknown; // bit i: pixel i is no_index; empty: none is
    bool all_known = true;
    bool known(std::size_t i) const {
        return unknown.empty() || (unknown[i / 64] >> (i % 64) & 1) == 0;
    }
    // The canonical index of pixel i, or no_index.
    std::uint16_t at(std::size_t i) const { return known(i) ? pixels[i] : no_index; }
};

// Colour shots under scaling s; indices stay indices. A view pixel whose
// block is not one colour is no_index.
Indexed index_shot(const DataSet& data, const Shot& shot, Scaling s);

// Whether the shot is exactly the sound frame of view, its colours under
// scaling s: the frame drawn band by band, never whole, and given up at the
// first differing pixel, so an identical shot costs one pass and no more
// memory than the shot's. Unscaled shots are never the frame.
bool shows_frame(const DataSet& data, const View& view, const Shot& shot, Scaling s);

// The scaling under which most of the shot's pixels are palette colours;
// the earlier in the list wins a tie.
Scaling find_scaling(const DataSet& data, const Shot& shot);

// An indexed PNG whose PLTE is the palette under a scaling, entry for entry,
// shows what its indices say: it becomes an indexed shot, compared by index.
void settle_kind(const DataSet& data, Shot& shot);

// A dump of the 256 DAC entries (768 bytes of 6-bit components) against
// the data set's palette.
struct PaletteCheck {
    int differing = 0;
    int first = 0; // the first differing entry
    std::uint8_t got[3] = {0, 0, 0};
    std::uint8_t want[3] = {0, 0, 0};
    bool too_wide = false; // a component above 63
};
inline constexpr std::size_t dac_dump_bytes = 768;
PaletteCheck compare_palette(const DataSet& data, const Bytes& dump);

// For the palette faults: a 6-bit triple as the colour it shows under
// scaling s, and whether a colour shot shows, at every pixel, keys[index] of
// the frame's index there.
std::uint32_t triple_key(Scaling s, const std::uint8_t* rgb6);
bool shows_colours(const Shot& shot, const Bytes& frame, const std::uint32_t* keys);

} // namespace diagonal
