// Types and steps of huebake, the palette generator.
#pragma once

#include <cstdint>
#include <cstdio>

using BYTE = std::uint8_t;

// One palette entry; each component 0 to 63, the range of a VGA DAC register.
struct COLOR {
    BYTE r;
    BYTE g;
    BYTE b;
};
static_assert(sizeof(COLOR) == 3);

constexpr std::int16_t colors = 256;

// One component's bouncing ramp between 0 and 63.
struct RAMP {
    std::int16_t value;
    std::int16_t step;
};

// The three ramps as the first entry starts them: red by 2, green by 3, blue by 5.
struct RAMPS {
    RAMP r{0, 2};
    RAMP g{0, 3};
    RAMP b{0, 5};
};

// Takes the ramp's current value, then steps it; crossing a limit clamps the
// value to that limit and reverses the step.
BYTE advance(RAMP& ramp);

// The next palette entry, red, green and blue each from its own ramp.
COLOR next_color(RAMPS& ramps);

// Writes entries 0 to colors - 1, printing progress after each.
// False as soon as an entry cannot be written.
bool write_palette(std::FILE* fp);

// printf to standard output, flushed at once so progress shows on a terminal.
void say(const char* format, ...);

// Run set-up, first thing in main: a closed descriptor 0, 1 or 2 is reopened
// on /dev/null (false if that fails), so no later open can land on it.
bool reopen_standard_descriptors();

// SIGPIPE and SIGXFSZ ignored, so those faults fail a write instead of killing
// the run; SIGINT, SIGTERM and SIGHUP remove the file this run opened, then end
// it by the same signal.
void guard_signals();

// Opens name for writing as fopen(name, "wb") does, marking the file as the
// one a signal removes; signals are held off meanwhile, so one that comes
// before the open never removes an older file. Only a regular file is
// truncated and owned (through a link at name, the file it leads to); a
// character device is written in place and never removed; a FIFO, a socket
// or a block device is refused untouched (nullptr), so the open never waits.
std::FILE* open_owned(const char* name);

// After a failed write: removes the file open_owned created or truncated, if
// that very file still stands where it was found, and disowns it.
void remove_owned();

// The file is whole or already removed: a later signal leaves it alone.
void disown();

// The text a run prints instead of writing its file: the usage for exactly
// -h or --help as the first argument, the version for --version; nullptr for
// any other command line.
const char* info_text(int argc, char** argv);

// Prints an info_text; false when standard output did not take it whole.
bool print_info(const char* text);
