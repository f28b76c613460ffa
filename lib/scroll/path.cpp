/*
 * Turns a scroll path given as text into the list of positions it visits. parse_path fills a
 * PathArg without needing a data set. path_positions and path_text then take that PathArg with the
 * data set and resolve positions against it. An empty file name is what tells both of them that
 * the path is a start and a step.
 */
#include "scroll/path.hpp"

namespace diagonal {

namespace {

// Steps larger than any map are still reduced before they are summed.
constexpr long long step_limit = 1'000'000'000'000LL;

bool is_pair(const std::string& text) {
    return text == "@1" || text == "@2";
}

} // namespace

bool parse_path(const std::string& text, PathArg& path, std::string& error) {
    path = PathArg{};
    const std::size_t plus = text.find('+');
    // "@1" and "@2" before a plus are start positions, so "@1+1,0x60" is a start and a step, while
    // "@1" alone and "@a+b" name the files "1" and "a+b".
    if (!text.empty() && text[0] == '@' &&
        (plus == std::string::npos || !is_pair(text.substr(0, plus)))) {
        path.file = text.substr(1);
        if (path.file.empty()) {
            error = "path '@' names no file";
            return false;
        }
        return true;
    }
    const auto refuse = [&] {
        error = "path '" + text + "' is not X,Y+DX,DYxN or @FILE";
        return false;
    };
    if (plus == std::string::npos || !parse_position(text.substr(0, plus), path.start)) {
        return refuse();
    }
    const std::string rest = text.substr(plus + 1);
    const std::size_t comma = rest.find(',');
    const std::size_t times = rest.find('x');
    // For "1,0x60" the comma is at 1 and the x at 3, so the pieces below are "1", "0" and "60".
    if (comma == std::string::npos || times == std::string::npos || times < comma) {
        return refuse();
    }
    long long dx = 0;
    long long dy = 0;
    long long n = 0;
    if (!parse_integer(rest.substr(0, comma), -step_limit, step_limit, dx) ||
        !parse_integer(rest.substr(comma + 1, times - comma - 1), -step_limit, step_limit, dy) ||
        !parse_integer(rest.substr(times + 1), 0, static_cast<long long>(max_path_steps) + 1, n)) {
        return refuse();
    }
    // The range passed to parse_integer reaches one past each end, so 0 and 216001 get this
    // message about N, not the general one.
    if (n < 1 || static_cast<std::uint64_t>(n) > max_path_steps) {
        error = "path '" + text + "': N must be 1 to " + std::to_string(max_path_steps);
        return false;
    }
    path.dx = dx;
    path.dy = dy;
    path.steps = static_cast<std::uint64_t>(n);
    return true;
}

bool path_positions(const DataSet& data, const PathArg& path, std::vector<Position>& steps,
                    std::string& error) {
    steps.clear();
    if (path.file.empty()) {
        const Position start = resolve(data, path.start);
        // Reduced once here, the step keeps the sums in the loop small however large dx and dy
        // were written.
        const std::int64_t dx = modulo(path.dx, wrapped_width(data));
        const std::int64_t dy = modulo(path.dy, wrapped_height(data));
        Position at = start;
        for (std::uint64_t k = 0; k < path.steps; ++k) {
            // Stored before moving on, so the first position is the start itself and the last is N
            // - 1 steps from it.
            steps.push_back(at);
            at = reduce(data, at.x + dx, at.y + dy);
        }
        return true;
    }
    // A line a position: at most 40 bytes of text each.
    Bytes text;
    if (!read_file(path.file, max_path_steps * 41, text, error)) {
        return false;
    }
    if (text.size() > max_path_steps * 41) {
        error = path.file + ": more than " + std::to_string(max_path_steps) + " positions";
        return false;
    }
    std::size_t line = 0;
    // A newline at the end of the file adds no empty line: for "1,2\n" end is 3, at becomes 4, and
    // the loop stops.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = at;
        while (end < text.size() && text[end] != '\n') {
            ++end;
        }
        ++line;
        std::string one(text.begin() + static_cast<std::ptrdiff_t>(at),
                        text.begin() + static_cast<std::ptrdiff_t>(end));
        if (!one.empty() && one.back() == '\r') {
            one.pop_back();
        }
        PositionArg p;
        if (!parse_position(one, p)) {
            error = path.file + ": line " + std::to_string(line) + ": '" + one +
                    "' is not X,Y, @1 or @2";
            steps.clear();
            return false;
        }
        steps.push_back(resolve(data, p));
        at = end + 1;
    }
    // The byte limit alone does not bound the count, since lines as short as "1,2" take 4 bytes,
    // not 41.
    if (steps.empty() || steps.size() > max_path_steps) {
        error = path.file + (steps.empty()
                                 ? ": no positions"
                                 : ": more than " + std::to_string(max_path_steps) + " positions");
        steps.clear();
        return false;
    }
    return true;
}

std::string path_text(const DataSet& data, const PathArg& path) {
    if (!path.file.empty()) {
        return "from " + path.file;
    }
    // The start is shown resolved in data, but the step as it was written, not reduced.
    const Position start = resolve(data, path.start);
    return "from (" + std::to_string(start.x) + ", " + std::to_string(start.y) + ") by (" +
           std::to_string(path.dx) + ", " + std::to_string(path.dy) + ")";
}

} // namespace diagonal
