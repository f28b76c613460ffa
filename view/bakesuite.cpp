// bakesuite: runs a renderer over a fixed suite of Diagonal data sets and
// positions, judges every frame as bakediff does and says in what pattern the
// failures fall; or prepares the suite for a renderer that cannot be started
// per case (inside an emulator) and judges what it left.
#include "build_info.hpp"
#include "cli.hpp"
#include "output.hpp"
#include "runner.hpp"
#include "suite.hpp"
#include "suite_report.hpp"
#include "suite_run.hpp"
#include "suite_steps.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

using namespace bakeview;

namespace {

const char usage_text[] =
    "Usage: bakesuite [-s WxH] [-f png|linear|planar] [-o DIR] [-j N] [-t SECONDS]\n"
    "                 [--junit FILE] -- COMMAND [ARG...]\n"
    "       bakesuite --prepare DIR [-s WxH] [-f png|linear|planar]\n"
    "       bakesuite --check DIR [-n NAME] [-o DIR] [-j N] [--junit FILE]\n";
const char help_text[] =
    "Runs COMMAND once for every case of a fixed suite of Diagonal data sets and\n"
    "positions, in a private copy of the case's data set, and judges the frame it\n"
    "writes as bakediff does. In COMMAND's arguments {x} {y} are the position as\n"
    "the case gives it, {rx} {ry} the position reduced into the wrapped map, {w}\n"
    "{h} the view size, {shot} the path the frame must be written to (in the form\n"
    "of -f) and {dir} the data-set folder. Prints TAP version 13, with the\n"
    "pattern the failures follow.\n"
    "\n"
    "  -s WxH          view size (default 320x200)\n"
    "  -f FORM         shot form: png (default), linear or planar\n"
    "  -o DIR          write a report (pictures and index.html) into DIR, new or empty\n"
    "  -j N            run N cases at once (default: the number of processors)\n"
    "  -t SECONDS      each run's time limit (default 10)\n"
    "  --junit FILE    write the results as JUnit XML too\n"
    "  --prepare DIR   write the suite as folders DIR/NN and DIR/CASES.TXT instead\n"
    "  --check DIR     judge the shots a prepared suite holds\n"
    "  -n NAME         the shot's name in each folder (default SHOT.PNG or SHOT.RAW)\n"
    "  -h, --help      show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Exit status: 0 every case passes; 1 a case fails; 2 trouble (usage, no\n"
    "generators, a renderer that fails, times out or writes no shot).\n";

// Also the status of a run in which even one case could not be judged, so 1 always means that
// every case was judged and at least one failed.
constexpr int trouble = 2;

// The three ways to run exclude one another: run starts the command for each case, prepare only
// writes the cases out, and check judges the shots left in a prepared folder.
enum class Mode { run, prepare, check };

// The given flags tell an explicit option from its default, which the value alone cannot do: -s
// 320x200 must be refused with --check although it equals the default. A jobs value of 0 means
// that -j was not given.
struct Request {
    Mode mode = Mode::run;
    std::uint32_t width = 320, height = 200;
    bool size_given = false;
    Form form = Form::png;
    bool form_given = false;
    std::string report_dir, junit, dir, name;
    unsigned jobs = 0;
    double timeout = 10;
    bool timeout_given = false;
    std::vector<std::string> command;
};

// Sets no status, because parse_args has already put trouble there. The false it returns is handed
// straight on by the caller.
bool usage_error(const std::string& text) {
    std::fprintf(stderr, "bakesuite: %s\n%s", text.c_str(), usage_text);
    return false;
}

// strtol alone is too lenient: it would take "+4" and " 4", hence the look at the first character.
// "4x" fails because the end is not reached, "0" and "-3" fail on the range, and a number too
// large for long sets errno. On failure jobs keeps its old value.
bool parse_jobs(const std::string& text, unsigned& jobs) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < 1 || v > 256 || text[0] == '+' ||
        text[0] == ' ') {
        return false;
    }
    jobs = static_cast<unsigned>(v);
    return true;
}

