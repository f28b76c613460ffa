/*
 * Widens 6-bit palette components to 8-bit colours under several scalings, and uses the resulting
 * colour keys to read a shot back as palette indices or to judge whether it shows a given frame.
 * The parts meet in entry_key: PaletteColours sorts the 256 keys for binary search, and KeyTable
 * hashes them for shots that hold a key for each pixel. find_scaling picks the scaling whose
 * colours cover the most pixels, and its result can be handed on to index_shot. settle_kind may
 * turn a colour shot into an indexed one, so it belongs before the calls that branch on the kind.
 * Nothing is kept between calls.
 */
#include "judge/colour.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>

namespace diagonal {

// The scalings differ by a step or two: 32 becomes 130 by rounding and by shifting, 128 by times_4
// and 129 by truncating, while 12 becomes 49 by rounding and 48 by the other three.
std::uint8_t scale(Scaling s, std::uint8_t v) {
    switch (s) {
    case Scaling::rounding:
        return scale_component(v);
    case Scaling::shifting:
        return static_cast<std::uint8_t>((v << 2) | (v >> 4));
    case Scaling::times_4:
        return static_cast<std::uint8_t>(v * 4);
    case Scaling::truncating:
        return static_cast<std::uint8_t>(v * 255 / 63);
    case Scaling::rgb565:
        // Without a channel, rgb565 is answered as green. The call comes back here with shifting,
        // not rgb565, so the two functions do not recurse further.
        return scale_channel(s, 1, v);
    case Scaling::unscaled:
        return v;
    }
    return v;
}

// Under rgb565 red and blue lose their lowest bit: 32 and 33 widen to 130 and 134, both are cut to
// 16, and both show as 132. Green keeps 130 and 134 apart. Palette entries that differ in the data
// can therefore share a colour here.
std::uint8_t scale_channel(Scaling s, int channel, std::uint8_t v) {
    if (s != Scaling::rgb565) {
        return scale(s, v);
    }
    const std::uint8_t wide = scale(Scaling::shifting, v);
    if (channel == 1) {
        return wide; // six bits: the shifted value is already its own widening
    }
    const auto five = static_cast<std::uint8_t>(wide >> 3);
    return static_cast<std::uint8_t>((five << 3) | (five >> 2));
}

const char* scaling_name(Scaling s) {
    switch (s) {
    case Scaling::rounding:
        return "rounding";
    case Scaling::shifting:
        return "shifting";
    case Scaling::times_4:
        return "times-4";
    case Scaling::truncating:
        return "truncating";
    case Scaling::rgb565:
        return "rgb565";
    case Scaling::unscaled:
        return "none";
    }
    return "";
}

namespace {

// The order matters: plte_scaling returns the first match, find_scaling settles ties for the
// earlier one, and a scaling's position is its bit number in find_scaling's masks.
constexpr Scaling all_scalings[] = {Scaling::rounding,   Scaling::shifting, Scaling::times_4,
                                    Scaling::truncating, Scaling::rgb565,   Scaling::unscaled};

// The palette's colours under a scaling, sorted, each with its lowest
// entry: a lookup is a binary search of 256, with nothing allocated.
class PaletteColours {
  public:
    struct Entry {
        std::uint32_t key;
        std::uint8_t index;
    };
    PaletteColours(const DataSet& data, Scaling s) {
        for (int k = 0; k < 256; ++k) {
            entries_[k] = {entry_key(data, s, k), static_cast<std::uint8_t>(k)};
        }
        // Stable, so that of equal colours the lowest entry comes first.
        std::stable_sort(std::begin(entries_), std::end(entries_),
                         [](const Entry& a, const Entry& b) { return a.key < b.key; });
    }
    // The lowest entry showing key, or no_index.
    std::uint16_t find(std::uint32_t key) const {
        // lower_bound stops at the first of equal keys, which the stable sort made the lowest
        // entry. no_index is 256, so it cannot be mistaken for an entry but does not fit a byte.
        const Entry* e =
            std::lower_bound(std::begin(entries_), std::end(entries_), key,
                             [](const Entry& a, std::uint32_t k) { return a.key < k; });
        return e != std::end(entries_) && e->key == key ? e->index : no_index;
    }
    const Entry* begin() const { return std::begin(entries_); }
    const Entry* end() const { return std::end(entries_); }

