// Runs a built program as a user would, in a directory of its own, and
// collects what it leaves: exit status, console bytes, files.
#pragma once

#include <filesystem>
#include <functional>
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
    // With RunOptions::end_if_waiting_for_fifo: the program was seen waiting
    // to open a FIFO and was killed for it (status 128 + SIGKILL).
    bool waited_for_fifo = false;
};

struct RunOptions {
    // RLIMIT_FSIZE for the child. SIGXFSZ is at its default action, as a shell
    // leaves it, so only the program itself can turn a write past the limit
    // into a failure it reports. Negative: no limit.
    long file_size_limit = -1;
    // Standard output is a pipe nobody reads (its reader already closed), with
    // SIGPIPE at its default action as under a shell.
    bool stdout_reader_gone = false;
    // This descriptor (0, 1 or 2) is closed when the program starts, as
    // `prog <&-`, `prog >&-` or `prog 2>&-` leave it. Negative: none.
    int closed_descriptor = -1;
    // Non-zero: this signal is ignored when the program starts, as under nohup.
    int ignored_signal = 0;
    // Non-zero: standard output is a pipe that is already full, so the program
    // stops in its first console write; once it sits there, when_stopped is
    // called, the program is sent this signal, and then the pipe is drained.
    // The pipe's earlier contents are not part of RunResult::out.
    int signal_at_first_write = 0;
    std::function<void()> when_stopped = nullptr;
    // With signal_at_first_write: how many bytes the full pipe still takes,
    // so that the program stops in the first write that does not fit (at
    // most a page; every write before it must be this small in all).
    std::size_t stdout_room = 0;
    // Non-empty: standard output is this file opened for writing (/dev/full).
    std::string stdout_path = {};
    // The program is killed as soon as it is seen waiting in the kernel for a
    // FIFO's other end, where it would wait forever; RunResult says so. For
    // runs that print little (the console is read only after the program).
    bool end_if_waiting_for_fifo = false;
};

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& dir, const RunOptions& options = {});

// Whether this system shows which system call a process is blocked in
// (/proc/PID/syscall), which signal_at_first_write needs.
bool can_see_blocked_system_calls();

// The file's bytes; empty when it does not exist.
std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::string& bytes);

// A generator's failed write, as a user sees it: status 1, the console ends in
// "Couldn't write NAME.\n" with no completion message, and nothing is left at
// NAME in dir, or, when link_stays, exactly the link that stood there.
void expect_failed_write(const RunResult& run, const std::filesystem::path& dir,
                         const std::string& name, const std::string& link_stays = {});

// "tilebake 12abc" style label for SCOPED_TRACE.
std::string describe(const std::string& program, const std::vector<std::string>& args);

} // namespace testing_support
