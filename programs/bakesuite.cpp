// bakesuite: runs a renderer over a fixed suite of Diagonal data sets and
// positions, judges every frame as bakediff does and says in what pattern the
// failures fall; or prepares the suite for a renderer that cannot be started
// per case (inside an emulator) and judges what it left.
#include "build_info.hpp"
#include "cli.hpp"
#include "report/csv.hpp"
#include "report/json.hpp"
#include "report/junit.hpp"
#include "report/page.hpp"
#include "report/tap.hpp"
#include "suite/baseline.hpp"
#include "suite/cases.hpp"
#include "suite/run.hpp"
#include "suite/steps.hpp"
#include "suite/suite_json.hpp"
#include "system/commit.hpp"
#include "system/process.hpp"
#include "system/runner.hpp"
#include "write/png.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace diagonal;

namespace {

// Status 1 is for a failing case, so a run that could not be judged needs another number.
constexpr int trouble = 2;

// run is the default and also means that no mode option has been seen yet; take_mode and
// take_merge rely on that to refuse a second one.
enum class Mode { run, prepare, check, merge };

// What the command line asks beyond the shared Options.
struct Request {
    Options options;
    // Set by --prepare, --check or --merge; --list is a flag in options and leaves the mode at
    // run.
    Mode mode = Mode::run;
    // dir is the suite's folder for --prepare and --check, but the first JSON file for --merge.
    // name stays empty without -n until CASES.TXT has been read.
    std::string dir, junit, json, name, only;
    // Empty names mean that the option was not given, which is why take_file refuses an empty
    // value.
    std::string baseline, write_baseline, csv;
    unsigned retry = 0;
    unsigned shard = 0, shards = 0; // --shard K/N; 0: the whole table
    // 0 means not given; parse_args then puts in the number of processors, so run sees at least 1.
    unsigned jobs = 0;
    double timeout = 10;
    // These tell an option that was given from its default: "-t 10" leaves the same timeout as no
    // -t at all, yet must be refused where nothing is run.
    bool timeout_given = false, jobs_given = false, junit_given = false, json_given = false,
         name_given = false;
    // A copy of the operands: the renderer's program and its arguments. For --merge the operands
    // are files, and this list is emptied.
    std::vector<std::string> command;
};

// The request a row's take fills in: its context.
Request& request_of(void* context) {
    // The cast holds because parse_args passes the address of its Request to parse_command_line.
    // Another type of context would go unnoticed by the compiler.
    return *static_cast<Request*>(context);
}

bool take_jobs(const std::string& value, Options&, void* context, std::string& error) {
    Request& r = request_of(context);
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(value.c_str(), &end, 10);
    // strtol by itself takes leading blanks and a sign, so the test on the first character refuses
    // " 4" and "+4". The end pointer refuses "4x", errno a number too long for the type, and an
    // empty value fails as 0.
    if (*end != '\0' || errno != 0 || v < 1 || v > 256 || !(value[0] >= '0' && value[0] <= '9')) {
        error = "jobs '" + value + "' is not a number from 1 to 256";
        return false;
    }
    r.jobs = static_cast<unsigned>(v);
    r.jobs_given = true;
    return true;
}

bool take_seconds(const std::string& value, Options&, void* context, std::string& error) {
    Request& r = request_of(context);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(value.c_str(), &end);
    // Written as !(v > 0) so that a NaN, for which each comparison is false, is refused too. The
    // first character must be a digit, which turns away "inf" and ".5" while "0.5" passes.
    if (*end != '\0' || errno != 0 || !(v > 0) || v > 86400 ||
        !(value[0] >= '0' && value[0] <= '9')) {
        error = "time limit '" + value + "' is not a number of seconds above 0, at most 86400";
        return false;
    }
    r.timeout = v;
    r.timeout_given = true;
    return true;
}

// The folder's name goes into the shared options and not into the Request, so later code tests
// options.output to see whether a report is wanted.
bool take_report(const std::string& value, Options& options, void*, std::string& error) {
    if (value.empty()) {
        error = "the report folder's name must not be empty";
        return false;
    }
    options.output = value;
    return true;
}

bool take_junit(const std::string& value, Options&, void* context, std::string& error) {
    Request& r = request_of(context);
    if (value.empty()) {
        error = "the JUnit file's name must not be empty";
        return false;
    }
    r.junit = value;
    r.junit_given = true;
    return true;
}

bool take_json(const std::string& value, Options&, void* context, std::string& error) {
    Request& r = request_of(context);
    if (value.empty()) {
        error = "the JSON file's name must not be empty";
        return false;
    }
    r.json = value;
    r.json_given = true;
    return true;
}

// The shared half of --prepare and --check. --merge has a function of its own because its value is
// a file, and its message for an empty one differs.
bool take_mode(Request& r, Mode mode, const std::string& value, std::string& error) {
    // Any earlier mode option is refused, even the same one given twice, since the second folder
    // would silently replace the first.
    if (r.mode != Mode::run) {
        error = r.mode == Mode::merge ? "only one of --prepare, --check and --merge is taken"
                                      : "only one of --prepare and --check is taken";
        return false;
    }
    if (value.empty()) {
        error = "the suite folder's name must not be empty";
        return false;
    }
    r.mode = mode;
    r.dir = value;
    return true;
}

// Only the first file is the option's value. The others arrive as operands, and merge puts them
// together again.
bool take_merge(const std::string& value, Options&, void* context, std::string& error) {
    Request& r = request_of(context);
    if (r.mode != Mode::run) {
        error = "only one of --prepare, --check and --merge is taken";
        return false;
    }
    if (value.empty()) {
        error = "the JSON file's name must not be empty";
        return false;
    }
    r.mode = Mode::merge;
    r.dir = value;
    return true;
}

bool take_prepare(const std::string& value, Options&, void* context, std::string& error) {
    Request& r = request_of(context);
    return take_mode(r, Mode::prepare, value, error);
}

bool take_check(const std::string& value, Options&, void* context, std::string& error) {
    Request& r = request_of(context);
    return take_mode(r, Mode::check, value, error);
}

// The list is parsed here only to refuse a bad one at once. The text is kept, and run parses it
// again when it has the results to choose from.
bool take_only(const std::string& value, Options&, void* context, std::string& error) {
    Request& r = request_of(context);
    std::vector<bool> selected;
    if (!parse_case_list(value, suite_cases().size(), selected, error)) {
        return false;
    }
    r.only = value;
    return true;
}

// Shared by the three options that differ only in the field they fill and the word in the message.
bool take_file(std::string& into, const char* what, const std::string& value, std::string& error) {
    if (value.empty()) {
        error = std::string("the ") + what + " file's name must not be empty";
        return false;
    }
    into = value;
    return true;
}

bool take_baseline(const std::string& value, Options&, void* context, std::string& error) {
    return take_file(request_of(context).baseline, "baseline", value, error);
}

bool take_write_baseline(const std::string& value, Options&, void* context, std::string& error) {
    return take_file(request_of(context).write_baseline, "baseline", value, error);
}

bool take_csv(const std::string& value, Options&, void* context, std::string& error) {
    return take_file(request_of(context).csv, "CSV", value, error);
}

bool take_retry(const std::string& value, Options&, void* context, std::string& error) {
    long long n = 0;
    // The test for a digit comes before parse_integer, so an empty value, "-1" and "+3" are
    // refused whatever that function accepts. 0 is allowed and means the same as no --retry.
    if (value.empty() || value[0] < '0' || value[0] > '9' || !parse_integer(value, 0, 100, n)) {
        error = "retries '" + value + "' is not a number from 0 to 100";
        return false;
    }
    request_of(context).retry = static_cast<unsigned>(n);
    return true;
}

bool take_shard(const std::string& value, Options&, void* context, std::string& error) {
    const std::size_t slash = value.find('/');
    long long k = 0;
    long long n = 0;
    // Each half must start with a digit, which refuses an empty half and a sign, as in "/5" or
    // "+1/5".
    const auto digits = [](const std::string& t) {
        return !t.empty() && t[0] >= '0' && t[0] <= '9';
    };
    // The order matters: N is parsed before K because it is K's upper limit. "2/5" gives n = 5 and
    // then k = 2, while "6/5" fails on its second half. N may not exceed the number of cases, or
    // some shards would have nothing to run.
    if (slash == std::string::npos || !digits(value.substr(0, slash)) ||
        !digits(value.substr(slash + 1)) ||
        !parse_integer(value.substr(slash + 1), 1, static_cast<long long>(suite_cases().size()),
                       n) ||
        !parse_integer(value.substr(0, slash), 1, n, k)) {
        error = "shard '" + value + "' is not K/N with N from 1 to " +
                std::to_string(suite_cases().size()) + " and K from 1 to N";
        return false;
    }
    request_of(context).shard = static_cast<unsigned>(k);
    request_of(context).shards = static_cast<unsigned>(n);
    return true;
}

bool take_name(const std::string& value, Options&, void* context, std::string& error) {
    Request& r = request_of(context);
    // The name is joined to each case's own folder, so a slash would lead out of the place where
    // that case's shot belongs.
    if (value.empty() || value.find('/') != std::string::npos) {
        error = "the shot's name '" + value + "' must be a name, not a path";
        return false;
    }
    r.name = value;
    r.name_given = true;
    return true;
}

// The options that replace running COMMAND stand in the same table as the rest. Which of them go
// together is not expressed here; parse_args checks that once everything is read.
const CommandLine command{
    "bakesuite",
    "-- COMMAND [ARG...]",
    {"Runs COMMAND once for every case of a fixed suite of Diagonal data sets and positions, in "
     "a private copy of the case's data set, and judges the frame it writes as bakediff does. In "
     "COMMAND's arguments {x} {y} are the position as the case gives it, {rx} {ry} the position "
     "reduced into the wrapped map, {w} {h} the view size, {shot} the path the frame must be "
     "written to (in the form of -f) and {dir} the data-set folder. Prints TAP version 13, with "
     "the pattern the failures follow.",
     "bakesuite --prepare DIR [-s WxH] [-f FORM] writes the suite as folders DIR/NN and "
     "DIR/CASES.TXT instead; bakesuite --check DIR [-n NAME] [-o DIR] [-j N] [--junit FILE] "
     "judges the shots such a suite holds; bakesuite --merge FILE... [--junit FILE] merges the "
     "JSON of the shards of a run (--shard K/N --json FILE) into the TAP of one run; bakesuite "
     "--list prints the table of cases."},
    {
        {'s', nullptr, "-s WxH", "[-s WxH]", "view size (default 320x200)", take_size},
        {'f', nullptr, "-f FORM", "[-f png|linear|planar]",
         "shot form: png (default), linear or planar", take_form},
        {'o', nullptr, "-o DIR", "[-o DIR]",
         "write a report (pictures and index.html) into DIR,\nnew or empty", take_report},
        {'j', nullptr, "-j N", "[-j N]", "run N cases at once (default: the number of\nprocessors)",
         take_jobs},
        {'t', nullptr, "-t SECONDS", "[-t SECONDS]", "each run's time limit (default 10)",
         take_seconds},
        {'\0', "junit", "--junit FILE", "[--junit FILE]", "write the results as JUnit XML too",
         take_junit},
        {'\0', "json", "--json FILE", nullptr, "write the results as JSON too", take_json},
        {'\0', "prepare", "--prepare DIR", nullptr, "write the suite as folders for --check",
         take_prepare},
        {'\0', "check", "--check DIR", nullptr, "judge the shots a prepared suite holds",
         take_check},
        {'n', nullptr, "-n NAME", nullptr,
         "the shot's name in each folder (default SHOT.PNG\nor SHOT.RAW)", take_name},
        {'\0', "only", "--only LIST", "[--only LIST]",
         "run or check only the cases LIST names, e.g.\n3,7,10-12", take_only},
        {'\0', "shard", "--shard K/N", "[--shard K/N]",
         "run or check only part K of N: the cases whose\nnumber is K, K + N, K + 2N, ...",
         take_shard},
        {'\0', "baseline", "--baseline FILE", "[--baseline FILE]",
         "the failures FILE expects are XFAIL, not FAIL", take_baseline},
        {'\0', "write-baseline", "--write-baseline FILE", "[--write-baseline FILE]",
         "write this run's failures to FILE as a baseline", take_write_baseline},
        {'\0', "retry", "--retry N", "[--retry N]",
         "run a failing case again up to N times; tries\nthat differ make it FLAKE", take_retry},
        {'\0', "csv", "--csv FILE", "[--csv FILE]",
         "write a line a case to FILE: status, diagnosis,\ndiffering pixels, run time", take_csv},
        {'\0', "merge", "--merge FILE...", nullptr,
         "merge the shards' JSON files, FILE and the\noperands, into one run's TAP", take_merge},
        {'\0', "list", "--list", nullptr,
         "print the cases: number, set, position and\nreduced position, one a line", nullptr,
         &Options::list},
        help_row(),
        version_row(),
    },
    {"Exit status: 0 every case passes; 1 a case fails; 2 trouble (usage, no generators, a "
     "renderer that fails, times out or writes no shot)."},
    17,
    trouble,
};

// The run ends with the status given; none: it goes on with r.
std::optional<int> parse_args(int argc, char** argv, Request& r) {
    // The last argument is the context that each take function gets back and turns into a Request.
    if (const auto status = parse_command_line(command, argc, argv, r.options, &r)) {
        return status;
    }
    const Options& o = r.options;
    r.command = o.operands;
    // The list returns before the number of jobs is worked out, since it starts no case, and
    // before the demand for a COMMAND, which it does not need.
    if (o.list) {
        if (r.mode != Mode::run || !r.command.empty() || !o.output.empty() || r.jobs_given ||
            r.junit_given || r.json_given || r.timeout_given || !r.only.empty() || o.size_given ||
            o.form_given || r.shards != 0 || !r.baseline.empty() || !r.write_baseline.empty() ||
            r.retry != 0 || !r.csv.empty()) {
            return usage_error(command, "--list takes nothing else");
        }
        return std::nullopt;
    }
    if (r.mode == Mode::merge) {
        if (!o.output.empty() || r.jobs_given || r.timeout_given || o.size_given || o.form_given ||
            r.name_given || !r.only.empty() || r.shards != 0 || !r.write_baseline.empty() ||
            r.retry != 0) {
            return usage_error(command, "--merge takes only --junit, --json, --csv and --baseline");
        }
        // The shards' files are the value of --merge and the operands after it. The baseline is
        // read as well, so it is guarded with them.
        std::vector<std::string> inputs = {r.dir};
        inputs.insert(inputs.end(), o.operands.begin(), o.operands.end());
        if (!r.baseline.empty()) {
            inputs.push_back(r.baseline);
        }
        for (const std::string& output : {r.junit, r.json, r.csv}) {
            if (output.empty()) {
                continue;
            }
            // input_it_is gives back the input that the output would replace, or an empty string
            // when there is none. The check comes before run opens the JUnit and JSON files.
            if (const std::string input = input_it_is(output, inputs); !input.empty()) {
                return usage_error(command,
                                   "the output '" + output + "' is the input '" + input + "'");
            }
        }
        // These operands were files, not a program to run. merge reads them from options.operands,
        // which keeps them.
        r.command.clear();
    }
    // Preparing judges nothing and writes the whole table, so options that choose cases or handle
    // results have no meaning there.
    if (r.mode == Mode::prepare && (!r.only.empty() || r.shards != 0 || !r.baseline.empty() ||
                                    !r.write_baseline.empty() || r.retry != 0 || !r.csv.empty())) {
        return usage_error(command, "--prepare takes only -s and -f");
    }
    // Both choose cases, and run follows just one of them.
    if (!r.only.empty() && r.shards != 0) {
        return usage_error(command, "only one of --only and --shard is taken");
    }
    // A prepared suite holds one finished shot a case; there is no renderer to start again.
    if (r.mode == Mode::check && r.retry != 0) {
        return usage_error(command, "--retry is for running COMMAND");
    }
    // run relies on this when it takes the first element of the command as the program.
    if (r.mode == Mode::run && r.command.empty()) {
        return usage_error(command, "no COMMAND given");
    }
    if (r.mode != Mode::run && r.mode != Mode::merge && !r.command.empty()) {
        return usage_error(command, "no COMMAND is run with --prepare or --check");
    }
    if (r.mode != Mode::check && r.name_given) {
        return usage_error(command, "-n is for --check");
    }
    if (r.mode == Mode::prepare &&
        (!o.output.empty() || r.jobs_given || r.junit_given || r.json_given)) {
        return usage_error(command, "--prepare takes only -s and -f");
    }
    if (r.junit_given && r.json_given && r.junit == r.json) {
        return usage_error(command, "--junit and --json name the same file");
    }
    if (r.mode != Mode::run && r.mode != Mode::merge && r.timeout_given) {
        return usage_error(command, "-t is for running COMMAND");
    }
    // A size or form given here could contradict the one the suite was prepared with, which is
    // what its shots follow.
    if (r.mode == Mode::check && (o.size_given || o.form_given)) {
        return usage_error(command, "--check takes the size and form from CASES.TXT");
    }
    if (o.form == Form::planar && o.width % 4 != 0) {
        return usage_error(command, "a planar frame's width must be a multiple of 4, not " +
                                        std::to_string(o.width));
    }
    if (r.mode == Mode::check) {
        // The prepared suite's files are this run's inputs.
        std::vector<std::string> inputs = {in_dir(r.dir, "CASES.TXT")};
        // The folders are named after the cases, which count from 1, in two digits: 01, 02 and so
        // on.
        for (std::size_t k = 1; k <= suite_cases().size(); ++k) {
            const std::string folder = in_dir(r.dir, two_digits(static_cast<int>(k)).c_str());
            // Both default names are listed because the one in use is not known until CASES.TXT
            // has been read. A name from -n is added to them; without -n it is empty and skipped.
            for (const std::string& name :
                 {std::string("SHOT.PNG"), std::string("SHOT.RAW"), r.name}) {
                if (!name.empty()) {
                    inputs.push_back(in_dir(folder, name.c_str()));
                }
            }
        }
        std::vector<std::string> outputs;
        for (const std::string& name : {r.junit, r.json, r.csv, r.write_baseline}) {
            if (!name.empty()) {
                outputs.push_back(name);
            }
        }
        if (const auto status = refuse_inputs_as_outputs(command, r.dir, outputs, inputs)) {
            return status;
        }
    }
    // XML among the TAP lines would leave neither of them readable by a program. The same goes for
    // the JSON below.
    if (!r.junit.empty() && descriptor_named(r.junit) == STDOUT_FILENO) {
        return usage_error(command,
                           "the JUnit XML cannot go to standard output, which holds the TAP");
    }
    if (!r.json.empty() && descriptor_named(r.json) == STDOUT_FILENO) {
        return usage_error(command, "the JSON cannot go to standard output, which holds the TAP");
    }
    if (r.jobs == 0) {
        const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
        // sysconf gives -1 when it cannot tell, which becomes 1. The upper end is the limit of -j:
        // 512 processors give 256 jobs.
        r.jobs = n < 1 ? 1 : n > 256 ? 256 : static_cast<unsigned>(n);
    }
    return std::nullopt;
}

// Says what went wrong, unless a signal is ending the run: then its cause
// (a generator or a folder it ended) is no trouble to tell.
void say_trouble(const std::string& error) {
    wait_if_ending();
    std::fprintf(stderr, "bakesuite: %s\n", error.c_str());
}

int prepare(const Request& r, const SuiteRun& run, const std::map<std::string, DataSet>& sets) {
    std::string error;
    // Only the suite is written in this mode: no renderer is started and no case is judged, so the
    // status is 0 or trouble.
    if (!prepare_suite(r.dir, run, sets, error)) {
        say_trouble(error);
        return trouble;
    }
    std::printf("%s: %zu cases of case table %d at %u x %u, %s\n", r.dir.c_str(),
                run.results.size(), suite_version, run.width, run.height, form_name(run.form));
    if (!stdout_ok(error)) {
        say_trouble(error);
        return trouble;
    }
    return 0;
}

// --list: "NN SET X,Y RX,RY" a line.
int list(const SuiteRun& run) {
    for (const CaseResult& c : run.results) {
        // given is the position as the table has it, and at the same one reduced into the wrapped
        // map, which is what {rx} and {ry} pass to a renderer.
        std::printf("%s %s %lld,%lld %lld,%lld\n", two_digits(c.number).c_str(), c.set.c_str(),
                    static_cast<long long>(c.given.x), static_cast<long long>(c.given.y),
                    static_cast<long long>(c.at.x), static_cast<long long>(c.at.y));
    }
    std::string error;
    // The comma operator prints the message and then yields trouble as the value of the whole
    // expression.
    return stdout_ok(error) ? 0 : (std::fprintf(stderr, "bakesuite: %s\n", error.c_str()), trouble);
}

// The outputs taken before the run: the JUnit file and the report folder.
struct RunOutputs {
    // Opened in run before the first case, and written in report_results after the last. They are
    // passed by reference through merge as well, so the places taken are the ones used.
    OutputFile junit, json;
    ReportFolder report;
};

// Finishes a run, whether its results came from cases just judged or from merged shards: the end
// of the TAP, the files asked for, and the exit status.
int report_results(const Request& r, SuiteRun& run, const std::map<std::string, DataSet>& sets,
                   RunOutputs& outputs_taken) {
    // Worked out once, so the TAP, the JUnit file, the JSON and the page all tell the same
    // pattern.
    const std::vector<std::string> patterns = pattern_lines(run);
    std::fputs(tap_tail(run, patterns).c_str(), stdout);
    std::string error;
    // Each later step asks ok first. After a failure nothing more is written, and error keeps the
    // message of what failed first.
    bool ok = true;
    if (!r.csv.empty()) {
        ok = commit_outputs({text_output(r.csv, csv_text(run))}, error);
    }
    // The baseline read at the start may be this one: replaced only now.
    if (ok && !r.write_baseline.empty()) {
        ok = commit_outputs({text_output(r.write_baseline, baseline_text(run))}, error);
    }
    // The files whose places were taken at the start last, in one commit:
    // committing leaves each one's folder locked for the rest of the run (the
    // lock is on the folder it opened), so an output there committed after
    // it would wait for ever.
    std::vector<OutputFile*> taken;
    if (ok && !r.junit.empty()) {
        // write fills the file but does not yet put it in place; taken collects it for the common
        // commit below.
        ok = outputs_taken.junit.write(text_output(r.junit, junit_text(run, patterns)), error);
        taken.push_back(&outputs_taken.junit);
    }
    if (ok && !r.json.empty()) {
        ok = outputs_taken.json.write(text_output(r.json, suite_json(run, patterns)), error);
        taken.push_back(&outputs_taken.json);
    }
    if (ok && !taken.empty()) {
        ok = commit_files(taken, error);
    }
    if (ok && !r.options.output.empty()) {
        const std::vector<Output> outputs = report_outputs(r.options.output, run, sets, patterns);
        // Three pictures of a case at a time, the page last, when they are all there.
        for (std::size_t k = 0; ok && k < outputs.size(); k += 3) {
            // With two cases there are 2 x 3 + 1 = 7 outputs. At k = 0 and k = 3 the sum k + 3 is
            // at most 6, so three go together; at k = 6 it is 9, and the 7 - 6 = 1 left, the page,
            // goes alone. The subtraction of 1 cannot wrap, since the loop is not entered without
            // outputs.
            const std::size_t n = k + 3 <= outputs.size() - 1 ? 3 : outputs.size() - k;
            // The last argument is the descriptor of the report folder that run opened at the
            // start.
            ok = commit_outputs(std::vector<Output>(outputs.begin() + static_cast<long>(k),
                                                    outputs.begin() + static_cast<long>(k + n)),
                                error, {}, outputs_taken.report.fd());
        }
    }
    // When a step has failed, standard output is not checked any more, so its error cannot replace
    // the first one.
    if (!ok || !stdout_ok(error)) {
        say_trouble(error);
        return trouble;
    }
    // Only a new failure or an unexpected pass fails the run; trouble the
    // baseline expects is XFAIL.
    bool failed = false;
    // Trouble outranks failure: with case 3 failing and case 9 in trouble the status is 2, not 1.
    // That is why a failure is only noted and the loop goes on, while trouble returns at once.
    for (const CaseResult& c : run.results) {
        const Mark m = case_mark(c);
        if (m == Mark::trouble) {
            return trouble;
        }
        failed = failed || m == Mark::fail || m == Mark::xpass;
    }
    return failed ? 1 : 0;
}

// A failing or troubled case run again up to retries times, until a try's
// verdict differs from the first: then it is flaky, with the verdict of that
// try. Each try is kept for the report.
void retry_case(const SuiteRun& run, const RendererCommand& renderer, const WorkDir& work,
                const DataSet& data, unsigned retries, CaseResult& c) {
    // A passing case is not tried again, and its list of tries stays empty.
    if (retries == 0 || c.status() == CaseStatus::pass) {
        return;
    }
    // The first verdict becomes the front of the list, against which each later try is compared.
    // With --retry 2 a case that keeps failing alike ends with three entries.
    c.tries.push_back(try_text(c.verdict));
    for (unsigned k = 0; k < retries; ++k) {
        // Each try starts from an empty result that is given only what identifies the case, so
        // nothing of an earlier verdict or shot remains in it.
        CaseResult again;
        again.number = c.number;
        again.set = c.set;
        again.given = c.given;
        again.at = c.at;
        again.pair = c.pair;
        run_case(run, renderer, work, data, again);
        // A try cut short by a signal could look different and make the case flaky, so the check
        // comes before its verdict is used.
        wait_if_ending();
        const std::string text = try_text(again.verdict);
        if (text == c.tries.front()) {
            c.tries.push_back(text);
            continue;
        }
        // run_case was not given these, so they are carried over before c is replaced; otherwise a
        // flaky case would lose what the baseline expects of it.
        again.properties = c.properties;
        again.expected_given = c.expected_given;
        again.expected = c.expected;
        // The list is moved out of c before c is overwritten. The differing try then goes last, so
        // the report shows the tries in the order they were run.
        again.tries = std::move(c.tries);
        again.tries.push_back(text);
        again.flaky = true;
        c = std::move(again);
        return;
    }
}

// The case's TAP lines; without the memory for them, the case is trouble
// said in fixed words.
void print_tap_case(CaseResult& c) {
    try {
        std::fputs(tap_case(c).c_str(), stdout);
    } catch (const std::bad_alloc&) {
        // The verdict is replaced as well, so that report_results counts the case as trouble and
        // the exit status agrees with the line printed.
        c.verdict = trouble_verdict("out of memory");
        std::fprintf(stdout, "not ok %d - %s\n  ---\n  trouble: \"out of memory\"\n  ...\n",
                     c.number, c.set.c_str());
    }
}

// --baseline: each case the file names expects what it says.
bool apply_baseline(const std::string& name, SuiteRun& run, std::string& error) {
    Bytes bytes;
    Baseline baseline;
    // At most 1 << 20 bytes, one MiB, are taken. The number of results goes to the parser, so this
    // has to be called while run still holds its whole table, before --only or --shard takes cases
    // out.
    if (!read_file(name, 1 << 20, bytes, error) ||
        !parse_baseline(name, std::string(bytes.begin(), bytes.end()), run.results.size(), baseline,
                        error)) {
        return false;
    }
    // A case the file does not name is left as it was, without an expectation.
    for (CaseResult& c : run.results) {
        if (const auto it = baseline.find(c.number); it != baseline.end()) {
            c.expected_given = true;
            c.expected = it->second;
        }
    }
    return true;
}

// --merge: the shards' documents, read whole before anything is written,
// reported as the one run they make.
int merge(const Request& r, RunOutputs& outputs) {
    // The operands are taken from the options because parse_args emptied r.command for this mode.
    std::vector<std::string> names = {r.dir};
    names.insert(names.end(), r.options.operands.begin(), r.options.operands.end());
    protect_inputs(names);
    // Both lists run parallel to names: entry k is what was read from file k, which lets
    // merge_suite_runs say which file does not fit.
    std::vector<SuiteRun> shards(names.size());
    std::vector<int> tables(names.size());
    std::string error;
    for (std::size_t k = 0; k < names.size(); ++k) {
        Bytes bytes;
        // The limit is 1 << 28 bytes, 256 MiB, for each file. The first bad file ends the run
        // before any TAP is printed.
        if (!read_file(names[k], std::size_t{1} << 28, bytes, error) ||
            !read_suite_json(names[k], std::string(bytes.begin(), bytes.end()), shards[k],
                             tables[k], error)) {
            say_trouble(error);
            return trouble;
        }
    }
    SuiteRun run;
    // The baseline is applied to the merged run and not to each shard, since its case numbers
    // refer to the whole table.
    if (!merge_suite_runs(names, shards, tables, run, error) ||
        (!r.baseline.empty() && !apply_baseline(r.baseline, run, error))) {
        say_trouble(error);
        return trouble;
    }
    run.marked = !r.baseline.empty();
    std::fputs(tap_head(run).c_str(), stdout);
    for (CaseResult& c : run.results) {
        print_tap_case(c);
    }
    // The data sets serve only the report's pictures. --merge refuses -o, so an empty map is
    // enough.
    return report_results(r, run, {}, outputs);
}

} // namespace

