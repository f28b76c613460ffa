// Running another program for bakesuite: the generators and the renderer
// under test, each started directly (never through a shell) under a small
// helper of its own, a copy of bakesuite that ends everything the program
// started, also what left its process group, and keeps the time limit even
// when bakesuite itself is killed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace diagonal {

struct RunSpec {
    std::string program;           // a path: see find_program
    std::vector<std::string> args; // after argv[0], which is program
    std::string dir;               // the working directory, when dir_fd is -1
    bool keep_stderr = false;      // the tail of standard error; else it goes to /dev/null
    double timeout_seconds = 0;    // 0: no limit
    int dir_fd = -1;               // the working directory as an open folder
};

// How much of a program's standard error is kept: its end, where the last
// line is, whatever it prints before.
inline constexpr std::size_t stderr_tail_bytes = 4096;

struct RunOutcome {
    bool started = false;
    bool timed_out = false;
    int status = -1;         // exit status when it exited
    int signal = 0;          // the signal that ended it
    std::string error;       // why it did not start
    std::string stderr_tail; // the last stderr_tail_bytes of its standard error
    bool ok() const { return started && !timed_out && signal == 0 && status == 0; }
};

// Runs job to its end, and then ends every process it started. Standard
// input and output are /dev/null. Signals that bakesuite ignores or handles
// are back at their defaults in the program. When a signal is ending
// bakesuite, it does not return.
RunOutcome run_process(const RunSpec& job);

// "exited with status 3", "was killed by signal 6 (Aborted)", "timed out
// after 10 s", "could not be started: ..."
std::string describe_outcome(const RunOutcome& outcome, double timeout_seconds);

// An absolute path of name: as it is when it holds a slash (made absolute
// from the current directory), else found in the directories of PATH. Empty
// when there is no executable file there.
std::string find_program(const std::string& name);

// The directory of the running executable; empty when it cannot be known.
std::string own_directory();

// The last non-empty line of text (a program's standard error), without the
// newline, its control bytes as blanks.
std::string last_line(const std::string& text);

// Removes name (in the folder parent_fd, or AT_FDCWD) with everything in it,
// following no link: a link in it is removed, not what it points to.
void remove_tree(int parent_fd, const std::string& name);

// Makes every signal of process::ending_signals end the running programs
// with everything they started and remove the folder given to
// remove_on_signal before it ends bakesuite by the same signal. Called
// before any other thread is started.
void end_children_on_signal();
void remove_on_signal(const std::string& dir);
// mkdtemp(pattern), and the folder made is the one such a signal removes:
// both at once, so that a signal now either finds it or comes first (then
// this waits for the end). False with errno on failure.
bool make_removed_on_signal(std::string& pattern);
// Waits for the end when such a signal came: the runs it ended are no
// results, and nothing is said about them.
void wait_if_ending();
// For main's return: waits for the end when a signal is ending the run;
// after it, a signal ends the process at once.
void leave_unless_ending();

} // namespace diagonal
