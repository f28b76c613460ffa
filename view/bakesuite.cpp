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

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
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

constexpr int trouble = 2;

enum class Mode { run, prepare, check };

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

bool usage_error(const std::string& text) {
    std::fprintf(stderr, "bakesuite: %s\n%s", text.c_str(), usage_text);
    return false;
}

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
    status = trouble;
    bool report_given = false;
    bool jobs_given = false;
    bool junit_given = false;
    bool name_given = false;
    int k = 1;
    for (; k < argc; ++k) {
        std::string arg = argv[k];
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
        if (arg.size() < 2 || arg[0] != '-') {
            break; // COMMAND, without --
        }
        std::string option = arg;
        std::string value;
        bool attached = false;
        if (arg.rfind("--", 0) == 0) {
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
            option = arg.substr(0, 2);
            if (std::string("sfojtn").find(arg[1]) == std::string::npos) {
                return usage_error("unknown option '" + arg + "'");
            }
            if (arg.size() > 2) {
                value = arg.substr(2);
                attached = true;
            }
        }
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
            if (value.find('/') != std::string::npos) {
                return usage_error("the shot's name '" + value + "' must be a name, not a path");
            }
            r.name = value;
            name_given = true;
        } else if (option == "--junit") {
            r.junit = value;
            junit_given = true;
        } else {
            const Mode mode = option == "--prepare" ? Mode::prepare : Mode::check;
            if (r.mode != Mode::run) {
                return usage_error("only one of --prepare and --check is taken");
            }
            r.mode = mode;
            r.dir = value;
        }
    }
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
    if (r.form == Form::planar && r.width % 4 != 0) {
        return usage_error("a planar frame's width must be a multiple of 4, not " +
                           std::to_string(r.width));
    }
    if (r.jobs == 0) {
        const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
        r.jobs = n < 1 ? 1 : n > 256 ? 256 : static_cast<unsigned>(n);
    }
    status = 0;
    return true;
}

// A folder the program may fill: one that does not exist yet, or an empty one.
bool new_or_empty(const std::string& dir, std::string& error) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    std::error_code ec;
    if (!S_ISDIR(st.st_mode)) {
        error = dir + ": not a folder; give a new or an empty one";
        return false;
    }
    if (!std::filesystem::is_empty(dir, ec) || ec) {
        error = dir + ": not empty; give a new or an empty one";
        return false;
    }
    return true;
}

bool make_folder(const std::string& dir, std::string& error) {
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        error = dir + ": cannot create: " + std::strerror(errno);
        return false;
    }
    return true;
}

