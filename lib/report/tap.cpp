/*
 * Writes a suite run as TAP, in pieces that the caller has to put out in order: tap_head with the
 * plan, then tap_case or tap_skipped for each case, then tap_tail with the counts. A case that did
 * not pass carries a YAML block built from its verdict and the report lines of text.cpp. Errors,
 * stderr, tries and report texts go through yaml_quoted, so that no byte in them can end the block
 * or break a line. The tail counts run.results, so it is right only once the results are complete.
 */
#include "report/tap.hpp"

#include "report/text.hpp"
#include "suite/baseline.hpp"
#include "write/markup.hpp"

#include <algorithm>
#include <cctype>

namespace diagonal {

namespace {

// A YAML key and its value: the label with '_' for blanks, made unique among
// keys.
std::string yaml_key_value(const std::string& label, const std::string& value,
                           std::vector<std::string>& keys) {
    std::string key = label;
    for (char& c : key) {
        // isalnum is undefined for negative values, which a plain char above 0x7F may have.
        const auto b = static_cast<unsigned char>(c);
        if (!(std::isalnum(b) != 0 || c == '-' || c == '_')) {
            c = '_';
        }
    }
    const std::string base = key;
    // A mapping may not hold a key twice. The number goes on the base and not on the last try:
    // three labels "rows" become rows, rows_2 and rows_3. Labels that differ only in replaced
    // characters collide too and are numbered the same way.
    for (int n = 2; std::find(keys.begin(), keys.end(), key) != keys.end(); ++n) {
        key = base + "_" + std::to_string(n);
    }
    keys.push_back(key);
    return key + ": " + yaml_quoted(value);
}

std::string position_text(const Position& p) {
    return std::to_string(p.x) + "," + std::to_string(p.y);
}

} // namespace

std::string yaml_quoted(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    // Writes the digits from the highest down: code 0x85 with two digits is shifted by 4, then by
    // 0, and gives 8 and 5 after the backslash and the form letter.
    const auto escape = [](std::string& out, char form, unsigned code, int digits) {
        out += '\\';
        out += form;
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
            out += hex[code >> shift & 0xF];
        }
    };
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        // A length of 0 means that no sequence starts here. The bytes after the first are read
        // only when n covers them, so the tests below never look past the end of the text.
        const std::size_t n = utf8_length(text, i);
        const auto b = static_cast<unsigned char>(text[i]);
        const auto b1 = n > 1 ? static_cast<unsigned char>(text[i + 1]) : 0U;
        const auto b2 = n > 2 ? static_cast<unsigned char>(text[i + 2]) : 0U;
        if (n == 0) {
            // A byte of no UTF-8 sequence: U+FFFD, as a reader decoding it shows it.
            escape(out, 'u', 0xFFFD, 4);
            // Skips the one byte only, so a good sequence right after a bad byte is still found.
            ++i;
            continue;
        }
        if (n == 1 && (b == '"' || b == '\\')) {
            out += '\\';
            out += static_cast<char>(b);
        } else if (n == 1 && (b == '\t' || b == '\n' || b == '\r')) {
            out += ' ';
        } else if (n == 1 && (b < 0x20 || b == 0x7F)) {
            escape(out, 'x', b, 2);
        } else if (n == 2 && b == 0xC2 && b1 < 0xA0) {
            // C1 controls, NEL among them, which YAML 1.1 folds as a line break.
            escape(out, 'x', b1, 2);
        } else if (n == 3 && b == 0xEF && b1 == 0xBF && b2 >= 0xBE) {
            // The last byte is 0xBE or 0xBF, whose low six bits are 0x3E or 0x3F; set into 0xFFC0
            // they give 0xFFFE or 0xFFFF.
            escape(out, 'u', 0xFFC0 | (b2 & 0x3F), 4); // U+FFFE, U+FFFF
        } else if (n == 3 && b == 0xE2 && b1 == 0x80 && (b2 == 0xA8 || b2 == 0xA9)) {
            // U+2028 and U+2029, line breaks to a YAML 1.1 reader.
            escape(out, 'u', 0x2000 | (b2 & 0x3F), 4);
        } else {
            out.append(text, i, n);
        }
        i += n;
    }
    return out + "\"";
}

std::size_t count_cases(const SuiteRun& run, CaseStatus s) {
    std::size_t n = 0;
    for (const CaseResult& r : run.results) {
        n += r.status() == s ? 1 : 0;
    }
    return n;
}

std::string tap_head(const SuiteRun& run) {
    // The plan spans the whole table even when only part of it ran: 100 cases in the table and 10
    // results give 1..100, and the other 90 need their tap_skipped lines for the plan to hold.
    const std::size_t cases = std::max(run.table_size, run.results.size());
    std::string text = "TAP version 13\n";
    text += "# bakesuite case table " + std::to_string(suite_version) + ": " +
            std::to_string(cases) + " cases at " + std::to_string(run.width) + " x " +
            std::to_string(run.height) + ", " + form_name(run.form) + "\n";
    text += "1.." + std::to_string(cases) + "\n";
    return text;
}

std::string tap_skipped(const CaseResult& r, const std::string& why) {
    // TAP counts a skipped test as passed, hence "ok" for a case that never ran.
    return "ok " + std::to_string(r.number) + " - " + case_name(r) + " # SKIP " + why + "\n";
}

