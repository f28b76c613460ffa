/*
 * Takes the suite from generated data sets to verdicts, either by running a renderer or by way of
 * a folder that is filled now and checked later. make_sets fills the map of data sets, and
 * suite_run looks each case's set up there to build unjudged results, so it has to come second.
 * run_case then gives a case its own folder, starts the renderer and judges the shot. On the other
 * path prepare_suite writes the case folders and CASES.TXT, read_cases holds that list against the
 * table, and check_case judges what was left in the folders.
 */
#include "suite/steps.hpp"

#include "frame/notation.hpp"
#include "system/commit.hpp"
#include "system/process.hpp"
#include "system/runner.hpp"
#include "write/png.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diagonal {

// A folder the program may fill: one that does not exist yet, or an empty one.
bool new_or_empty(const std::string& dir, std::string& error) {
    struct stat st {};
    // lstat looks at the name itself: a symbolic link, even one to an empty folder, is refused
    // below as not a folder, and a dangling one does not pass for a free name.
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
    // is_empty returns false when it sets ec, so a folder that cannot be listed is refused with
    // the same message as a full one.
    if (!std::filesystem::is_empty(dir, ec) || ec) {
        error = dir + ": not empty; give a new or an empty one";
        return false;
    }
    return true;
}

bool make_folder(const std::string& dir, std::string& error) {
    // EEXIST counts as success, which lets prepare_suite work in a folder that is there already.
    // Whether the existing name is a folder is not looked at here.
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        error = dir + ": cannot create: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ReportFolder::open(const std::string& dir, std::string& error) {
    // made_ remembers whether this call created the folder, since the destructor may remove only a
    // folder that was not there before.
    made_ = ::mkdir(dir.c_str(), 0777) == 0;
    if (!made_ && errno != EEXIST) {
        error = dir + ": cannot create: " + std::strerror(errno);
        return false;
    }
    path_ = dir;
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        error = dir + ": not a folder; give a new or an empty one";
        return false;
    }
    // LOCK_NB makes a second run fail at once instead of waiting for the first to end. The lock
    // lasts as long as fd_ stays open, so fd_ is kept until the destructor.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        error = dir + ": in use by another run of bakesuite";
        return false;
    }
    // Empty now that it is this run's: another run may have filled it since
    // it was first looked at.
    const int list_fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // fdopendir takes over list_fd and closedir closes it. Listing through fd_ itself would close
    // fd_ there and give up the lock.
    DIR* list = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
    // Starts as false when the listing could not be opened, so a folder that cannot be read is not
    // taken for an empty one.
    bool empty = list != nullptr;
    while (const dirent* e = list != nullptr ? ::readdir(list) : nullptr) {
        empty = empty && (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0);
    }
    if (list != nullptr) {
        ::closedir(list);
    } else if (list_fd >= 0) {
        ::close(list_fd);
    }
    if (!empty) {
        // What is in the folder came from elsewhere, so the destructor must no longer try to
        // remove it.
        made_ = false;
        error = dir + ": not empty; give a new or an empty one";
        return false;
    }
    return true;
}