// The work folder: the data sets, and a private copy of one for every case.
class WorkDir {
  public:
    bool make(std::string& error) {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
        std::string name = base + "/bakesuite.XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) {
            error = name + ": cannot create: " + std::strerror(errno);
            return false;
        }
        path_ = name;
        remove_on_signal(path_);
        return true;
    }
    ~WorkDir() {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

bool write_plain(const std::string& path, const Bytes& bytes, std::string& error) {
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    bool ok = fp != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    if (fp != nullptr && std::fclose(fp) != 0) {
        ok = false;
    }
    if (!ok) {
        error = path + ": cannot write: " + std::strerror(errno);
    }
    return ok;
}

// The generators beside bakesuite, else on PATH.
bool find_generators(Generators& g, std::string& error) {
    const std::string own = own_directory();
    std::string* const paths[] = {&g.tilebake, &g.gridbake, &g.huebake};
    const char* names[] = {"tilebake", "gridbake", "huebake"};
    for (int k = 0; k < 3; ++k) {
        *paths[k] = own.empty() ? "" : find_program(own + "/" + names[k]);
        if (paths[k]->empty()) {
            *paths[k] = find_program(names[k]);
        }
        if (paths[k]->empty()) {
            error = std::string(names[k]) +
                    " was found neither beside bakesuite nor on PATH; the data sets cannot be made";
            return false;
        }
    }
    return true;
}

bool make_sets(const std::string& work, std::map<std::string, DataSet>& sets, std::string& error) {
    Generators generators;
    if (!find_generators(generators, error) || !make_folder(work + "/sets", error)) {
        return false;
    }
    for (const SuiteSet& s : suite_sets()) {
        const std::string dir = work + "/sets/" + s.name;
        std::vector<std::string> faults;
        if (!make_folder(dir, error) || !make_set(s, generators, dir, error)) {
            return false;
        }
        if (!load_dataset(dir, sets[s.name], faults)) {
            error =
                "the data set " + std::string(s.name) +
                " made by the generators fails its checks: " + (faults.empty() ? "" : faults[0]);
            return false;
        }
    }
    return true;
}

SuiteRun skeleton(const Request& r, const std::map<std::string, DataSet>& sets) {
    SuiteRun run{r.width, r.height, r.form, {}};
    int number = 0;
    for (const SuiteCase& c : suite_cases()) {
        const DataSet& data = sets.at(c.set);
        CaseResult result;
        result.number = ++number;
        result.set = c.set;
        result.pair = c.position.pair;
        result.given = given_position(data, c);
        result.at = reduce(data, result.given.x, result.given.y);
        result.properties = case_properties(c.set, data, result.at, r.width, r.height);
        run.results.push_back(std::move(result));
    }
    return run;
}

std::string two_digits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

const char* default_shot_name(Form form) {
    return form == Form::png ? "SHOT.PNG" : "SHOT.RAW";
}

std::string substitute(std::string arg, const std::vector<std::pair<std::string, std::string>>& m) {
    std::string out;
    for (std::size_t i = 0; i < arg.size();) {
        bool done = false;
        if (arg[i] == '{') {
            for (const auto& [key, value] : m) {
                if (arg.compare(i, key.size(), key) == 0) {
                    out += value;
                    i += key.size();
                    done = true;
                    break;
                }
            }
        }
        if (!done) {
            out += arg[i++];
        }
    }
    return out;
}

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
    for (unsigned j = 1; j < jobs && j < count; ++j) {
        threads.emplace_back(worker);
    }
    worker();
    for (std::thread& t : threads) {
        t.join();
    }
}

void run_case(const Request& r, const std::string& program, const std::string& work,
              const DataSet& data, CaseResult& c) {
    const std::string dir = work + "/" + two_digits(c.number);
    const std::string shot = dir + "/" + default_shot_name(r.form);
    const std::string err = work + "/" + two_digits(c.number) + ".err";
    std::string error;
    if (!make_folder(dir, error) || !write_plain(in_dir(dir, tiles_file), data.tiles, error) ||
        !write_plain(in_dir(dir, map_file), data.map, error) ||
        !write_plain(in_dir(dir, palette_file), data.palette, error)) {
        c.verdict = Verdict::trouble;
        c.trouble = error;
        return;
    }
    const std::vector<std::pair<std::string, std::string>> values = {
        {"{x}", std::to_string(c.given.x)},
        {"{y}", std::to_string(c.given.y)},
        {"{rx}", std::to_string(c.at.x)},
        {"{ry}", std::to_string(c.at.y)},
        {"{w}", std::to_string(r.width)},
        {"{h}", std::to_string(r.height)},
        {"{shot}", shot},
        {"{dir}", dir}};
    RunSpec spec{program, {}, dir, err, r.timeout};
    for (std::size_t k = 1; k < r.command.size(); ++k) {
        spec.args.push_back(substitute(r.command[k], values));
    }
    const auto start = std::chrono::steady_clock::now();
    const RunOutcome outcome = run_process(spec);
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!outcome.ok()) {
        c.verdict = Verdict::trouble;
        c.trouble = "the renderer " + describe_outcome(outcome, r.timeout);
        c.stderr_line = last_line(err);
        return;
    }
    Bytes file;
    struct stat st {};
    if (::lstat(shot.c_str(), &st) != 0) {
        c.verdict = Verdict::trouble;
        c.trouble = std::string("the renderer wrote no shot ") + default_shot_name(r.form);
        c.stderr_line = last_line(err);
        return;
    }
    if (!read_shot_file(shot, file, error)) {
        c.verdict = Verdict::trouble;
        c.trouble = error.substr(dir.size() + 1);
        c.stderr_line = last_line(err);
        return;
    }
    judge_shot(data, file, default_shot_name(r.form), r.form, r.width, r.height, c);
    if (c.verdict == Verdict::trouble) {
        c.stderr_line = last_line(err);
    }
}

