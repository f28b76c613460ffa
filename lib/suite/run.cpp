#include "suite/run.hpp"
#include "judge/judge.hpp"
#include "write/markup.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace diagonal {

std::string case_name(const CaseResult& r) {
    std::string name = r.set + " " + std::to_string(r.given.x) + "," + std::to_string(r.given.y);
    if (r.pair != 0) {
        name += " (@" + std::to_string(r.pair) + ")";
    }
    return name;
}

void judge_shot(const DataSet& data, const std::string& path, const std::string& shot_name,
                Form form, std::uint32_t width, std::uint32_t height, CaseResult& r) {
    std::string error;
    if (!read_shot(path, form, true, width, height, r.shot, error)) {
        r.verdict = Verdict::trouble;
        // read_shot names the path; the report names the shot as the case has it.
        r.trouble =
            shot_name + error.substr(error.compare(0, path.size(), path) == 0 ? path.size() : 0);
        r.shot = Shot{};
        return;
    }
    const std::string text =
        judge(shot_name, data, View{r.shot.width, r.shot.height, r.at}, r.shot, {}, r.comparison);
    r.verdict = r.comparison.differing == 0 ? Verdict::pass : Verdict::fail;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t nl = text.find('\n', from);
        r.report.push_back(text.substr(from, nl - from));
        from = nl == std::string::npos ? text.size() : nl + 1;
    }
}

std::vector<std::string> pattern_lines(const SuiteRun& run) {
    std::vector<CaseProperties> cases;
    std::vector<bool> failed;
    for (const CaseResult& r : run.results) {
        if (r.verdict != Verdict::trouble) {
            cases.push_back(r.properties);
            failed.push_back(r.verdict == Verdict::fail);
        }
    }
    return failure_pattern(cases, failed);
}

namespace {

// A YAML double-quoted scalar.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : valid_utf8(text)) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    return out + "\"";
}

// "NAME: TEXT" as a YAML key and value: the key is NAME with '_' for blanks,
// made unique among keys when given; a line without ": " is its own value.
std::string yaml_key_value(const std::string& line, std::vector<std::string>* keys = nullptr) {
    const std::size_t colon = line.find(": ");
    std::string key = colon == std::string::npos ? "line" : line.substr(0, colon);
    for (char& c : key) {
        const auto b = static_cast<unsigned char>(c);
        if (!(std::isalnum(b) != 0 || c == '-' || c == '_')) {
            c = '_';
        }
    }
    if (keys != nullptr) {
        const std::string base = key;
        for (int n = 2; std::find(keys->begin(), keys->end(), key) != keys->end(); ++n) {
            key = base + "_" + std::to_string(n);
        }
        keys->push_back(key);
    }
    return key + ": " + quoted(colon == std::string::npos ? line : line.substr(colon + 2));
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

std::size_t count(const SuiteRun& run, Verdict v) {
    std::size_t n = 0;
    for (const CaseResult& r : run.results) {
        n += r.verdict == v ? 1 : 0;
    }
    return n;
}

} // namespace

std::string tap_head(const SuiteRun& run) {
    std::string text = "TAP version 13\n";
    text += "# bakesuite case table " + std::to_string(suite_version) + ": " +
            std::to_string(run.results.size()) + " cases at " + std::to_string(run.width) + " x " +
            std::to_string(run.height) + ", " + form_name(run.form) + "\n";
    text += "1.." + std::to_string(run.results.size()) + "\n";
    return text;
}