std::string tap_case(const CaseResult& r) {
    const CaseStatus status = r.status();
    // Known failures and flaky cases are TAP's TODO tests: reported, not failing.
    const Mark mark = case_mark(r);
    std::string todo;
    if (mark == Mark::xfail) {
        todo = " # TODO expected failure: " + r.expected;
    } else if (mark == Mark::xpass) {
        todo = " # TODO expected to fail (" + r.expected + "), passes";
    } else if (mark == Mark::flake) {
        todo = " # TODO flaky: the tries differ";
    }
    std::string text = std::string(status == CaseStatus::pass ? "ok " : "not ok ") +
                       std::to_string(r.number) + " - " + case_name(r) + todo + "\n";
    // Built before the early return below, as passing cases show their tries too. A passing case
    // without tries gets no YAML block.
    std::string tries;
    for (std::size_t k = 0; k < r.tries.size(); ++k) {
        tries += "    try_" + std::to_string(k + 1) + ": " + yaml_quoted(r.tries[k]) + "\n";
    }
    if (status == CaseStatus::pass) {
        return text + (tries.empty() ? "" : "  ---\n  tries:\n" + tries + "  ...\n");
    }
    text += "  ---\n";
    text += "  set: " + r.set + "\n";
    text += "  position: " + yaml_quoted(position_text(r.given)) + "\n";
    text += "  reduced: " + yaml_quoted(position_text(r.at)) + "\n";
    // In trouble there is no comparison to report, so the error takes the place of the pixel
    // counts, with the stderr line only if the renderer ran.
    if (status == CaseStatus::trouble) {
        text += "  trouble: " + yaml_quoted(r.verdict.error) + "\n";
        if (r.renderer_ran) {
            text += "  stderr: " + yaml_quoted(r.stderr_line) + "\n";
        }
    } else {
        const Verdict& v = r.verdict;
        text += "  differing: " + std::to_string(v.differing) + "\n";
        text += "  pixels: " + std::to_string(v.total) + "\n";
        // Mappings, not sequences: prove's YAML reader takes a quoted
        // sequence item holding ": " for a mapping.
        std::string diagnoses = "  diagnosis:\n";
        std::string others;
        // Two lists, because diagnosis and report are separate mappings: the same key may stand in
        // both, but only once in each.
        std::vector<std::string> names;
        std::vector<std::string> keys;
        // The nested mappings are gathered aside and added after the loop. A key of the outer
        // level written between their entries would cut them in two, so the kinds may come in any
        // order.
        for (const ReportLine& line : report_lines(v)) {
            switch (line.kind) {
            case ReportLine::Kind::first_difference:
                text += "  first_difference: " + yaml_quoted(line.text) + "\n";
                break;
            case ReportLine::Kind::diagnosis:
                diagnoses += "    " + yaml_key_value(line.label, line.text, names) + "\n";
                break;
            case ReportLine::Kind::colours:
            case ReportLine::Kind::detail:
                others += "    " + yaml_key_value(line.label, line.text, keys) + "\n";
                break;
            }
        }
        text += diagnoses;
        if (!others.empty()) {
            text += "  report:\n" + others;
        }
    }
    if (!tries.empty()) {
        text += "  tries:\n" + tries;
    }
    text += "  ...\n";
    return text;
}

std::string tap_tail(const SuiteRun& run, const std::vector<std::string>& patterns) {
    std::string text;
    for (const std::string& p : patterns) {
        // Written as it is, so a pattern must be a single line: the part after a line break would
        // lose its "#".
        text += "# " + p + "\n";
    }
    const std::size_t trouble = count_cases(run, CaseStatus::trouble);
    if (trouble > 0) {
        text += "# trouble in " + std::to_string(trouble) +
                " cases: the renderer failed, timed out or wrote no shot\n";
    }
    const std::size_t passed = count_cases(run, CaseStatus::pass);
    if (run.marked) {
        // Indexed by the value of Mark, so the marks have to stay within 0 to 5; a seventh needs a
        // larger array.
        std::size_t marks[6] = {};
        for (const CaseResult& r : run.results) {
            ++marks[static_cast<int>(case_mark(r))];
        }
        const auto n = [&](Mark m) { return std::to_string(marks[static_cast<int>(m)]); };
        text += "# " + n(Mark::pass) + " passed, " + n(Mark::fail) + " failed, " +
                n(Mark::trouble) + " in trouble, " + n(Mark::xfail) + " expected failures, " +
                n(Mark::xpass) + " unexpected passes, " + n(Mark::flake) + " flaky";
    } else {
        // Without marks, whatever did not pass counts as failed, trouble included: 20 results with
        // 17 passes and 1 in trouble read "17 passed, 3 failed".
        text += "# " + std::to_string(passed) + " passed, " +
                std::to_string(run.results.size() - passed) + " failed";
    }
    // The sizes are unsigned, so the subtraction is made only when the table is the larger;
    // otherwise it would wrap to a huge count.
    if (run.table_size > run.results.size()) {
        text += ", " + std::to_string(run.table_size - run.results.size()) + " not run";
    }
    text += "\n";
    return text;
}

} // namespace diagonal
