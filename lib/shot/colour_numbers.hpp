// Numbering a colour shot's colours as they are decoded.
#pragma once

#include "shot/shot.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace diagonal {

// The colours of a colour shot as they are decoded: an open-addressed table
// gives each colour its number, a byte while there are at most 256 of them;
// past that the pixels of numbers from 256 on are spilled (a byte 255 and
// their places aside) while they are few, so that a shot with a few wrong
// colours stays a byte a pixel, and two bytes a pixel up to 65536 colours;
// past that every pixel keeps its key, and a bit a colour counts them.
class ColourSink {
  public:
    explicit ColourSink(Shot& shot) : shot_(shot) {}

    void put(std::size_t i, std::uint32_t key) {
        if (key != last_key_ || tier_ == Tier::keys) {
            find(key);
        }
        switch (tier_) {
        case Tier::bytes:
            shot_.pixels[i] = static_cast<std::uint8_t>(last_id_);
            break;
        case Tier::spill:
            spill(i, last_id_);
            break;
        case Tier::ids:
            shot_.ids[i] = static_cast<std::uint16_t>(last_id_);
            break;
        case Tier::keys:
            shot_.wide[i] = key;
            break;
        }
    }

    // Pixels of one row (or pass row) of 8-bit RGB or RGBA samples, to
    // places i, i + dx, ...: a run of one colour costs a compare a pixel.
    void put_row(const std::uint8_t* in, std::uint32_t channels, std::uint32_t cols, std::size_t i,
                 std::uint32_t dx) {
        std::uint32_t j = 0;
        if (tier_ == Tier::bytes || tier_ == Tier::spill) {
            // The run's colour and the pixels' address in locals: each byte
            // stored through a member could alias them and reload them.
            std::uint8_t* const out = shot_.pixels.data();
            std::uint32_t run_key = last_key_;
            std::uint32_t id = last_id_;
            const std::uint32_t* slots = slots_.empty() ? nullptr : slots_.data();
            unsigned shift = shift_;
            const std::uint32_t* known = shot_.colours.data();
            if (shot_.counts.empty()) {
                shot_.counts.resize(256);
            }
            std::uint64_t* counts = shot_.counts.data();
            std::uint32_t run_start = 0;
            bool whole = true; // the loop ends at the row's end, its last run uncounted
            for (; j < cols; ++j, i += dx, in += channels) {
                const std::uint32_t key = rgb_key(in);
                if (key != run_key) {
                    // Counted a run at a time, so that a run of one colour
                    // does not wait on its own last increment.
                    counts[id] += j - run_start;
                    run_start = j;
                    run_key = key;
                    // A colour met before, in its first slot: no call.
                    const std::uint32_t slot = slots != nullptr ? slots[hash(key, shift)] : 0;
                    if (slot != 0 && known[slot - 1] == key) {
                        last_key_ = key;
                        last_id_ = slot - 1;
                    } else {
                        find(key);
                        if (tier_ != Tier::bytes && tier_ != Tier::spill) {
                            whole = false; // past 65536 colours: the rest of the row as keys
                            break;
                        }
                        slots = slots_.empty() ? nullptr : slots_.data();
                        shift = shift_;
                        known = shot_.colours.data();
                        counts = shot_.counts.data();
                    }
                    id = last_id_;
                }
                if (id < 255) {
                    out[i] = static_cast<std::uint8_t>(id);
                    continue;
                }
                spill(i, id);
                if (tier_ == Tier::ids) {
                    // Too many spilled: this pixel is placed, the rest of the
                    // row goes as ids.
                    counts[id] += j + 1 - run_start;
                    ++j;
                    i += dx;
                    in += channels;
                    whole = false;
                    break;
                }
            }
            if (whole) {
                counts[id] += j - run_start;
            }
        }
        for (; j < cols; ++j, i += dx, in += channels) {
            const std::uint32_t key = rgb_key(in);
            if (key != last_key_ || tier_ == Tier::keys) {
                put(i, key);
            } else if (tier_ == Tier::bytes) {
                shot_.pixels[i] = static_cast<std::uint8_t>(last_id_);
            } else if (tier_ == Tier::spill) {
                spill(i, last_id_);
            } else {
                shot_.ids[i] = static_cast<std::uint16_t>(last_id_);
            }
            if (tier_ != Tier::keys) {
                shot_.counts[last_id_] += 1;
            }
        }
    }

    void finish() {
        sort_spill();
        shot_.colour_count = tier_ == Tier::keys ? key_count_ : shot_.colours.size();
    }

  private:
    enum class Tier { bytes, spill, ids, keys };
    // Twice as many slots as colours at least: 1024 at first, so that a
    // small shot does not clear the 2^17 slots of 65536 colours.
    static constexpr unsigned first_slot_bits = 10;