namespace {

// The modes part one after the other: --merge leaves first as it needs no data sets, then --list
// and --prepare once the sets are made. --check and the plain run stay together to the end and
// differ in how a case gets its frame.
int run(int argc, char** argv) {
    // Set up before anything else, so that no child can be started while a signal would still
    // leave it behind.
    end_children_on_signal();
    Request request;
    if (const auto status = parse_args(argc, argv, request)) {
        return *status;
    }
    // The TAP is the product: one that would be lost is trouble.
    std::string error;
    if (!stdout_was_open(error)) {
        say_trouble(error);
        return trouble;
    }
    // Every output is checked before anything is made: the JUnit file's
    // place is taken (its folder must be there), the report folder locked.
    RunOutputs outputs;
    if ((!request.junit.empty() && !outputs.junit.open(request.junit, error)) ||
        (!request.json.empty() && !outputs.json.open(request.json, error))) {
        say_trouble(error);
        return trouble;
    }
    // The JUnit and JSON files are already open here, as merge writes to them. Everything below
    // needs generated data sets, which merging does not.
    if (request.mode == Mode::merge) {
        return merge(request, outputs);
    }
    // The folder that must be new or empty is the suite's for --prepare and the report's
    // otherwise. Without -o it is empty, and the check is skipped.
    const std::string& fresh = request.mode == Mode::prepare ? request.dir : request.options.output;
    if (!fresh.empty() && !new_or_empty(fresh, error)) {
        say_trouble(error);
        return trouble;
    }
    if (request.mode != Mode::prepare && !request.options.output.empty() &&
        !outputs.report.open(request.options.output, error)) {
        say_trouble(error);
        return trouble;
    }
    // Left empty for --check, --prepare and --list, which start no renderer.
    RendererCommand renderer;
    if (request.mode == Mode::run && !request.options.list) {
        renderer.program = find_program(request.command[0]);
        renderer.args.assign(request.command.begin() + 1, request.command.end());
        renderer.timeout = request.timeout;
        if (renderer.program.empty()) {
            std::fprintf(stderr, "bakesuite: %s: no such program (nor on PATH)\n",
                         request.command[0].c_str());
            return trouble;
        }
    }

    // The sets are made for every mode that gets this far, --list included: it prints reduced
    // positions, and those depend on the size of each set's map.
    WorkDir work;
    std::map<std::string, DataSet> sets;
    if (!work.make(error) || !make_sets(work.path(), sets, error)) {
        say_trouble(error);
        return trouble;
    }
    if (request.mode == Mode::check) {
        std::string named;
        // read_cases overwrites the size and form in the options with those of the prepared suite.
        // It must therefore come before suite_run, which builds the run from them.
        if (!read_cases(request.dir, sets, request.options.width, request.options.height,
                        request.options.form, named, error)) {
            say_trouble(error);
            return trouble;
        }
        // -n over the name CASES.TXT gives, over the form's default.
        if (request.name.empty()) {
            request.name = named;
        }
    }
    SuiteRun run =
        suite_run(request.options.width, request.options.height, request.options.form, sets);
    if (request.options.list) {
        return list(run);
    }
    if (request.mode == Mode::prepare) {
        return prepare(request, run, sets);
    }
    if (request.mode == Mode::run) {
        // The renderer and every file its arguments name are inputs too.
        std::vector<std::string> inputs = {renderer.program};
        // The arguments are worked out as each case will get them, with the placeholders filled
        // in. An argument without any is the same for each case, so duplicates are dropped.
        for (const CaseResult& c : run.results) {
            for (const std::string& arg :
                 renderer_arguments(run, renderer, c, work.path() + "/" + two_digits(c.number))) {
                if (std::find(inputs.begin(), inputs.end(), arg) == inputs.end()) {
                    inputs.push_back(arg);
                }
            }
        }
        protect_inputs(inputs);
        // These two were opened at the start, before the renderer's arguments were known as
        // inputs, so they are compared with them only here.
        for (const std::string& output : {request.junit, request.json}) {
            const std::string input = output.empty() ? "" : input_it_is(output, inputs);
            if (!input.empty()) {
                say_trouble("the output '" + output + "' is the input '" + input + "'");
                return trouble;
            }
        }
    }
    // This needs the whole table of results, so it comes before --only or --shard takes cases out.
    if (!request.baseline.empty() && !apply_baseline(request.baseline, run, error)) {
        say_trouble(error);
        return trouble;
    }
    run.marked = !request.baseline.empty() || request.retry > 0;
    // The cases --only or --shard leaves out are TAP's skipped tests.
    std::vector<CaseResult> skipped;
    if (!request.only.empty() || request.shards != 0) {
        // One flag for each case of the table, in table order, filled in by whichever of the two
        // options was given.
        std::vector<bool> selected(run.results.size());
        if (request.shards != 0) {
            for (std::size_t k = 0; k < selected.size(); ++k) {
                // k counts from 0, while shards and cases count from 1. For --shard 2/5 the
                // indexes 1, 6, 11 are chosen, as k % 5 must be 1; these are cases 2, 7 and 12.
                selected[k] = k % request.shards == request.shard - 1;
            }
            run.left_out = "not in shard " + std::to_string(request.shard) + "/" +
                           std::to_string(request.shards);
        } else {
            // take_only has already checked the list, so the result is not asked for again.
            parse_case_list(request.only, run.results.size(), selected, error);
        }
        // The size is noted before the results are split, because afterwards run.results holds
        // only the chosen cases.
        run.table_size = run.results.size();
        // The results are moved in table order, so both lists stay sorted by case number. Printing
        // the skipped cases in the right places depends on that.
        std::vector<CaseResult> chosen;
        for (std::size_t k = 0; k < selected.size(); ++k) {
            (selected[k] ? chosen : skipped).push_back(std::move(run.results[k]));
        }
        run.results = std::move(chosen);
    }
    // Kept outside the lambda so that it lasts from call to call and each skipped case is printed
    // once. With --only 3,7 the call for 3 prints 1 and 2, and the call for 7 prints 4, 5 and 6.
    std::size_t skips_printed = 0;
    const auto print_skipped_before = [&](int number) {
        for (; skips_printed < skipped.size() && skipped[skips_printed].number < number;
             ++skips_printed) {
            std::fputs(tap_skipped(skipped[skips_printed], run.left_out).c_str(), stdout);
        }
    };
    // Each case's TAP line as soon as it and every case before it are done.
    std::fputs(tap_head(run).c_str(), stdout);
    // Lets a reader at the other end of a pipe see the head at once, not after the first case is
    // done.
    flush_stdout();
    // Guards done, printed, the count of skipped lines and standard output. Setting done needs it
    // too: a vector of bool packs its elements, so two threads that set neighbours could lose one
    // of them.
    std::mutex printing;
    std::vector<bool> done(run.results.size());
    std::size_t printed = 0;
    // Several cases may run at once, each working on its own element of run.results. Another
    // case's result is touched only under the lock and once done says that it is finished.
    for_each_case(run.results.size(), request.jobs, [&](std::size_t k) {
        CaseResult& c = run.results[k];
        // Running out of memory is caught here so that it costs this case and not the whole run.
        try {
            if (request.mode == Mode::run) {
                run_case(run, renderer, work, sets.at(c.set), c);
                // Only a live renderer can be asked again, so this has no counterpart under
                // --check. It comes before the case is marked done, as it may replace the whole
                // result.
                retry_case(run, renderer, work, sets.at(c.set), request.retry, c);
            } else {
                check_case(request.dir, request.name, run, sets.at(c.set), c);
            }
        } catch (const std::bad_alloc&) {
            // The case may have stopped halfway, so its frame is dropped rather than reported
            // beside a verdict that does not come from it.
            c.shot = Shot{};
            c.verdict = trouble_verdict("out of memory");
        }
        wait_if_ending(); // a case the signal ended is no result
        const std::lock_guard<std::mutex> lock(printing);
        done[k] = true;
        // If case 3 is done before case 2, it is only marked. When case 2 finishes, the loop
        // prints both, so the lines keep the table's order whatever order the threads end in.
        for (; printed < done.size() && done[printed]; ++printed) {
            print_skipped_before(run.results[printed].number);
            print_tap_case(run.results[printed]);
        }
        // Flushed while the lock is still held, so the finished lines go out together and a long
        // run can be followed.
        flush_stdout();
    });
    wait_if_ending();
    // Skipped cases after the last chosen one have not been printed yet. Their numbers go up to
    // the table's size, so one more than that lets them all through.
    print_skipped_before(static_cast<int>(run.table_size) + 1);
    return report_results(request, run, sets, outputs);
}

} // namespace

int main(int argc, char** argv) {
    start_program();
    // The status is kept until leave_unless_ending has been called, which has to happen after run
    // and its local objects are finished.
    const int status = guarded_main("bakesuite", run, argc, argv);
    leave_unless_ending();
    return status;
}
