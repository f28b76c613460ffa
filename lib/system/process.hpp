// Start-up of every program of the kit and the state the output commit
// shares with the signal handler: the temporary files being written.
#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>

namespace diagonal {

// Start-up of every view program, before it opens anything: descriptors 0 to
// 2 are opened on /dev/null when closed (so no output file can become the
// console); SIGPIPE and SIGXFSZ are ignored, so a reader that left or a
// file-size limit makes a write fail instead of killing the process; every
// signal of ending_signals removes the temporary files being written and
// then ends the process by the same signal.
void start_program();

// False with error ("standard output: cannot write: Bad file descriptor")
// when standard output was closed when the program started, so that what it
// prints there would be lost.
bool stdout_was_open(std::string& error);

// Runs body, a program's main after start_program, so that running out of
// memory anywhere in it is the message "PROGRAM: out of memory" and status
// 2 (trouble), with the temporary files being written removed, never an
// abort; a thread that cannot be started is said the same way.
int guarded_main(const char* program, int (*body)(int, char**), int argc, char** argv);

// Flushes standard output, noting the first error that lost anything.
void flush_stdout();
// Flushes standard output; false with error set when anything printed on it
// was lost (a full disk, a reader that left) since the program started.
bool stdout_ok(std::string& error);

namespace process {

// Temporary files being written, for the signal handler: fixed storage, so
// the handler touches nothing but these bytes and unlinkat. Each is a name
// in the folder open as pending_dir.
inline constexpr int max_pending = 32;
extern char pending_name[max_pending][4096];
extern int pending_dir[max_pending];
extern volatile std::sig_atomic_t pending_used[max_pending];

// The permissions of a new file under the umask the program started with.
mode_t file_mode();
// Whether descriptor fd (0 to 2) was closed when the program started: what
// is written to it goes to the /dev/null put in its place, and is lost.
bool closed_at_start(int fd);

// The asynchronous signals whose default action ends a process: HUP, INT,
// QUIT, TERM, ALRM, USR1, USR2, VTALRM, PROF, XCPU, POLL, PWR and the
// real-time ones. Each one ends a program of the kit as described above.
sigset_t ending_signals();

// Removes the temporary files being written (the signal handler's work,
// for a run that ends otherwise before their renames).
void remove_pending();

// Keeps the fatal signals out while a temporary file is created and noted, or
// while the outputs are renamed, so that neither is left half done.
class SignalsHeld {
  public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t old_;
};

} // namespace process

} // namespace diagonal