// CASES.TXT of a prepared suite: "NN X Y W H FORM" a line.
std::string cases_text(const SuiteRun& run) {
    std::string text;
    for (const CaseResult& c : run.results) {
        text += two_digits(c.number) + " " + std::to_string(c.given.x) + " " +
                std::to_string(c.given.y) + " " + std::to_string(run.width) + " " +
                std::to_string(run.height) + " " + form_name(run.form) + "\r\n";
    }
    return text;
}

Output text_output(const std::string& name, const std::string& text) {
    return {name, [text](std::FILE* fp, std::string&) {
                return std::fwrite(text.data(), 1, text.size(), fp) == text.size();
            }};
}

Output bytes_output(const std::string& name, const Bytes& bytes) {
    return {name, [&bytes](std::FILE* fp, std::string&) {
                return std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
            }};
}

int prepare(const Request& r, const SuiteRun& run, const std::map<std::string, DataSet>& sets) {
    std::string error;
    bool ok = make_folder(r.dir, error);
    for (std::size_t k = 0; ok && k < run.results.size(); ++k) {
        const CaseResult& c = run.results[k];
        const DataSet& data = sets.at(c.set);
        const std::string dir = in_dir(r.dir, two_digits(c.number).c_str());
        ok = make_folder(dir, error) &&
             commit_outputs({bytes_output(in_dir(dir, tiles_file), data.tiles),
                             bytes_output(in_dir(dir, map_file), data.map),
                             bytes_output(in_dir(dir, palette_file), data.palette)},
                            error);
    }
    // CASES.TXT last: a folder without it was not prepared whole.
    ok = ok && commit_outputs({text_output(in_dir(r.dir, "CASES.TXT"), cases_text(run))}, error);
    if (!ok) {
        std::fprintf(stderr, "bakesuite: %s\n", error.c_str());
        return trouble;
    }
    std::printf("%s: %zu cases of case table %d at %u x %u, %s\n", r.dir.c_str(),
                run.results.size(), suite_version, r.width, r.height, form_name(r.form));
    return stdout_ok(error) ? 0 : (std::fprintf(stderr, "bakesuite: %s\n", error.c_str()), trouble);
}

// Reads the size and form into r from DIR/CASES.TXT and checks that its
// cases are the table's.
bool read_cases(Request& r, const std::map<std::string, DataSet>& sets, std::string& error) {
    const std::string path = in_dir(r.dir, "CASES.TXT");
    Bytes bytes;
    if (!read_file(path, 1 << 20, bytes, error)) {
        return false;
    }
    const std::string text(bytes.begin(), bytes.end());
    const std::vector<SuiteCase>& cases = suite_cases();
    std::size_t from = 0;
    std::size_t line = 0;
    while (from < text.size()) {
        const std::size_t nl = text.find('\n', from);
        std::string l = text.substr(from, nl == std::string::npos ? nl : nl - from);
        from = nl == std::string::npos ? text.size() : nl + 1;
        if (!l.empty() && l.back() == '\r') {
            l.pop_back();
        }
        const std::string where = path + ": line " + std::to_string(line + 1);
        char nn[8];
        char form_text[16];
        long long x = 0;
        long long y = 0;
        unsigned w = 0;
        unsigned h = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        Form form = Form::png;
        if (std::sscanf(l.c_str(), "%7s %lld %lld %u %u %15s", nn, &x, &y, &w, &h, form_text) !=
                6 ||
            !parse_size(std::to_string(w) + "x" + std::to_string(h), width, height) ||
            !parse_form(form_text, form) || (form == Form::planar && width % 4 != 0)) {
            error = where + " is not NN X Y W H FORM";
            return false;
        }
        const std::string number = two_digits(static_cast<int>(line + 1));
        if (line >= cases.size() || nn != number) {
            error = where + " is not a case of case table " + std::to_string(suite_version);
            return false;
        }
        const Position given = given_position(sets.at(cases[line].set), cases[line]);
        if (given.x != x || given.y != y) {
            error = where + " is not case " + number + " of case table " +
                    std::to_string(suite_version) + " (prepared by another version?)";
            return false;
        }
        if (line > 0 && (width != r.width || height != r.height || form != r.form)) {
            error = where + ": every case must have the same size and form";
            return false;
        }
        r.width = width;
        r.height = height;
        r.form = form;
        ++line;
    }
    if (line != cases.size()) {
        error = path + ": " + std::to_string(line) + " cases, not the " +
                std::to_string(cases.size()) + " of case table " + std::to_string(suite_version);
        return false;
    }
    return true;
}

