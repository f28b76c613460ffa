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

// Notes the files a run reads (only regular files count), so that no output
// ever replaces one: checked again in the output's opened folder just before
// its rename, whatever a link on the way points at by then.
void protect_inputs(const std::vector<std::string>& inputs);

// One output's place, taken before its bytes are made. A regular file (or
// a name not there yet) is written to a temporary file in its folder, the
// folder opened once: the check that the name is no input and the rename
// act on that opened folder, so a link on the path swapped meanwhile cannot
// redirect them; a link in the last part is replaced, not followed. The
// temporary file has no name while it is written (O_TMPFILE) where the file
// system allows; else it is .NAME.XXXXXX beside the name. A descriptor name
// (see descriptor_named) and a character device, also through a link, are
// written in place. A directory, FIFO, socket or block device is refused.
class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file of an output never committed.
    ~OutputFile();

    // Takes name's place (its last part in the folder dir_fd when that is
    // not -1): false with error ("NAME: cannot create: REASON") when it
    // cannot be written.
    bool open(const std::string& name, std::string& error, int dir_fd = -1);
    // Writes the bytes, flushed and closed; false with error ("NAME: cannot
    // write: REASON").
    bool write(const Output& output, std::string& error);
    const std::string& name() const { return name_; }

  private:
    friend bool commit_files(std::vector<OutputFile*> const& files, std::string& error);
    void drop() noexcept;
    std::string name_, base_;
    int place_ = 0; // how it reaches its name: see commit.cpp
    int dir_fd_ = -1, fd_ = -1, descriptor_ = -1;
    int slot_ = -1; // a named temporary file's entry for the signal handler
    std::string temp_;
    bool written_ = false;
};

// Gives every written file its name, under an advisory lock (flock) on each
// output folder, so that runs at once into one folder leave the set of one
// of them; a name that is an input by now is refused. False with error on
// failure ("NAME: cannot replace: REASON").
bool commit_files(std::vector<OutputFile*> const& files, std::string& error);

// Writes every output whole before any takes its name (open, write and
// commit_files in turn): a failure leaves the previous files as they were.
// False with error ("NAME: cannot ...: REASON") on failure. whole, when
// given, is called with each output's index as soon as it is written whole,
// before the renames. dir_fd, when not -1, is the folder the names are in.
bool commit_outputs(const std::vector<Output>& outputs, std::string& error,
                    const std::function<void(std::size_t)>& whole = {}, int dir_fd = -1);

} // namespace diagonal