// The first character must be a digit, which keeps out the signs, blanks and words such as "inf"
// that strtod accepts. So "0.5" passes and ".5" does not. The limit of 86400 is one day.
bool parse_seconds(const std::string& text, double& seconds) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !(v > 0) || v > 86400 ||
        !(text[0] >= '0' && text[0] <= '9')) {
        return false;
    }
    seconds = v;
    return true;
}

// False after the help, the version or a usage error, with status set.
bool parse_args(int argc, char** argv, Request& r, int& status) {
    // Set to trouble at the start so that every usage error can simply return; the help, the
    // version and a successful parse put it back to 0.
    status = trouble;
    bool report_given = false;
    bool jobs_given = false;
    bool junit_given = false;
    bool name_given = false;
    // Declared outside the loop because it marks, once the loop ends, where COMMAND begins.
    int k = 1;
    for (; k < argc; ++k) {
        std::string arg = argv[k];
        // Steps over the -- itself, so COMMAND may then begin with any word, even one that starts
        // with a dash.
        if (arg == "--") {
            ++k;
            break;
        }
        if (arg == "-h" || arg == "--help") {
            std::printf("%s\n%s", usage_text, help_text);
            status = 0;
            return false;
        }
        if (arg == "--version") {
            std::printf("%s", version_text("bakesuite").c_str());
            status = 0;
            return false;
        }
        // The first word that is not an option ends the parse, and all that follows belongs to the
        // renderer. In "-j 2 draw -s 5" the -s goes to draw. A lone - counts as such a word too.
        if (arg.size() < 2 || arg[0] != '-') {
            break; // COMMAND, without --
        }
        std::string option = arg;
        std::string value;
        bool attached = false;
        if (arg.rfind("--", 0) == 0) {
            // Splits at the first equals sign: "--junit=a=b.xml" gives the option --junit and the
            // value "a=b.xml".
            const std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                option = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                attached = true;
            }
            if (option != "--junit" && option != "--prepare" && option != "--check") {
                return usage_error("unknown option '" + arg + "'");
            }
        } else {
            // A short option may carry its value in the same word: "-j4" gives the option -j and
            // the value 4.
            option = arg.substr(0, 2);
            if (std::string("sfojtn").find(arg[1]) == std::string::npos) {
                return usage_error("unknown option '" + arg + "'");
            }
            if (arg.size() > 2) {
                value = arg.substr(2);
                attached = true;
            }
        }
        // The flag decides here, not an empty value. "--junit=" therefore does not swallow the
        // next argument but goes on to be refused below as empty.
        if (!attached) {
            if (k + 1 >= argc) {
                return usage_error("option " + option + " needs a value");
            }
            value = argv[++k];
        }
        if (option == "-s") {
            if (!parse_size(value, r.width, r.height)) {
                return usage_error("size '" + value + "' is not WxH with each side from 1 to 4096");
            }
            r.size_given = true;
        } else if (option == "-f") {
            if (!parse_form(value, r.form)) {
                return usage_error("form '" + value + "' is not png, linear or planar");
            }
            r.form_given = true;
        } else if (option == "-j") {
            if (!parse_jobs(value, r.jobs)) {
                return usage_error("jobs '" + value + "' is not a number from 1 to 256");
            }
            jobs_given = true;
        } else if (option == "-t") {
            if (!parse_seconds(value, r.timeout)) {
                return usage_error("time limit '" + value +
                                   "' is not a number of seconds above 0, at most 86400");
            }
            r.timeout_given = true;
        } else if (value.empty()) {
            return usage_error("option " + option + " needs a value that is not empty");
        } else if (option == "-o") {
            r.report_dir = value;
            report_given = true;
        } else if (option == "-n") {
            // The name is looked up in the folder of each case, so a path would make no sense
            // there.
            if (value.find('/') != std::string::npos) {
                return usage_error("the shot's name '" + value + "' must be a name, not a path");
            }
            r.name = value;
            name_given = true;
        } else if (option == "--junit") {
            r.junit = value;
            junit_given = true;
        } else {
            // Only --prepare and --check are left at this point. The mode is still run until one
            // of them has been seen, so giving the same one twice is refused as well.
            const Mode mode = option == "--prepare" ? Mode::prepare : Mode::check;
            if (r.mode != Mode::run) {
                return usage_error("only one of --prepare and --check is taken");
            }
            r.mode = mode;
            r.dir = value;
        }
    }
    // Empty when the options used up all the arguments. The checks from here on compare options
    // with one another, so they have to follow the loop and do not depend on the order given.
    r.command.assign(argv + k, argv + argc);
    if (r.mode == Mode::run && r.command.empty()) {
        return usage_error("no COMMAND given");
    }
    if (r.mode != Mode::run && !r.command.empty()) {
        return usage_error("no COMMAND is run with --prepare or --check");
    }
    if (r.mode != Mode::check && name_given) {
        return usage_error("-n is for --check");
    }
    if (r.mode == Mode::prepare && (report_given || jobs_given || junit_given)) {
        return usage_error("--prepare takes only -s and -f");
    }
    if (r.mode != Mode::run && r.timeout_given) {
        return usage_error("-t is for running COMMAND");
    }
    if (r.mode == Mode::check && (r.size_given || r.form_given)) {
        return usage_error("--check takes the size and form from CASES.TXT");
    }
    // Matters for run and prepare. With --check the form is still the default here, and the real
    // one comes later from the prepared folder.
    if (r.form == Form::planar && r.width % 4 != 0) {
        return usage_error("a planar frame's width must be a multiple of 4, not " +
                           std::to_string(r.width));
    }
    // parse_jobs never yields 0, so 0 can only mean that -j was absent. sysconf may return -1 when
    // it has no answer, which becomes one job; the upper bound is the same 256 that -j accepts.
    if (r.jobs == 0) {
        const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
        r.jobs = n < 1 ? 1 : n > 256 ? 256 : static_cast<unsigned>(n);
    }
    status = 0;
    return true;
}

