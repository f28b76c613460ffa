// Runs a built program as a user would, in a directory of its own, and
// collects what it leaves: exit status, console bytes, files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// A fresh empty directory, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

struct RunResult {
    int status = -1; // exit status; 128 + signal number when killed
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
};

struct RunOptions {
    // RLIMIT_FSIZE for the child, with SIGXFSZ ignored (see below) so that
    // writes past it fail with EFBIG instead of killing the process.
    // Negative: no limit.
    long file_size_limit = -1;
    // With the limit: leave SIGXFSZ at its default action, as a shell does, so
    // that a program that does not ignore it itself is killed by it.
    bool sigxfsz_default = false;
    // Standard output is a pipe nobody reads (its reader already closed), with
    // SIGPIPE at its default action as under a shell.
    bool stdout_reader_gone = false;
};

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& dir, const RunOptions& options = {});

// The file's bytes; empty when it does not exist.
std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::string& bytes);

// A generator's failed write, as a user sees it: status 1, the console ends in
// "Couldn't write NAME.\n" with no completion message, and no file NAME is
// left in dir (not even the link that stood there).
void expect_failed_write(const RunResult& run, const std::filesystem::path& dir,
                         const std::string& name);

// "tilebake 12abc" style label for SCOPED_TRACE.
std::string describe(const std::string& program, const std::vector<std::string>& args);

} // namespace testing_support
