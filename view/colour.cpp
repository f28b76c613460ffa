/*
 * Computes the 8-bit colours that 6-bit palette entries show under four scalings, and maps a
 * colour shot back to palette indices. Colours are compared as packed 24-bit keys. find_scaling
 * guesses the scaling from the shot as a whole, and index_colour_shot then uses one scaling to
 * look up each pixel.
 */
#include "colour.hpp"

#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace bakeview {

std::uint8_t scale(Scaling s, std::uint8_t v) {
    switch (s) {
    case Scaling::rounding:
        return scale_component(v);
    case Scaling::shifting:
        // Repeats the top two of the six bits at the bottom, so 63 becomes 252 | 3 = 255, where
        // times_4 stops at 252.
        return static_cast<std::uint8_t>((v << 2) | (v >> 4));
    case Scaling::times_4:
        return static_cast<std::uint8_t>(v * 4);
    case Scaling::unscaled:
        return v;
    }
    return v;
}

const char* scaling_name(Scaling s) {
    switch (s) {
    case Scaling::rounding:
        return "rounding";
    case Scaling::shifting:
        return "shifting";
    case Scaling::times_4:
        return "times-4";
    case Scaling::unscaled:
        return "none";
    }
    return "";
}

namespace {

// The order decides ties in find_scaling, which keeps the earlier entry.
constexpr Scaling all_scalings[] = {Scaling::rounding, Scaling::shifting, Scaling::times_4,
                                    Scaling::unscaled};

} // namespace

std::uint32_t rgb_key(const std::uint8_t* rgb) {
    return std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2];
}

std::uint32_t entry_key(const DataSet& data, Scaling s, int k) {
    const std::uint8_t rgb[3] = {scale(s, data.palette[3 * k]), scale(s, data.palette[3 * k + 1]),
                                 scale(s, data.palette[3 * k + 2])};
    return rgb_key(rgb);
}

Indexed index_colour_shot(const DataSet& data, const Shot& shot, Scaling s) {
    Indexed ix;
    std::unordered_map<std::uint32_t, std::uint8_t> by_colour;
    for (int k = 0; k < 256; ++k) {
        // emplace leaves an existing entry alone, and k rises, so the lowest index of a colour
        // stays. If entries 5 and 9 look alike, canon[9] is 5.
        const auto [it, added] =
            by_colour.emplace(entry_key(data, s, k), static_cast<std::uint8_t>(k));
        ix.canon[k] = it->second;
    }
    ix.pixels.resize(std::size_t{shot.width} * shot.height);
    // A key has only 24 bits, so this start value equals no real colour and the first pixel is
    // looked up. Runs of one colour then skip the map.
    std::uint32_t last_key = std::numeric_limits<std::uint32_t>::max();
    std::uint16_t last = no_index;
    for (std::size_t i = 0; i < ix.pixels.size(); ++i) {
        const std::uint32_t key = rgb_key(&shot.pixels[3 * i]);
        if (key != last_key) {
            const auto it = by_colour.find(key);
            last = it == by_colour.end() ? no_index : it->second;
            last_key = key;
        }
        ix.pixels[i] = last;
        ix.all_known = ix.all_known && last != no_index;
    }
    return ix;
}

Scaling find_scaling(const DataSet& data, const Shot& shot) {
    std::unordered_map<std::uint32_t, std::uint64_t> histogram;
    for (std::size_t i = 0; i + 2 < shot.pixels.size(); i += 3) {
        ++histogram[rgb_key(&shot.pixels[i])];
    }
    Scaling best = Scaling::rounding;
    std::uint64_t best_count = 0;
    for (const Scaling s : all_scalings) {
        // A set, so a colour that several entries share counts its pixels once.
        std::unordered_set<std::uint32_t> colours;
        for (int k = 0; k < 256; ++k) {
            colours.insert(entry_key(data, s, k));
        }
        std::uint64_t count = 0;
        for (const auto& [key, n] : histogram) {
            count += colours.count(key) != 0 ? n : 0;
        }
        // Strictly greater: a tie keeps the earlier scaling, and a shot without any palette colour
        // yields rounding.
        if (count > best_count) {
            best = s;
            best_count = count;
        }
    }
    return best;
}

std::uint32_t triple_key(Scaling s, const std::uint8_t* rgb6) {
    const std::uint8_t rgb[3] = {scale(s, rgb6[0]), scale(s, rgb6[1]), scale(s, rgb6[2])};
    return rgb_key(rgb);
}

// The shot must hold three bytes for each byte of frame, and keys an entry for every index that
// occurs in frame.
bool shows_colours(const Shot& shot, const Bytes& frame, const std::uint32_t* keys) {
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (rgb_key(&shot.pixels[3 * i]) != keys[frame[i]]) {
            return false;
        }
    }
    return true;
}

} // namespace bakeview
