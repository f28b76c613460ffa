// bakesuite's steps: the work folder and the data sets in it, a case run by
// the renderer or judged from a prepared folder, and the prepared suite.
#pragma once

#include "suite/run.hpp"
#include "system/commit.hpp"
#include "system/process.hpp"
#include "write/png.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace diagonal {

// A folder the program may fill: one that does not exist yet, or an empty one.
bool new_or_empty(const std::string& dir, std::string& error);
// Makes dir unless it is there.
bool make_folder(const std::string& dir, std::string& error);

// The work folder, TMPDIR/bakesuite-PID.XXXXXX: the data sets, and a private
// copy of one for every case while it runs; removed with everything in it
// at the end, or by a signal that ends the run. It holds the file
// bakesuite.run, locked (flock) for as long as the run lasts, so that the
// next run can tell the folder of a killed one and remove it.
class WorkDir {
  public:
    WorkDir() = default;
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    ~WorkDir();
    // Removes what killed runs left, then makes the folder.
    bool make(std::string& error);
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

  private:
    std::string path_;
    int fd_ = -1;
    int lock_fd_ = -1;
};

// Removes the work folders in base whose runs are gone (their pid is no
// process, and their bakesuite.run is not locked) and that are this user's.
void remove_left_behind(const std::string& base);

// The report folder of -o, new or empty: made when it is not there, opened
// and locked (flock) for the run, so that two runs given one folder cannot
// mix their pages; the report is written into the folder opened, wherever
// its name points by then. A folder made here and left empty is removed.
class ReportFolder {
  public:
    ReportFolder() = default;
    ReportFolder(const ReportFolder&) = delete;
    ReportFolder& operator=(const ReportFolder&) = delete;
    ~ReportFolder();
    bool open(const std::string& dir, std::string& error);
    int fd() const { return fd_; }

  private:
    std::string path_;
    int fd_ = -1;
    bool made_ = false;
};

// Every data set of the table made in WORK/sets by the generators (beside
// bakesuite's executable, else on PATH) and loaded, by name.
bool make_sets(const std::string& work, std::map<std::string, DataSet>& sets, std::string& error);

// The table's cases at a view size and form, each with its position and
// properties, without a verdict yet.
SuiteRun suite_run(std::uint32_t width, std::uint32_t height, Form form,
                   const std::map<std::string, DataSet>& sets);

// "07": a case's folder name.
std::string two_digits(int n);
// SHOT.PNG or SHOT.RAW
const char* default_shot_name(Form form);

struct RendererCommand {
    std::string program;           // an absolute path
    std::vector<std::string> args; // with the placeholders
    double timeout = 10;
};

// Runs the renderer for case c in a private copy of its data set under work
// and judges its shot.
// The renderer's arguments for case c, the placeholders replaced; dir is
// the case's folder.
std::vector<std::string> renderer_arguments(const SuiteRun& run, const RendererCommand& renderer,
                                            const CaseResult& c, const std::string& dir);

// The case's folder is made anew (one that is there already is trouble),
// and every file in it without following a link.
void run_case(const SuiteRun& run, const RendererCommand& renderer, const WorkDir& work,
              const DataSet& data, CaseResult& c);

// CASES.TXT of a prepared suite: "NN X Y RX RY W H FORM NAME" a line (the
// reduced position, for a renderer without 64-bit numbers, and the shot's
// name), ended by CR LF.
std::string cases_text(const SuiteRun& run);
// The suite as folders SUITE/NN with their data sets, and SUITE/CASES.TXT last.
bool prepare_suite(const std::string& suite, const SuiteRun& run,
                   const std::map<std::string, DataSet>& sets, std::string& error);
// The size, form and shot name (empty for lines of the older form "NN X Y W
// H FORM", which is read too) from SUITE/CASES.TXT, whose cases must be the
// table's, every line in the same form.
bool read_cases(const std::string& suite, const std::map<std::string, DataSet>& sets,
                std::uint32_t& width, std::uint32_t& height, Form& form, std::string& name,
                std::string& error);
// Judges the shot SUITE/NN/NAME (empty: the form's default name).
void check_case(const std::string& suite, const std::string& name, const SuiteRun& run,
                const DataSet& data, CaseResult& c);

// An output of text, for commit_outputs.
Output text_output(const std::string& name, const std::string& text);

// Runs body(k) for every case, jobs at a time.
template <typename Body>
void for_each_case(std::size_t count, unsigned jobs, Body body) {
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t k = next++; k < count; k = next++) {
            body(k);
        }
    };
    std::vector<std::thread> threads;
    try {
        for (unsigned j = 1; j < jobs && j < count; ++j) {
            threads.emplace_back(worker);
        }
    } catch (const std::system_error&) {
        // No memory for another thread: the ones there take its cases.
    } catch (const std::bad_alloc&) {
    }
    worker();
    for (std::thread& t : threads) {
        t.join();
    }
}

} // namespace diagonal