  private:
    Entry entries_[256];
};

// Canonical indices of the palette under s: the lowest entry of each colour.
PaletteColours canonical(const DataSet& data, Scaling s, std::uint8_t* canon) {
    PaletteColours colours(data, s);
    for (int k = 0; k < 256; ++k) {
        // The key comes from the same palette and scaling, so the search cannot fail and the cast
        // loses nothing. If entries 5 and 9 share a colour, canon[9] is 5.
        canon[k] = static_cast<std::uint8_t>(colours.find(entry_key(data, s, k)));
    }
    return colours;
}

// A few thousand colours and a value each, looked up once a pixel of a
// shot of many colours: open addressing, no allocation a lookup.
class KeyTable {
  public:
    void set(std::uint32_t key, std::uint16_t value) { slot(key) = {key, value}; }
    std::uint16_t get(std::uint32_t key, std::uint16_t otherwise) const {
        const Entry& e = slots_[find(key)];
        return e.key == key ? e.value : otherwise;
    }
    // Adds a missing key with value 0, so a caller can OR bits into the result at once. The
    // reference stays good because the slots are never resized.
    std::uint16_t& at(std::uint32_t key) {
        Entry& e = slot(key);
        if (e.key != key) {
            e = {key, 0};
        }
        return e.value;
    }

