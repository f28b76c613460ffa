// Running another program for bakesuite: the generators and the renderer
// under test, each started directly (never through a shell) in a process
// group of its own, so that a time limit ends it with everything it started.
#pragma once

#include <string>
#include <vector>

namespace diagonal {

struct RunSpec {
    std::string program;           // a path: see find_program
    std::vector<std::string> args; // after argv[0], which is program
    std::string dir;               // the working directory
    std::string stderr_path;       // standard error goes here; empty: /dev/null
    double timeout_seconds = 0;    // 0: no limit
};

struct RunOutcome {
    bool started = false;
    bool timed_out = false;
    int status = -1;   // exit status when it exited
    int signal = 0;    // the signal that ended it
    std::string error; // why it did not start
    bool ok() const { return started && !timed_out && signal == 0 && status == 0; }
};

// Runs job to its end. Standard input and output are /dev/null. Signals
// that bakesuite ignores are back at their defaults in the program.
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

// The last non-empty line of a file (its last 4 KiB), without the newline.
std::string last_line(const std::string& path);

// Makes SIGINT, SIGTERM and SIGHUP end every running program's process group
// and remove the folder given to remove_on_signal before they end bakesuite
// as before. Called before any other thread is started.
void end_children_on_signal();
void remove_on_signal(const std::string& dir);
// Waits for the end when such a signal came: the runs it ended are no results.
void wait_if_ending();

} // namespace diagonal
