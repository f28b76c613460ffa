/*
 * Generates the palette from three independent ramps, each entry taking one value from every ramp
 * and moving it on. The ramps live inside write_palette, so each call starts again from black.
 */
#include "palette.hpp"

#include <cstdarg>

void say(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

BYTE advance(RAMP& ramp) {
    const auto stored = static_cast<BYTE>(ramp.value);
    ramp.value = static_cast<std::int16_t>(ramp.value + ramp.step);
    // Blue goes 55, 60, then 65 clamps to 63 and falls to 58; green lands on 63 exactly, so it
    // stores 63 twice.
    if (ramp.value > 63) {
        ramp.value = 63;
        ramp.step = static_cast<std::int16_t>(-ramp.step);
    } else if (ramp.value < 0) {
        ramp.value = 0;
        ramp.step = static_cast<std::int16_t>(-ramp.step);
    }
    return stored;
}

COLOR next_color(RAMPS& ramps) {
    COLOR c;
    c.r = advance(ramps.r);
    c.g = advance(ramps.g);
    c.b = advance(ramps.b);
    return c;
}

bool write_palette(std::FILE* fp) {
    RAMPS ramps;
    for (std::int16_t i = 0; i < colors; ++i) {
        const COLOR c = next_color(ramps);
        if (std::fwrite(&c, sizeof c, 1, fp) != 1) {
            return false;
        }
        say("Palette %d\r", i);
    }
    return true;
}