// Nothing has been run at this point; results already has one entry for each case, which is where
// the printed count comes from.
int prepare(const Request& r, const SuiteRun& run, const std::map<std::string, DataSet>& sets) {
    std::string error;
    if (!prepare_suite(r.dir, run, sets, error)) {
        std::fprintf(stderr, "bakesuite: %s\n", error.c_str());
        return trouble;
    }
    std::printf("%s: %zu cases of case table %d at %u x %u, %s\n", r.dir.c_str(),
                run.results.size(), suite_version, r.width, r.height, form_name(r.form));
    // The comma expression prints the message and then yields trouble, so a lost summary line
    // turns the status from 0 to 2.
    return stdout_ok(error) ? 0 : (std::fprintf(stderr, "bakesuite: %s\n", error.c_str()), trouble);
}

// Must run after all the cases are judged, because the pattern is drawn from the whole set of
// results. It is worked out once and shared by the TAP output, the JUnit file and the report page.
int report_results(const Request& r, SuiteRun& run, const std::map<std::string, DataSet>& sets) {
    const std::vector<std::string> patterns = pattern_lines(run);
    std::fputs(tap_tail(run, patterns).c_str(), stdout);
    std::string error;
    bool ok = true;
    if (!r.junit.empty()) {
        ok = commit_outputs({text_output(r.junit, junit_text(run, patterns))}, error);
    }
    // The report is skipped when the JUnit file could not be written, which leaves that first
    // error to be printed.
    if (ok && !r.report_dir.empty()) {
        ok = make_folder(r.report_dir, error);
        const std::vector<Output> outputs = report_outputs(r.report_dir, run, sets, patterns);
        // Three pictures of a case at a time, the page last, when they are all there.
        for (std::size_t k = 0; ok && k < outputs.size(); k += 3) {
            // The last output is kept for a commit of its own. With 7 outputs, k = 0 and k = 3
            // take three each, since 3 and 6 are at most 6; at k = 6 the sum 9 is too large and
            // the one remaining output is taken. An empty list never gets here, so size() - 1
            // cannot wrap round.
            const std::size_t n = k + 3 <= outputs.size() - 1 ? 3 : outputs.size() - k;
            ok = commit_outputs(std::vector<Output>(outputs.begin() + static_cast<long>(k),
                                                    outputs.begin() + static_cast<long>(k + n)),
                                error);
        }
    }
    if (!ok || !stdout_ok(error)) {
        std::fprintf(stderr, "bakesuite: %s\n", error.c_str());
        return trouble;
    }
    // Trouble in any case outranks every failure, so the loop goes on past a failed case and
    // returns early only for trouble.
    bool failed = false;
    for (const CaseResult& c : run.results) {
        if (c.verdict == Verdict::trouble) {
            return trouble;
        }
        failed = failed || c.verdict == Verdict::fail;
    }
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    start_program();
    // Set up before any renderer is started, so that no child runs without it.
    end_children_on_signal();
    int status = 0;
    Request request;
    if (!parse_args(argc, argv, request, status)) {
        return status;
    }
    std::string error;
    // The folder to be filled is the suite's own for --prepare and the report's otherwise, where
    // it may be empty because -o is optional. It is checked before any case runs, so that a folder
    // already in use is found out at once and not after a long run.
    const std::string& fresh = request.mode == Mode::prepare ? request.dir : request.report_dir;
    if (!fresh.empty() && !new_or_empty(fresh, error)) {
        std::fprintf(stderr, "bakesuite: %s\n", error.c_str());
        return trouble;
    }
    RendererCommand renderer;
    // The program is looked up once for all cases. command[0] exists because parse_args refuses
    // this mode without a COMMAND.
    if (request.mode == Mode::run) {
        renderer.program = find_program(request.command[0]);
        renderer.args.assign(request.command.begin() + 1, request.command.end());
        renderer.timeout = request.timeout;
        if (renderer.program.empty()) {
            std::fprintf(stderr, "bakesuite: %s: no such program (nor on PATH)\n",
                         request.command[0].c_str());
            return trouble;
        }
    }

    // All three modes need the work folder, since the data sets are made in it even when no
    // renderer is run.
    WorkDir work;
    std::map<std::string, DataSet> sets;
    if (!work.make(error) || !make_sets(work.path(), sets, error)) {
        std::fprintf(stderr, "bakesuite: %s\n", error.c_str());
        return trouble;
    }
    // Fills the size and form from the prepared folder, replacing the defaults in request. It has
    // to come before suite_run, which builds the cases from these values.
    if (request.mode == Mode::check) {
        if (!read_cases(request.dir, sets, request.width, request.height, request.form, error)) {
            std::fprintf(stderr, "bakesuite: %s\n", error.c_str());
            return trouble;
        }
    }
    SuiteRun run = suite_run(request.width, request.height, request.form, sets);
    if (request.mode == Mode::prepare) {
        return prepare(request, run, sets);
    }
    // Each case's TAP line as soon as it and every case before it are done.
    std::fputs(tap_head(run).c_str(), stdout);
    // Lets a reader at the other end of a pipe see the head before the first case is finished.
    flush_stdout();
    // Guards done, printed and the output. done needs it even though each call sets a different
    // element: vector<bool> packs its elements as bits, so neighbours share memory.
    std::mutex printing;
    std::vector<bool> done(run.results.size());
    std::size_t printed = 0;
    for_each_case(run.results.size(), request.jobs, [&](std::size_t k) {
        // Each call works on its own result, and the slow part runs outside the lock. sets.at only
        // looks up, whereas operator[] could insert and would not be fit for use from several
        // threads.
        CaseResult& c = run.results[k];
        if (request.mode == Mode::run) {
            run_case(run, renderer, work.path(), sets.at(c.set), c);
        } else {
            check_case(request.dir, request.name, run, sets.at(c.set), c);
        }
        const std::lock_guard<std::mutex> lock(printing);
        done[k] = true;
        // Prints as far as the unbroken row of finished cases reaches. If case 2 ends first
        // nothing is printed; case 0 then prints itself, and case 1 prints both 1 and 2.
        for (; printed < done.size() && done[printed]; ++printed) {
            std::fputs(tap_case(run.results[printed]).c_str(), stdout);
        }
        flush_stdout();
    });
    wait_if_ending();
    // The results are read without the lock from here on, as for_each_case is over.
    return report_results(request, run, sets);
}
