#include "tiles.hpp"

#include <climits>
#include <cstdarg>
#include <cstdlib>

void say(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

// n is at most 256, so i + n - 1 stays far inside 16 bits.
BYTE lower_neighbour(std::int16_t i, std::int16_t n) {
    return static_cast<BYTE>((i + n - 1) % n);
}

BYTE upper_neighbour(std::int16_t i, std::int16_t n) {
    return static_cast<BYTE>((i + 1) % n);
}

std::int16_t tile_count(const char* arg) {
    // strtol saturates at the long range; clamping then saturates at 16 bits,
    // so a huge count never wraps into a small or negative one.
    const long value = std::strtol(arg, nullptr, 10);
    if (value < INT16_MIN) {
        return INT16_MIN;
    }
    if (value > max_tiles) {
        return max_tiles;
    }
    return static_cast<std::int16_t>(value);
}

bool write_tiles(std::FILE* fp, std::int16_t n) {
    static BITMAP b, c;
    for (std::int16_t i = 0; i < n; ++i) {
        copy_pattern(b, pattern, lower_neighbour(i, n), static_cast<BYTE>(i),
                     upper_neighbour(i, n));
        transform(b, c);
        if (std::fwrite(c, sizeof(ROW), 16, fp) != 16) {
            return false;
        }
        say("Square %d\r", i);
    }
    return true;
}