std::string tap_case(const CaseResult& r) {
    std::string text = std::string(r.verdict == Verdict::pass ? "ok " : "not ok ") +
                       std::to_string(r.number) + " - " + case_name(r) + "\n";
    if (r.verdict != Verdict::pass) {
        text += "  ---\n";
        text += "  set: " + r.set + "\n";
        text +=
            "  position: " + quoted(std::to_string(r.given.x) + "," + std::to_string(r.given.y)) +
            "\n";
        text +=
            "  reduced: " + quoted(std::to_string(r.at.x) + "," + std::to_string(r.at.y)) + "\n";
        if (r.verdict == Verdict::trouble) {
            text += "  trouble: " + quoted(r.trouble) + "\n";
            text += "  stderr: " + quoted(r.stderr_line) + "\n";
        } else {
            const Comparison& c = r.comparison;
            text += "  differing: " + std::to_string(c.differing) + "\n";
            text += "  pixels: " + std::to_string(c.total) + "\n";
            std::vector<std::string> diagnoses;
            std::vector<std::string> others;
            for (std::size_t k = 1; k < r.report.size(); ++k) {
                const std::string& line = r.report[k];
                if (starts_with(line, "first difference at ")) {
                    text += "  first_difference: " + quoted(line.substr(20)) + "\n";
                } else if (starts_with(line, "diagnosis: ")) {
                    diagnoses.push_back(line.substr(11));
                } else {
                    others.push_back(line);
                }
            }
            // Mappings, not sequences: prove's YAML reader takes a quoted
            // sequence item holding ": " for a mapping.
            text += "  diagnosis:\n";
            std::vector<std::string> names;
            for (const std::string& d : diagnoses) {
                text += "    " + yaml_key_value(d, &names) + "\n";
            }
            if (!others.empty()) {
                text += "  report:\n";
                std::vector<std::string> keys;
                for (const std::string& o : others) {
                    text += "    " + yaml_key_value(o, &keys) + "\n";
                }
            }
        }
        text += "  ...\n";
    }
    return text;
}

std::string tap_tail(const SuiteRun& run, const std::vector<std::string>& patterns) {
    std::string text;
    for (const std::string& p : patterns) {
        text += "# " + p + "\n";
    }
    const std::size_t trouble = count(run, Verdict::trouble);
    if (trouble > 0) {
        text += "# trouble in " + std::to_string(trouble) +
                " cases: the renderer failed, timed out or wrote no shot\n";
    }
    text += "# " + std::to_string(count(run, Verdict::pass)) + " passed, " +
            std::to_string(run.results.size() - count(run, Verdict::pass)) + " failed\n";
    return text;
}

namespace {} // namespace

std::string junit_text(const SuiteRun& run, const std::vector<std::string>& patterns) {
    const std::string tests = std::to_string(run.results.size());
    const std::string failures = std::to_string(count(run, Verdict::fail));
    const std::string errors = std::to_string(count(run, Verdict::trouble));
    double seconds = 0;
    for (const CaseResult& r : run.results) {
        seconds += r.seconds;
    }
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    const std::string name = "bakesuite case table " + std::to_string(suite_version) + " at " +
                             std::to_string(run.width) + "x" + std::to_string(run.height) + " " +
                             form_name(run.form);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text += "<testsuites name=\"bakesuite\" tests=\"" + tests + "\" failures=\"" + failures +
            "\" errors=\"" + errors + "\" time=\"" + time + "\">\n";
    text += "  <testsuite name=\"" + markup_escaped(name) + "\" tests=\"" + tests +
            "\" failures=\"" + failures + "\" errors=\"" + errors + "\" skipped=\"0\" time=\"" +
            time + "\">\n";
    for (const CaseResult& r : run.results) {
        std::snprintf(time, sizeof time, "%.3f", r.seconds);
        text += "    <testcase classname=\"bakesuite." + markup_escaped(r.set) + "\" name=\"" +
                markup_escaped(case_name(r)) + "\" time=\"" + time + "\"";
        if (r.verdict == Verdict::pass) {
            text += "/>\n";
            continue;
        }
        text += ">\n";
        if (r.verdict == Verdict::trouble) {
            text += "      <error message=\"" + markup_escaped(r.trouble) + "\">" +
                    markup_escaped("stderr: " + r.stderr_line) + "</error>\n";
        } else {
            std::string message = r.report.empty() ? "" : r.report[0];
            std::string body;
            for (const std::string& line : r.report) {
                body += line + "\n";
                if (starts_with(line, "diagnosis: ")) {
                    message += "; " + line;
                }
            }
            text += "      <failure message=\"" + markup_escaped(message) + "\">" +
                    markup_escaped(body) + "</failure>\n";
        }
        text += "    </testcase>\n";
    }
    text += "    <system-out>";
    for (const std::string& p : patterns) {
        text += markup_escaped(p) + "\n";
    }
    text += "</system-out>\n  </testsuite>\n</testsuites>\n";
    return text;
}

} // namespace diagonal