    // Sets last_id_ to key's number, giving it one (or a wider tier) if new.
    void find(std::uint32_t key) {
        last_key_ = key;
        if (tier_ == Tier::keys) {
            count_key(key);
            return;
        }
        if (slots_.empty()) {
            slots_.assign(std::size_t{1} << first_slot_bits, 0);
            shift_ = 32 - first_slot_bits;
        }
        const std::size_t mask = slots_.size() - 1;
        std::size_t h = slot_of(key);
        while (slots_[h] != 0 && shot_.colours[slots_[h] - 1] != key) {
            h = (h + 1) & mask;
        }
        if (slots_[h] == 0) {
            if (shot_.colours.size() == 256 && tier_ == Tier::bytes) {
                tier_ = Tier::spill;
            } else if (shot_.colours.size() == 65536) {
                to_keys();
                count_key(key);
                return;
            }
            shot_.colours.push_back(key);
            if (shot_.counts.size() < shot_.colours.size()) {
                // Past 256 colours: the loop of bytes that held the counts
                // has ended.
                shot_.counts.resize(std::max<std::size_t>(256, 2 * shot_.counts.size()));
            }
            slots_[h] = static_cast<std::uint32_t>(shot_.colours.size());
            if (2 * shot_.colours.size() > slots_.size()) {
                grow();
            }
            last_id_ = static_cast<std::uint32_t>(shot_.colours.size() - 1);
            return;
        }
        last_id_ = slots_[h] - 1;
    }
    void grow() {
        slots_.assign(2 * slots_.size(), 0);
        --shift_;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t k = 0; k < shot_.colours.size(); ++k) {
            std::size_t h = slot_of(shot_.colours[k]);
            while (slots_[h] != 0) {
                h = (h + 1) & mask;
            }
            slots_[h] = static_cast<std::uint32_t>(k + 1);
        }
    }
    static std::size_t hash(std::uint32_t key, unsigned shift) {
        return (key * 2654435761u) >> shift;
    }
    std::size_t slot_of(std::uint32_t key) const { return hash(key, shift_); }
    // Number id (from 255 on) at pixel i of a spilling shot; the whole shot
    // in two bytes a pixel once the spilled ones pass a sixteenth of it.
    void spill(std::size_t i, std::uint32_t id) {
        if (id < 255) {
            shot_.pixels[i] = static_cast<std::uint8_t>(id);
            return;
        }
        shot_.pixels[i] = 255;
        if (id == 255) {
            return; // a 255 not spilled is number 255
        }
        if (!shot_.spill_at.empty() && shot_.spill_at.back() >= i) {
            unsorted_ = true; // an interlaced shot's passes
        }
        shot_.spill_at.push_back(static_cast<std::uint32_t>(i));
        shot_.spill_ids.push_back(static_cast<std::uint16_t>(id));
        if (shot_.spill_at.size() > shot_.pixels.size() / 16) {
            to_ids();
        }
    }
    void sort_spill() {
        if (!unsorted_) {
            return;
        }
        std::vector<std::pair<std::uint32_t, std::uint16_t>> pairs(shot_.spill_at.size());
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            pairs[k] = {shot_.spill_at[k], shot_.spill_ids[k]};
        }
        std::sort(pairs.begin(), pairs.end());
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            shot_.spill_at[k] = pairs[k].first;
            shot_.spill_ids[k] = pairs[k].second;
        }
        unsorted_ = false;
    }
    void to_ids() {
        sort_spill();
        shot_.ids.resize(shot_.pixels.size());
        std::size_t next = 0;
        for (std::size_t k = 0; k < shot_.pixels.size(); ++k) {
            const bool spilled = next < shot_.spill_at.size() && shot_.spill_at[next] == k;
            shot_.ids[k] = spilled ? shot_.spill_ids[next++] : shot_.pixels[k];
        }
        release(shot_.pixels);
        release(shot_.spill_at);
        release(shot_.spill_ids);
        tier_ = Tier::ids;
    }
    void to_keys() {
        if (tier_ == Tier::spill) {
            to_ids();
        }
        shot_.wide.resize(shot_.ids.size());
        for (std::size_t k = 0; k < shot_.ids.size(); ++k) {
            shot_.wide[k] = shot_.colours[shot_.ids[k]];
        }
        seen_.assign(std::size_t{1} << 18, 0);
        for (const std::uint32_t key : shot_.colours) {
            count_key(key);
        }
        release(shot_.ids);
        release(shot_.counts);
        release(shot_.colours);
        release(slots_);
        tier_ = Tier::keys;
    }
    void count_key(std::uint32_t key) {
        std::uint64_t& word = seen_[key >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        key_count_ += (word & bit) == 0;
        word |= bit;
    }
    template <typename T>
    static void release(std::vector<T>& v) {
        v.clear();
        v.shrink_to_fit();
    }

    Shot& shot_;
    Tier tier_ = Tier::bytes;
    std::vector<std::uint32_t> slots_; // a colour's number + 1; 0: free
    unsigned shift_ = 32 - first_slot_bits;
    std::vector<std::uint64_t> seen_;
    std::uint64_t key_count_ = 0;
    std::uint32_t last_key_ = 0xFFFFFFFF; // no RGB key is
    std::uint32_t last_id_ = 0;
    bool unsorted_ = false; // spill_at out of order
};

} // namespace diagonal