void check_case(const Request& r, const DataSet& data, CaseResult& c) {
    const std::string name = r.name.empty() ? default_shot_name(r.form) : r.name;
    const std::string path = in_dir(in_dir(r.dir, two_digits(c.number).c_str()), name.c_str());
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        c.verdict = Verdict::trouble;
        c.trouble = "no shot " + path;
        return;
    }
    Bytes file;
    std::string error;
    if (!read_shot_file(path, file, error)) {
        c.verdict = Verdict::trouble;
        c.trouble = error;
        return;
    }
    judge_shot(data, file, name, r.form, r.width, r.height, c);
}

int report_results(const Request& r, SuiteRun& run, const std::map<std::string, DataSet>& sets) {
    const std::vector<std::string> patterns = pattern_lines(run);
    std::fputs(tap_tail(run, patterns).c_str(), stdout);
    std::string error;
    bool ok = true;
    if (!r.junit.empty()) {
        ok = commit_outputs({text_output(r.junit, junit_text(run, patterns))}, error);
    }
    if (ok && !r.report_dir.empty()) {
        ok = make_folder(r.report_dir, error);
        const std::vector<Output> outputs = report_outputs(r.report_dir, run, sets, patterns);
        // Three pictures of a case at a time, the page last, when they are all there.
        for (std::size_t k = 0; ok && k < outputs.size(); k += 3) {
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
    end_children_on_signal();
    int status = 0;
    Request request;
    if (!parse_args(argc, argv, request, status)) {
        return status;
    }
    std::string error;
    const std::string& fresh = request.mode == Mode::prepare ? request.dir : request.report_dir;
    if (!fresh.empty() && !new_or_empty(fresh, error)) {
        std::fprintf(stderr, "bakesuite: %s\n", error.c_str());
        return trouble;
    }
    std::string program;
    if (request.mode == Mode::run) {
        program = find_program(request.command[0]);
        if (program.empty()) {
            std::fprintf(stderr, "bakesuite: %s: no such program (nor on PATH)\n",
                         request.command[0].c_str());
            return trouble;
        }
    }

    WorkDir work;
    std::map<std::string, DataSet> sets;
    if (!work.make(error) || !make_sets(work.path(), sets, error)) {
        std::fprintf(stderr, "bakesuite: %s\n", error.c_str());
        return trouble;
    }
    if (request.mode == Mode::check) {
        if (!read_cases(request, sets, error)) {
            std::fprintf(stderr, "bakesuite: %s\n", error.c_str());
            return trouble;
        }
    }
    SuiteRun run = skeleton(request, sets);
    if (request.mode == Mode::prepare) {
        return prepare(request, run, sets);
    }
    // Each case's TAP line as soon as it and every case before it are done.
    std::fputs(tap_head(run).c_str(), stdout);
    flush_stdout();
    std::mutex printing;
    std::vector<bool> done(run.results.size());
    std::size_t printed = 0;
    for_each_case(run.results.size(), request.jobs, [&](std::size_t k) {
        CaseResult& c = run.results[k];
        if (request.mode == Mode::run) {
            run_case(request, program, work.path(), sets.at(c.set), c);
        } else {
            check_case(request, sets.at(c.set), c);
        }
        const std::lock_guard<std::mutex> lock(printing);
        done[k] = true;
        for (; printed < done.size() && done[printed]; ++printed) {
            std::fputs(tap_case(run.results[printed]).c_str(), stdout);
        }
        flush_stdout();
    });
    wait_if_ending();
    return report_results(request, run, sets);
}