  private:
    struct Entry {
        std::uint32_t key = empty;
        std::uint16_t value = 0;
    };
    static constexpr std::uint32_t empty = 0xFFFFFFFF; // no RGB key is
    static constexpr std::size_t size = 4096;          // > 5 x 256 keys
    // Gives the slot of key, or the empty slot where it would go. The probe ends only because
    // empty slots remain: six scalings of 256 entries make at most 1536 keys in 4096 slots.
    std::size_t find(std::uint32_t key) const {
        // The product wraps at 32 bits and the shift keeps its top 12, a number from 0 to 4095.
        // The shift and size must change together.
        std::size_t h = (key * 2654435761u) >> 20;
        while (slots_[h].key != empty && slots_[h].key != key) {
            h = (h + 1) % size;
        }
        return h;
    }
    Entry& slot(std::uint32_t key) { return slots_[find(key)]; }
    std::vector<Entry> slots_ = std::vector<Entry>(size);
};

// Only the entries the shot lists are compared, so a PLTE of 16 colours has to match just entries
// 0 to 15. The list must not exceed 256, as entry_key has no palette entry beyond that.
bool plte_is_palette(const DataSet& data, const Shot& shot, Scaling s) {
    for (std::size_t k = 0; k < shot.colours.size(); ++k) {
        if (shot.colours[k] != entry_key(data, s, static_cast<int>(k))) {
            return false;
        }
    }
    return true;
}

// The first scaling under which the PNG's PLTE is the palette, entry for
// entry; none without a PLTE or when no scaling makes it the palette.
std::optional<Scaling> plte_scaling(const DataSet& data, const Shot& shot) {
    if (shot.plte) {
        for (const Scaling s : all_scalings) {
            // A PLTE holding the raw 6-bit values is not accepted as the palette, so settle_kind
            // does not make such a shot indexed on that ground and its colours are still judged.
            if (s != Scaling::unscaled && plte_is_palette(data, shot, s)) {
                return s;
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::uint32_t entry_key(const DataSet& data, Scaling s, int k) {
    const std::uint8_t rgb[3] = {scale_channel(s, 0, data.palette[3 * k]),
                                 scale_channel(s, 1, data.palette[3 * k + 1]),
                                 scale_channel(s, 2, data.palette[3 * k + 2])};
    return rgb_key(rgb);
}

void settle_kind(const DataSet& data, Shot& shot) {
    // The size is tested before plte_scaling, which would otherwise ask for palette entries past
    // 255.
    if (shot.kind == ShotKind::colour && shot.colours.size() <= 256 && plte_scaling(data, shot)) {
        shot.kind = ShotKind::indexed;
    }
}

Indexed index_shot(const DataSet& data, const Shot& shot, Scaling s) {
    Indexed ix;
    const std::size_t n = std::size_t{shot.width} * shot.height;
    ix.pixels.resize(n);
    // The bits are allocated at the first unknown pixel, so an empty vector means that there is
    // none. For 100 pixels that is 2 words, and pixel 70 is bit 6 of word 1.
    const auto mark_unknown = [&](std::size_t i) {
        if (ix.unknown.empty()) {
            ix.unknown.assign((n + 63) / 64, 0);
        }
        ix.unknown[i / 64] |= std::uint64_t{1} << (i % 64);
    };
    if (shot.kind != ShotKind::colour) {
        // s plays no part for an indexed shot. Without a matching PLTE each index stands for
        // itself, even where two entries have one colour.
        if (const auto by = plte_scaling(data, shot)) {
            // The PLTE decides: two entries of one colour are one index.
            canonical(data, *by, ix.canon);
        } else {
            for (int k = 0; k < 256; ++k) {
                ix.canon[k] = static_cast<std::uint8_t>(k);
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            ix.pixels[i] = ix.canon[shot.pixels[i]];
        }
    } else {
        const auto by_colour = canonical(data, s, ix.canon);
        const auto index_of = [&](std::uint32_t key) { return by_colour.find(key); };
        const auto put = [&](std::size_t i, std::uint16_t k) {
            // no_index cut to a byte is 0, which looks like entry 0; only the bit set by
            // mark_unknown tells the two apart.
            ix.pixels[i] = static_cast<std::uint8_t>(k);
            if (k == no_index) {
                mark_unknown(i);
            }
        };
        if (shot.wide.empty()) {
            // Each distinct colour is searched once here, and the pixels then need only an array
            // access by colour number.
            std::vector<std::uint16_t> of_id(shot.colours.size());
            for (std::size_t k = 0; k < shot.colours.size(); ++k) {
                of_id[k] = index_of(shot.colours[k]);
            }
            if (!shot.ids.empty()) {
                for (std::size_t i = 0; i < n; ++i) {
                    put(i, of_id[shot.ids[i]]);
                }
            } else {
                // Spilled pixels, in order, where their byte is 255.
                std::size_t next = 0;
                // A byte of 255 is either colour 255 itself or the mark of a spilled pixel. With
                // spill_at {7, 20}, pixel 7 takes spill_ids[0], and a 255 at pixel 9 is colour
                // 255. next moves only on a match, so spill_at must be ascending.
                for (std::size_t i = 0; i < n; ++i) {
                    const bool spilled = shot.pixels[i] == 255 && next < shot.spill_at.size() &&
                                         shot.spill_at[next] == i;
                    put(i, of_id[spilled ? shot.spill_ids[next++] : shot.pixels[i]]);
                }
            }
        } else {
            KeyTable table;
            for (const auto& [key, k] : by_colour) {
                table.set(key, k);
            }
            // No RGB key has this value, so the first pixel is looked up; after that a run of one
            // colour costs a single lookup.
            std::uint32_t last_key = std::numeric_limits<std::uint32_t>::max();
            std::uint16_t last = no_index;
            for (std::size_t i = 0; i < n; ++i) {
                if (shot.wide[i] != last_key) {
                    last_key = shot.wide[i];
                    last = table.get(last_key, no_index);
                }
                put(i, last);
            }
        }
    }
    // Runs for every kind of shot, and before all_known is set, because a mixed block is unknown
    // even when its pixel byte was given an index above.
    for (std::size_t i = 0; i < shot.mixed.size(); ++i) {
        if (shot.mixed[i] != 0) {
            mark_unknown(i);
        }
    }
    ix.all_known = ix.unknown.empty();
    return ix;
}

bool shows_frame(const DataSet& data, const View& view, const Shot& shot, Scaling s) {
    // The comparison below needs one byte a pixel that selects among at most 256 colours. Shots
    // stored otherwise get false before any pixel is looked at, so for them false alone does not
    // prove a difference.
    if (!shot.wide.empty() || shot.many_colours() || !shot.mixed.empty() ||
        (shot.kind == ShotKind::colour && s == Scaling::unscaled)) {
        return false;
    }
    // What each pixel byte stands for, as a canonical index of the frame's.
    std::uint8_t canon[256];
    std::uint16_t of_byte[256];
    if (shot.kind == ShotKind::colour) {
        const auto by_colour = canonical(data, s, canon);
        // Bytes without a listed colour keep no_index, which no canonical byte equals, so such a
        // pixel counts as a difference.
        for (int k = 0; k < 256; ++k) {
            of_byte[k] = no_index;
        }
        for (std::size_t k = 0; k < shot.colours.size(); ++k) {
            of_byte[k] = by_colour.find(shot.colours[k]);
        }
    } else {
        const auto by = plte_scaling(data, shot);
        const bool by_colour = by.has_value();
        if (by_colour) {
            canonical(data, *by, canon);
        }
        for (int k = 0; k < 256; ++k) {
            canon[k] = by_colour ? canon[k] : static_cast<std::uint8_t>(k);
            of_byte[k] = canon[k];
        }
    }
    const Picture frame = frame_picture(data, view);
    Bytes band(band_bytes(frame));
    const std::uint8_t* pixel = shot.pixels.data();
    return for_each_band(frame, band.data(), [&](std::uint32_t rows) {
        const std::size_t n = std::size_t{rows} * frame.width;
        // The same bytes are the same indices (an indexed shot's are the
        // frame's own): one memcmp a band, not two lookups a pixel.
        const bool same_bytes =
            shot.kind != ShotKind::colour && std::memcmp(pixel, band.data(), n) == 0;
        for (std::size_t i = same_bytes ? n : 0; i < n; ++i) {
            // Both sides are canonical: if entries 5 and 9 share a colour under the PLTE's
            // scaling, a shot byte 9 matches a frame byte 5.
            if (of_byte[pixel[i]] != canon[band[i]]) {
                return false;
            }
        }
        // for_each_band passes only a row count, so the place in the shot is carried from band to
        // band here. The shot must have the view's size.
        pixel += n;
        return true;
    });
}

Scaling find_scaling(const DataSet& data, const Shot& shot) {
    // The pixels of each entry of the shot's colours; a scaling sums the
    // entries it shows (a PLTE may list a colour twice).
    std::vector<std::uint64_t> counts;
    if (shot.wide.empty() && !shot.counts.empty()) {
        counts = shot.counts;
    } else if (shot.wide.empty() && !shot.many_colours()) {
        // Four sets of counters, so that a run of one colour does not wait
        // on its own last increment.
        std::uint64_t part[4][256] = {};
        const std::size_t n = shot.pixels.size();
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++part[0][shot.pixels[i]];
            ++part[1][shot.pixels[i + 1]];
            ++part[2][shot.pixels[i + 2]];
            ++part[3][shot.pixels[i + 3]];
        }
        for (; i < n; ++i) {
            ++part[0][shot.pixels[i]];
        }
        // All 256 byte values get a counter, however few colours the shot lists; the sum at the
        // end reads only the first colours.size() of them.
        counts.resize(256);
        for (int k = 0; k < 256; ++k) {
            counts[k] = part[0][k] + part[1][k] + part[2][k] + part[3][k];
        }
    } else if (shot.many_colours()) {
        counts.resize(shot.colours.size());
        for (std::size_t i = 0; i < std::size_t{shot.width} * shot.height; ++i) {
            ++counts[shot.id_at(i)];
        }
    } else {
        // Each palette colour with the scalings it is one under, as bits;
        // the pixels count for those.
        KeyTable scalings_of;
        for (std::size_t b = 0; b < std::size(all_scalings); ++b) {
            for (int k = 0; k < 256; ++k) {
                // One colour may belong to several scalings: a black entry is black under all six,
                // so its mask is 63.
                scalings_of.at(entry_key(data, all_scalings[b], k)) |=
                    static_cast<std::uint16_t>(1u << b);
            }
        }
        std::uint64_t by_bits[1 << std::size(all_scalings)] = {};
        std::uint32_t last_key = std::numeric_limits<std::uint32_t>::max();
        std::uint16_t bits = 0;
        for (const std::uint32_t key : shot.wide) {
            if (key != last_key) {
                last_key = key;
                bits = scalings_of.get(key, 0);
            }
            ++by_bits[bits];
        }
        std::uint64_t counts[std::size(all_scalings)] = {};
        for (std::size_t m = 0; m < std::size(by_bits); ++m) {
            for (std::size_t b = 0; b < std::size(all_scalings); ++b) {
                // A pixel counts for each scaling in its mask: those with mask 5, bits 0 and 2,
                // add to both rounding and times_4.
                counts[b] += (m >> b & 1) != 0 ? by_bits[m] : 0;
            }
        }
        std::size_t best = 0;
        for (std::size_t b = 1; b < std::size(all_scalings); ++b) {
            best = counts[b] > counts[best] ? b : best;
        }
        return all_scalings[best];
    }
    // This stays the answer when no pixel has a palette colour. The strict comparison below leaves
    // a tie with the earlier scaling.
    Scaling best = Scaling::rounding;
    std::uint64_t best_count = 0;
    for (const Scaling s : all_scalings) {
        const PaletteColours colours(data, s);
        std::uint64_t count = 0;
        for (std::size_t k = 0; k < shot.colours.size(); ++k) {
            count += colours.find(shot.colours[k]) != no_index ? counts[k] : 0;
        }
        if (count > best_count) {
            best = s;
            best_count = count;
        }
    }
    return best;
}

// Compares the 6-bit values as they are, without scaling; dump must hold at least 768 bytes.
// first, got and want mean something only when differing is not 0.
PaletteCheck compare_palette(const DataSet& data, const Bytes& dump) {
    PaletteCheck check;
    for (int k = 0; k < 256; ++k) {
        const std::uint8_t* got = &dump[3 * k];
        const std::uint8_t* want = &data.palette[3 * k];
        if (got[0] == want[0] && got[1] == want[1] && got[2] == want[2]) {
            continue;
        }
        // The old count is tested, so only the first differing entry is recorded while the later
        // ones are still counted.
        if (check.differing++ == 0) {
            check.first = k;
            std::copy(got, got + 3, check.got);
            std::copy(want, want + 3, check.want);
        }
        // Reached only by entries that differ. A dump of 8-bit values, say 130 where the palette
        // has 32, sets it.
        check.too_wide = check.too_wide || got[0] > 63 || got[1] > 63 || got[2] > 63;
    }
    return check;
}

// Scales just as entry_key does, but takes any triple, so colours a faulty renderer loads can be
// compared with a shot's keys.
std::uint32_t triple_key(Scaling s, const std::uint8_t* rgb6) {
    const std::uint8_t rgb[3] = {scale_channel(s, 0, rgb6[0]), scale_channel(s, 1, rgb6[1]),
                                 scale_channel(s, 2, rgb6[2])};
    return rgb_key(rgb);
}

bool shows_colours(const Shot& shot, const Bytes& frame, const std::uint32_t* keys) {
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // A mixed block fails even if colour_at gives the wanted key, since the block as a whole
        // does not show that one colour.
        if (shot.colour_at(i) != keys[frame[i]] || (!shot.mixed.empty() && shot.mixed[i] != 0)) {
            return false;
        }
    }
    return true;
}

} // namespace diagonal
