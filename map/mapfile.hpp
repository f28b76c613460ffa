// Types and steps of gridbake, the map generator, and the map file layout.
#pragma once

#include <cstdint>
#include <cstdio>

using BYTE = std::uint8_t;
using WORD = std::uint16_t; // stored low byte first in the file
using ROW = BYTE[255];      // 255 bytes, one map row of the greatest width (tilebake's ROW: 16)

constexpr std::int16_t max_side = 255;

// The 32-byte header in front of the cells. Fields are in file order; the file
// copy is made byte by byte (encode_header), so the host's byte order and
// padding never reach the file.
struct MAPHEADER {
    BYTE name[12]; // "Diagonal", NUL, 0x1A (DOS end of file), 0xFF, 0xFF
    WORD width;
    WORD height;
    WORD extent; // width * height, the byte length of the cell area
    WORD off_x1;
    WORD off_y1; // a row given as its byte offset in the cell area
    WORD off_x2;
    WORD off_y2;
    WORD x_wrap;
    WORD y_wrap;
    WORD magic;
};
static_assert(sizeof(MAPHEADER) == 32);

constexpr WORD map_magic = 100;

// A side length an argument asks for: decimal, saturated to the 16-bit range,
// then limited to max_side. No digits counts as 0.
std::int16_t side_length(const char* arg);

// The header of a width x height map named name (at most 8 characters).
// width and height are 1 to 255.
MAPHEADER make_header(const char* name, std::int16_t width, std::int16_t height);

// The header as it is stored: 32 bytes, every WORD low byte first.
void encode_header(const MAPHEADER& mh, BYTE out[32]);

// Row i of the diagonal stripes: each row starts one tile number later than the
// one above, and column 0 carries the mark 0 in row 0 and 1 below it.
void fill_row(ROW r, std::int16_t i, std::int16_t width);

// Writes the header and every row, printing progress after each row.
// False as soon as a write fails.
bool write_map(std::FILE* fp, const MAPHEADER& mh);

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