// The folder is removed before fd_ is closed, while the lock is still held.
ReportFolder::~ReportFolder() {
    if (made_) {
        ::rmdir(path_.c_str()); // only when nothing went in
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

namespace {

// A work folder is named by this prefix, the process id, a dot and six characters filled in when
// it is made. remove_left_behind reads the process id back out of the name, so the two must change
// together.
constexpr const char* work_prefix = "bakesuite-";
constexpr const char* run_marker = "bakesuite.run";

} // namespace

// Removes the work folders of runs that ended without their destructor. A folder goes only if its
// name has the right shape, its process no longer exists, it belongs to this user and the lock on
// its marker file is free. Failures are passed over in silence, as a run does not depend on this.
void remove_left_behind(const std::string& base) {
    const int base_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = base_fd >= 0 ? ::fdopendir(base_fd) : nullptr;
    if (dir == nullptr) {
        if (base_fd >= 0) {
            ::close(base_fd);
        }
        return;
    }
    // Names are gathered first and removed after the loop, so that the folder does not change
    // while readdir goes through it.
    std::vector<std::string> gone;
    const std::size_t prefix = std::strlen(work_prefix);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        const std::size_t dot = name.find('.');
        // In "bakesuite-1234.Ab3dE9" the prefix is 10 characters long and the dot is at 14, and
        // the first character from 10 on that is no digit is that dot. At most 9 digits are taken,
        // so that stol and the cast to pid_t cannot overflow.
        if (name.compare(0, prefix, work_prefix) != 0 || dot == std::string::npos ||
            dot == prefix || dot - prefix > 9 ||
            name.find_first_not_of("0123456789", prefix) != dot) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(name.substr(prefix, dot - prefix)));
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone says that
        // it does not: EPERM, for one, means a live process of another user.
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) {
            continue; // that run may still be going
        }
        const int fd =
            ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st {};
        const int marker = ::openat(fd, run_marker, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat mst {};
        // The owner and the marker are checked through open descriptors, not by path. The lock is
        // the last test because a run may be alive though its process id is not visible here, as
        // in another PID namespace; WorkDir::make holds this lock for as long as the run lasts.
        if (::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && marker >= 0 &&
            ::fstat(marker, &mst) == 0 && S_ISREG(mst.st_mode) &&
            ::flock(marker, LOCK_EX | LOCK_NB) == 0) {
            gone.push_back(name);
        }
        if (marker >= 0) {
            ::close(marker);
        }
        ::close(fd);
    }
    for (const std::string& name : gone) {
        remove_tree(::dirfd(dir), name);
    }
    ::closedir(dir);
}

bool WorkDir::make(std::string& error) {
    const char* tmp = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored, so the work folder has an absolute path, and so have the {dir}
    // and {shot} that run_case gives the renderer.
    const std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    remove_left_behind(base);
    std::string name = base + "/" + work_prefix + std::to_string(::getpid()) + ".XXXXXX";
    if (!make_removed_on_signal(name)) {
        error = name + ": cannot create: " + std::strerror(errno);
        return false;
    }
    // Set as soon as the folder exists and before the steps that can still fail, so that the
    // destructor removes it after a failure too.
    path_ = name;
    fd_ = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    lock_fd_ = fd_ < 0 ? -1
                       : ::openat(fd_, run_marker,
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // When the folder could not be opened, lock_fd_ is -1 and flock is not reached, so errno is
    // still that of the failed open.
    if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX) != 0) {
        error = name + ": cannot create: " + std::strerror(errno);
        return false;
    }
    return true;
}

