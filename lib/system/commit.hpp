// How the programs write what they make: every output file goes through
// commit_outputs, which owns its life from a temporary name to the rename.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace diagonal {

// One output file: its name and how its bytes are produced into an open file.
// write returns false on failure; errno (when set) or why says what failed.
struct Output {
    std::string name;
    std::function<bool(std::FILE* fp, std::string& why)> write;
};

// The descriptor an output name stands for, as shells and awk read these
// names: "-", /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N and
// /proc/self/fd/N, also through symbolic links; -1 for any other name.
int descriptor_named(const std::string& name);

// The first of inputs that output is (the same device and inode through any
// name or link), or empty. "-" is standard output as an output and standard
// input as an input; only inputs that are regular files count, as nothing
// else is read as a data file or taken in place of one.
std::string input_it_is(const std::string& output, const std::vector<std::string>& inputs);

// Writes every output whole before any takes its name. A regular file (or a
// name not there yet) is written to a temporary file beside it, and all are
// renamed over their names only when each one is whole: a failure leaves the
// previous files as they were, and a name that is a link is replaced, not
// written through. A descriptor name (see descriptor_named) and a character
// device, also through a link, are written in place. A directory, FIFO,
// socket or block device is refused before anything is written. The renames
// happen under an advisory lock (flock) on each output folder, so that runs
// at once into one folder leave the set of one of them. False with error
// ("NAME: cannot ...: REASON") on failure. whole, when given, is called with
// each output's index as soon as it is written whole, before the renames.
bool commit_outputs(const std::vector<Output>& outputs, std::string& error,
                    const std::function<void(std::size_t)>& whole = {});

// False with error ("standard output: cannot write: Bad file descriptor")
// when standard output was closed when the program started, so that what it

} // namespace diagonal
