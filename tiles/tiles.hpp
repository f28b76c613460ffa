// Types and steps of tilebake, the tile-set generator.
#pragma once

#include <cstdint>
#include <cstdio>

using BYTE = std::uint8_t;
using ROW = BYTE[16];   // 16 bytes, one tile row, x = 0 to 15 (gridbake's ROW: a 255-byte map row)
using BITMAP = ROW[16]; // one tile, y = 0 (top) to 15; pixel (x, y) is byte 16 * y + x

constexpr std::int16_t max_tiles = 256;

// The one picture every tile shows; cells are colour roles 0, 1 and 2.
extern const BITMAP pattern;

// Paints the roles of patt into b: role 1 takes l, role 0 takes m, role 2 takes h.
// Any other role leaves the pixel of b as it was.
void copy_pattern(ROW* b, const ROW* patt, BYTE l, BYTE m, BYTE h);

// Reorders a painted tile into its four-plane record: plane p holds the pixel
// columns x with x mod 4 == p, row by row.
void transform(const ROW* b, ROW* c);

// Role 1 and role 2 colours of tile i in a set of n tiles: its neighbours'
// numbers, wrapping around at both ends.
BYTE lower_neighbour(std::int16_t i, std::int16_t n);
BYTE upper_neighbour(std::int16_t i, std::int16_t n);

// The tile count an argument asks for: decimal, saturated to the 16-bit range,
// then limited to max_tiles. No digits counts as 0.
std::int16_t tile_count(const char* arg);

// Paints, converts and writes tiles 0 to n - 1, printing progress after each.
// False as soon as a record cannot be written.
bool write_tiles(std::FILE* fp, std::int16_t n);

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