// The tree is removed while the marker's lock is still held, and the descriptors are closed after
// it. Closed first, the folder would show a free lock while it is being removed.
WorkDir::~WorkDir() {
    if (!path_.empty()) {
        remove_tree(AT_FDCWD, path_);
    }
    for (const int fd : {fd_, lock_fd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

namespace {

// A new file in the folder dir_fd, never through a link or over a file there.
bool write_new(int dir_fd, const std::string& folder, const char* name, const Bytes& bytes,
               std::string& error) {
    const int fd = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            process::file_mode());
    bool ok = fd >= 0;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        // write may take only part of the bytes, so done moves on by what was taken. An
        // interrupted call returns -1 with EINTR, leaves done as it was and is tried again; a
        // return of 0 ends the loop as a failure.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0 || (n < 0 && errno == EINTR);
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // close may change errno, so the value from the open or the write is put back for the message.
    // Only when all went well until close failed is close's own errno kept, and the file counts as
    // not written.
    const int saved = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
    } else {
        errno = saved;
    }
    if (!ok) {
        error = in_dir(folder, name) + ": cannot write: " + std::strerror(errno);
    }
    return ok;
}

// The generators beside bakesuite, else on PATH.
bool find_generators(Generators& g, std::string& error) {
    // Each generator is looked up by itself, so one may come from bakesuite's folder and another
    // from PATH. The first that is found in neither place ends the search.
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

} // namespace

bool make_sets(const std::string& work, std::map<std::string, DataSet>& sets, std::string& error) {
    Generators generators;
    if (!find_generators(generators, error) || !make_folder(work + "/sets", error)) {
        return false;
    }
    // The sets are made at once, each by its three generators in turn: the
    // generators' runs are most of the time before the first case. A
    // failure is the first set's in table order, as when made one by one.
    const std::vector<SuiteSet>& table = suite_sets();
    // The map entries are created here, before the work is shared out. Each job then writes to its
    // own DataSet through a pointer and does not touch the map, whose entries stay where they are
    // when others are added.
    std::vector<DataSet*> made;
    for (const SuiteSet& s : table) {
        made.push_back(&sets[s.name]);
    }
    // One place per set for an error and for an exception: each job writes only to its own index
    // k, so the jobs need no lock between them.
    std::vector<std::string> errors(table.size());
    std::vector<std::exception_ptr> thrown(table.size());
    for_each_case(table.size(), static_cast<unsigned>(table.size()), [&](std::size_t k) {
        const SuiteSet& s = table[k];
        const std::string dir = work + "/sets/" + s.name;
        try {
            std::vector<std::string> faults;
            if (!make_folder(dir, errors[k]) || !make_set(s, generators, dir, errors[k])) {
                return;
            }
            if (!load_dataset(dir, *made[k], faults)) {
                errors[k] = "the data set " + std::string(s.name) +
                            " made by the generators fails its checks: " +
                            (faults.empty() ? "" : faults[0]);
            }
        } catch (const std::bad_alloc&) {
            // An exception cannot leave a thread: this one throws it again.
            thrown[k] = std::current_exception();
        }
    });
    // Goes through the sets in table order, so which failure is reported does not depend on which
    // job ended first.
    for (std::size_t k = 0; k < table.size(); ++k) {
        if (thrown[k]) {
            std::rethrow_exception(thrown[k]);
        }
        if (!errors[k].empty()) {
            error = errors[k];
            return false;
        }
    }
    return true;
}

// Builds a result for every case of the table, in order, with the default verdict "not judged"
// still in place. A set missing from sets makes at throw std::out_of_range.
SuiteRun suite_run(std::uint32_t width, std::uint32_t height, Form form,
                   const std::map<std::string, DataSet>& sets) {
    SuiteRun run{width, height, form, {}};
    int number = 0;
    for (const SuiteCase& c : suite_cases()) {
        const DataSet& data = sets.at(c.set);
        CaseResult result;
        // Counts from 1. The number gives the case its folder name and its line in CASES.TXT, so
        // it must follow the table's order.
        result.number = ++number;
        result.set = c.set;
        result.pair = c.position.pair;
        result.given = given_position(data, c);
        // Both positions are kept: given goes to the renderer as it stands, at is what the shot is
        // judged by. For the case -6,-7 of the default set, whose map is 4080 x 4080, at is
        // 4074,4073.
        result.at = reduce(data, result.given.x, result.given.y);
        result.properties = case_properties(c.set, data, result.given, width, height);
        run.results.push_back(std::move(result));
    }
    return run;
}

std::string two_digits(int n) {
    char text[8];
    // Pads but does not cut: 7 gives "07" and 100 would give "100". number_field accepts exactly
    // two digits, so a table of more than 99 cases could not be read back by read_cases.
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

const char* default_shot_name(Form form) {
    return form == Form::png ? "SHOT.PNG" : "SHOT.RAW";
}

namespace {

// Replaces the keys in one pass from left to right. A value is copied out and not searched again,
// so braces in a folder's name stay as they are, and a brace that starts no known key is copied
// too. With x 336 and y 224, "-p{x},{y}" becomes "-p336,224".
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

} // namespace

// {x} and {y} are the position as given, {rx} and {ry} the reduced one: -6 and 4074 for the same
// case. Each of the command's arguments stays one argument, even when a value put into it holds a
// blank.
std::vector<std::string> renderer_arguments(const SuiteRun& r, const RendererCommand& renderer,
                                            const CaseResult& c, const std::string& dir) {
    const std::vector<std::pair<std::string, std::string>> values = {
        {"{x}", std::to_string(c.given.x)},
        {"{y}", std::to_string(c.given.y)},
        {"{rx}", std::to_string(c.at.x)},
        {"{ry}", std::to_string(c.at.y)},
        {"{w}", std::to_string(r.width)},
        {"{h}", std::to_string(r.height)},
        {"{shot}", dir + "/" + default_shot_name(r.form)},
        {"{dir}", dir}};
    std::vector<std::string> args;
    for (const std::string& arg : renderer.args) {
        args.push_back(substitute(arg, values));
    }
    return args;
}

// Runs one case from an empty folder to its verdict. Each step that fails leaves a trouble verdict
// with its reason in c and returns, so the result can be reported whatever happened.
void run_case(const SuiteRun& r, const RendererCommand& renderer, const WorkDir& work,
              const DataSet& data, CaseResult& c) {
    const std::string name = two_digits(c.number);
    const std::string dir = work.path() + "/" + name;
    const char* shot_name = default_shot_name(r.form);
    const std::string shot = dir + "/" + shot_name;
    const auto trouble = [&c](const std::string& text) { c.verdict = trouble_verdict(text); };
    // A folder that exists already is trouble and is not used again: a shot found in it might not
    // be this renderer's work for this case.
    if (::mkdirat(work.fd(), name.c_str(), 0777) != 0) {
        trouble(dir + ": cannot create: " +
                (errno == EEXIST ? std::string("it is there already (made by another renderer?)")
                                 : std::strerror(errno)));
        return;
    }
    const int dir_fd =
        ::openat(work.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::string error;
    if (dir_fd < 0) {
        trouble(dir + ": cannot open: " + std::strerror(errno));
        return;
    }
    // Closed whatever happens; the folder goes with the work folder at the end
    // (removing each at once makes the file system's next creations slower).
    struct Folder {
        int fd;
        ~Folder() { ::close(fd); }
    } const folder{dir_fd};
    // Every case gets its own copy of the three files, so a renderer that changes them does not
    // change what the next case reads.
    if (!write_new(dir_fd, dir, tiles_file, data.tiles, error) ||
        !write_new(dir_fd, dir, map_file, data.map, error) ||
        !write_new(dir_fd, dir, palette_file, data.palette, error)) {
        trouble(error);
        return;
    }
    const RunSpec job{renderer.program,
                      renderer_arguments(r, renderer, c, dir),
                      dir,
                      true,
                      renderer.timeout,
                      dir_fd};
    const auto start = std::chrono::steady_clock::now();
    const RunOutcome outcome = run_process(job);
    // Set before the outcome is looked at: a renderer that failed or timed out did run. The
    // returns above leave it false, as they come before the renderer.
    c.renderer_ran = true;
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!outcome.ok()) {
        trouble("the renderer " + describe_outcome(outcome, renderer.timeout));
        c.stderr_line = last_line(outcome.stderr_tail);
        return;
    }
    struct stat st {};
    // Tells a shot that was not written from one that cannot be read, which judge_shot reports.
    // Links are not followed, so a link by that name counts as there and is left to judge_shot.
    if (::fstatat(dir_fd, shot_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        trouble(std::string("the renderer wrote no shot ") + shot_name);
        c.stderr_line = last_line(outcome.stderr_tail);
        return;
    }
    judge_shot(data, shot, shot_name, r.form, r.width, r.height, c);
    // The renderer's last line of standard error is kept only for cases in trouble; a case that
    // passes or fails leaves it empty.
    if (c.status() == CaseStatus::trouble) {
        c.stderr_line = last_line(outcome.stderr_tail);
    }
}

// CASES.TXT of a prepared suite: "NN X Y RX RY W H FORM NAME" a line.
std::string cases_text(const SuiteRun& run) {
    // Nine fields with one blank between them, as read_case_line demands. Case 8 at 320 x 200
    // begins "08 -6 -7 4074 4073 320 200", followed by the form and the shot's name.
    std::string text;
    for (const CaseResult& c : run.results) {
        text += two_digits(c.number) + " " + std::to_string(c.given.x) + " " +
                std::to_string(c.given.y) + " " + std::to_string(c.at.x) + " " +
                std::to_string(c.at.y) + " " + std::to_string(run.width) + " " +
                std::to_string(run.height) + " " + form_name(run.form) + " " +
                default_shot_name(run.form) + "\r\n";
    }
    return text;
}

// The text is captured by value, so a temporary string such as the one from cases_text may be gone
// by the time the output is written.
Output text_output(const std::string& name, const std::string& text) {
    return {name, [text](std::FILE* fp, std::string&) {
                return std::fwrite(text.data(), 1, text.size(), fp) == text.size();
            }};
}

namespace {

// Captures the bytes by reference, to spare a copy of the data set. They must outlive the Output;
// in prepare_suite they belong to sets, which outlasts the call.
Output bytes_output(const std::string& name, const Bytes& bytes) {
    return {name, [&bytes](std::FILE* fp, std::string&) {
                return std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
            }};
}

} // namespace

bool prepare_suite(const std::string& suite, const SuiteRun& run,
                   const std::map<std::string, DataSet>& sets, std::string& error) {
    bool ok = make_folder(suite, error);
    // ok is part of the loop's condition, so the first failure ends it with error as that case
    // left it, and CASES.TXT is then not written.
    for (std::size_t k = 0; ok && k < run.results.size(); ++k) {
        const CaseResult& c = run.results[k];
        const DataSet& data = sets.at(c.set);
        const std::string dir = in_dir(suite, two_digits(c.number).c_str());
        ok = make_folder(dir, error) &&
             commit_outputs({bytes_output(in_dir(dir, tiles_file), data.tiles),
                             bytes_output(in_dir(dir, map_file), data.map),
                             bytes_output(in_dir(dir, palette_file), data.palette)},
                            error);
    }
    // CASES.TXT last: a folder without it was not prepared whole.
    return ok && commit_outputs({text_output(in_dir(suite, "CASES.TXT"), cases_text(run))}, error);
}

namespace {

// One line of CASES.TXT, field by field.
struct CaseLine {
    // Kept as text, so that it can be compared with two_digits just as it was written.
    std::string number;
    long long x = 0, y = 0;
    long long rx = 0, ry = 0;
    long long width = 0, height = 0;
    Form form = Form::png;
    std::string name;
};

// A decimal integer as written: an optional '-', then digits only (no '+',
// no blank), within low to high.
bool take_integer(const std::string& word, long long low, long long high, long long& value) {
    const std::size_t digits = word.rfind('-', 0) == 0 ? 1 : 0;
    // Refuses an empty word and a lone '-', whose size equals digits. The longest long long has 19
    // digits and a sign, so 20 characters are enough for every value.
    if (word.size() == digits || word.size() > 20 ||
        word.find_first_not_of("0123456789", digits) != std::string::npos) {
        return false;
    }
    return parse_integer(word, low, high, value);
}

// The fields of a line in their order: a row is the whole change for a new one.
struct CaseField {
    // Reads one word into its field and returns false to refuse it. A refused word may already
    // have been stored, so the line is of use only when every field was taken.
    bool (*take)(const std::string& word, CaseLine& line);
};

constexpr CaseField number_field{[](const std::string& w, CaseLine& l) {
    l.number = w;
    return w.size() == 2 && w.find_first_not_of("0123456789") == std::string::npos;
}};
// The lower bound leaves out LLONG_MIN, so each value that is taken can be negated without
// overflow.
constexpr CaseField x_field{[](const std::string& w, CaseLine& l) {
    return take_integer(w, LLONG_MIN + 1, LLONG_MAX, l.x);
}};
constexpr CaseField y_field{[](const std::string& w, CaseLine& l) {
    return take_integer(w, LLONG_MIN + 1, LLONG_MAX, l.y);
}};
constexpr CaseField rx_field{
    [](const std::string& w, CaseLine& l) { return take_integer(w, 0, LLONG_MAX, l.rx); }};
constexpr CaseField ry_field{
    [](const std::string& w, CaseLine& l) { return take_integer(w, 0, LLONG_MAX, l.ry); }};
constexpr CaseField width_field{
    [](const std::string& w, CaseLine& l) { return take_integer(w, 1, max_view_side, l.width); }};
constexpr CaseField height_field{
    [](const std::string& w, CaseLine& l) { return take_integer(w, 1, max_view_side, l.height); }};
constexpr CaseField form_field{
    [](const std::string& w, CaseLine& l) { return parse_form(w, l.form); }};
// An 8.3 name of letters, digits and '_', as a DOS renderer can write it.
constexpr CaseField name_field{[](const std::string& w, CaseLine& l) {
    l.name = w;
    // Without a dot the whole word is the base and ext is empty. A second dot falls into ext,
    // where it is not allowed, so "A.B.C" is refused while "SHOT.PNG" splits into 4 and 3
    // characters. No '/' is allowed either, so the name stays an entry of the case's own folder.
    const std::size_t dot = w.find('.');
    const std::string base = w.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : w.substr(dot + 1);
    const char* allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
    return !base.empty() && base.size() <= 8 && ext.size() <= 3 &&
           base.find_first_not_of(allowed) == std::string::npos &&
           ext.find_first_not_of(allowed) == std::string::npos;
}};

// The two forms of a line: the first, written since the reduced position
// and the shot's name were added, and the older one --check still reads.
const std::vector<CaseField> case_fields = {number_field, x_field,    y_field,
                                            rx_field,     ry_field,   width_field,
                                            height_field, form_field, name_field};
// Lines of this form leave rx, ry and name at their defaults. The empty name makes check_case fall
// back on default_shot_name.
const std::vector<CaseField> old_case_fields = {number_field, x_field,      y_field,
                                                width_field,  height_field, form_field};

// The line's fields, one blank between each, nothing before or after.
bool read_case_line(const std::string& text, const std::vector<CaseField>& fields, CaseLine& line) {
    std::size_t from = 0;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const std::size_t blank = text.find(' ', from);
        const bool last = k + 1 == fields.size();
        // The last field must have no blank after it and every other field must have one. Six
        // fields thus take exactly five blanks and nine take eight; a line with one more or one
        // less is refused.
        if (last != (blank == std::string::npos)) {
            return false;
        }
        const std::string word = text.substr(from, last ? std::string::npos : blank - from);
        if (!fields[k].take(word, line)) {
            return false;
        }
        // After the last field blank is npos and the sum wraps to 0, but the loop ends there and
        // from is not read again.
        from = blank + 1;
    }
    // A planar line needs a width that is a multiple of 4: 320 is taken, 322 is not.
    return line.form != Form::planar || line.width % 4 == 0;
}

} // namespace

// Reads CASES.TXT back and accepts it only if it lists this table's cases, all of them and in
// order, with one size, form and shot name. The out values are set line by line, so they mean
// something only when the result is true.
bool read_cases(const std::string& suite, const std::map<std::string, DataSet>& sets,
                std::uint32_t& width_out, std::uint32_t& height_out, Form& form_out,
                std::string& name_out, std::string& error) {
    const std::string path = in_dir(suite, "CASES.TXT");
    Bytes bytes;
    if (!read_file(path, 1 << 20, bytes, error)) {
        return false;
    }
    const std::string text(bytes.begin(), bytes.end());
    const std::vector<SuiteCase>& cases = suite_cases();
    // Lines end in LF or CR LF; only blank lines may follow the cases.
    std::vector<std::string> lines;
    // A last line without a newline is still taken, and a newline at the end of the text does not
    // add an empty line.
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t nl = text.find('\n', from);
        std::string l = text.substr(from, nl == std::string::npos ? nl : nl - from);
        from = nl == std::string::npos ? text.size() : nl + 1;
        if (!l.empty() && l.back() == '\r') {
            l.pop_back();
        }
        lines.push_back(std::move(l));
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    // The first line's form is every line's: eight blanks or more, the one
    // with the reduced position and the shot's name.
    const bool new_form = !lines.empty() && std::count(lines[0].begin(), lines[0].end(), ' ') >= 8;
    const std::vector<CaseField>& fields_of_line = new_form ? case_fields : old_case_fields;
    const char* line_form = new_form ? "NN X Y RX RY W H FORM NAME" : "NN X Y W H FORM";
    name_out.clear();
    for (std::size_t line = 0; line < lines.size(); ++line) {
        const std::string& l = lines[line];
        const std::string where = path + ": line " + std::to_string(line + 1);
        if (l.find('\0') != std::string::npos) {
            error = where + " holds a NUL byte";
            return false;
        }
        CaseLine fields;
        if (!read_case_line(l, fields_of_line, fields)) {
            error = where + " is not " + line_form;
            return false;
        }
        const std::string number = two_digits(static_cast<int>(line + 1));
        // A line's number must be its place in the file. The size is tested first, as cases[line]
        // is read just below.
        if (line >= cases.size() || fields.number != number) {
            error = where + " is not a case of case table " + std::to_string(suite_version);
            return false;
        }
        const DataSet& data = sets.at(cases[line].set);
        const Position given = given_position(data, cases[line]);
        const Position reduced = reduce(data, given.x, given.y);
        // The position is worked out again from the table and the set, which catches a list whose
        // numbers fit but whose cases have moved. Lines of the older form have no reduced position
        // to compare.
        if (given.x != fields.x || given.y != fields.y ||
            (new_form && (reduced.x != fields.rx || reduced.y != fields.ry))) {
            error = where + " is not case " + number + " of case table " +
                    std::to_string(suite_version) + " (prepared by another version?)";
            return false;
        }
        const auto width = static_cast<std::uint32_t>(fields.width);
        const auto height = static_cast<std::uint32_t>(fields.height);
        // The first line sets the values that every later one is compared with.
        if (line > 0 && (width != width_out || height != height_out || fields.form != form_out)) {
            error = where + ": every case must have the same size and form";
            return false;
        }
        if (line > 0 && fields.name != name_out) {
            error = where + ": every case must have the same shot name";
            return false;
        }
        name_out = fields.name;
        width_out = width;
        height_out = height;
        form_out = fields.form;
    }
    // Lines beyond the table were refused in the loop, so this finds a list that is too short, an
    // empty file among them.
    if (lines.size() != cases.size()) {
        error = path + ": " + std::to_string(lines.size()) + " cases, not the " +
                std::to_string(cases.size()) + " of case table " + std::to_string(suite_version);
        return false;
    }
    return true;
}

void check_case(const std::string& suite, const std::string& shot_name, const SuiteRun& r,
                const DataSet& data, CaseResult& c) {
    const std::string name = shot_name.empty() ? default_shot_name(r.form) : shot_name;
    const std::string path = in_dir(in_dir(suite, two_digits(c.number).c_str()), name.c_str());
    struct stat st {};
    // A shot that is not there gets its own message with the full path, before judge_shot tries to
    // read it.
    if (::lstat(path.c_str(), &st) != 0) {
        c.verdict = trouble_verdict("no shot " + path);
        return;
    }
    judge_shot(data, path, name, r.form, r.width, r.height, c);
    if (c.status() == CaseStatus::trouble) {
        // When the shot cannot be read, judge_shot's text begins with the shot's name. Those
        // characters, 8 for SHOT.PNG, are cut off and the path, which ends in the same name, takes
        // their place.
        c.verdict.error = path + c.verdict.error.substr(name.size()); // the folder too: which case
    }
}

} // namespace diagonal
