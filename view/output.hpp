// How the view programs write what they make: every output file goes through
// commit_outputs, which owns its life from a temporary name to the rename.
#pragma once

#include "render.hpp"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bakeview {

// Start-up of every view program, before it opens anything: descriptors 0 to
// 2 are opened on /dev/null when closed (so no output file can become the
// console); SIGPIPE and SIGXFSZ are ignored, so a reader that left or a
// file-size limit makes a write fail instead of killing the process; SIGINT,
// SIGTERM and SIGHUP remove the temporary files being written and then end
// the process by the same signal.
void start_program();

// One output file: its name and how its bytes are produced into an open file.
// write returns false on failure; errno (when set) or why says what failed.
struct Output {
    std::string name;
    std::function<bool(std::FILE* fp, std::string& why)> write;
};

// Writes every output to a temporary file beside its name and renames them
// all over their names only when each one is whole: a failure leaves the
// previous files as they were, and a name that is a link is replaced, not
// written through. False with error ("NAME: cannot ...: REASON") on failure.
// whole, when given, is called for each output as soon as it is written
// whole, before the renames.
bool commit_outputs(const std::vector<Output>& outputs, std::string& error,
                    const std::function<void(const Output&)>& whole = {});

// Writes one output to standard output.
bool write_to_stdout(const Output& output, std::string& error);

// Flushes standard output, noting the first error that lost anything.
void flush_stdout();
// Flushes standard output; false with error set when anything printed on it
// was lost (a full disk, a reader that left) since the program started.
bool stdout_ok(std::string& error);

// The palette as PNG colours: 6-bit components scaled to 8 bits.
struct Colours {
    std::uint8_t rgb[256][3];
};
Colours scaled_palette(const Bytes& palette);

// An 8-bit PNG of the picture: indexed with colours as PLTE and an sBIT of
// 6, 6, 6 for a one-channel picture; RGB for a three-channel one; deflated
// at zlib level (1 fast to 9 small).
bool write_png(std::FILE* fp, const Picture& picture, const Colours* colours, std::string& why,
               int level = 6);
// The picture's bytes as they are, row after row.
bool write_raw(std::FILE* fp, const Picture& picture, std::string& why);

} // namespace bakeview
