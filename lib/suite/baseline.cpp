/*
 * Reads and writes the list of cases expected to fail, and judges results against it.
 * baseline_text writes lines in the form that parse_baseline reads back, and case_mark compares a
 * case's expected text with its verdict. Both sides go through diagnosis_names, so a change to how
 * it joins or orders names makes committed baselines stop matching.
 */
#include "suite/baseline.hpp"

#include "frame/notation.hpp"
#include "suite/steps.hpp"

namespace diagonal {

namespace {

// Checks the spelling only: a capital letter or a blank is refused, but a name that no diagnosis
// has gets through.
bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ',';
}

} // namespace

bool parse_baseline(const std::string& path, const std::string& text, std::size_t cases,
                    Baseline& baseline, std::string& error) {
    baseline.clear();
    std::size_t from = 0;
    // Blank lines and comments are counted too, so that an error gives the line number an editor
    // shows. A last line without a newline is read like the others.
    for (std::size_t line = 1; from < text.size(); ++line) {
        const std::size_t nl = text.find('\n', from);
        std::string l = text.substr(from, nl == std::string::npos ? nl : nl - from);
        from = nl == std::string::npos ? text.size() : nl + 1;
        if (!l.empty() && l.back() == '\r') {
            l.pop_back();
        }
        if (l.empty() || l[0] == '#') {
            continue;
        }
        const std::string where = path + ": line " + std::to_string(line);
        const std::size_t blank = l.find(' ');
        long long number = 0;
        // Everything after the first blank is taken, so a second or trailing blank ends up in
        // expected and is refused by name_char.
        const std::string expected = blank == std::string::npos ? "" : l.substr(blank + 1);
        bool names = !expected.empty() && expected.front() != ',' && expected.back() != ',';
        for (const char c : expected) {
            names = names && name_char(c);
        }
        if (blank == std::string::npos || l[0] < '0' || l[0] > '9' ||
            !parse_integer(l.substr(0, blank), 1, static_cast<long long>(cases), number) ||
            !names) {
            error = where + " is not NN EXPECTED (a case from 1 to " + std::to_string(cases) +
                    " and diagnosis names, fail or trouble)";
            return false;
        }
        // emplace leaves an existing entry as it is and reports false, which is how a repeated
        // case is noticed. Entries read before an error stay in baseline.
        if (!baseline.emplace(static_cast<int>(number), expected).second) {
            error = where + ": case " + std::to_string(number) + " is given twice";
            return false;
        }
    }
    return true;
}

std::string diagnosis_names(const Verdict& v) {
    std::string names;
    for (const Diagnosis& d : v.diagnoses) {
        names += (names.empty() ? "" : ",") + std::string(d.name());
    }
    // A failure without any diagnosis becomes "fail", which as an expectation matches every
    // failure.
    return names.empty() ? "fail" : names;
}

std::string baseline_text(const SuiteRun& run) {
    std::string text = "# bakesuite baseline: case table " + std::to_string(suite_version) +
                       " at " + std::to_string(run.width) + " x " + std::to_string(run.height) +
                       ", " + form_name(run.form) + "\n";
    for (const CaseResult& r : run.results) {
        const CaseStatus s = r.status();
        // flaky is looked at as well, because a flaky case is listed even when its status is pass.
        if (s == CaseStatus::pass && !r.flaky) {
            continue;
        }
        // A flaky case is expected to fail in any way.
        const std::string expected = r.flaky                    ? "fail"
                                     : s == CaseStatus::trouble ? "trouble"
                                                                : diagnosis_names(r.verdict);
        text += two_digits(r.number) + " " + expected + "\n";
    }
    return text;
}

const char* mark_name(Mark m) {
    switch (m) {
    case Mark::pass:
        return "PASS";
    case Mark::fail:
        return "FAIL";
    case Mark::xfail:
        return "XFAIL";
    case Mark::xpass:
        return "XPASS";
    case Mark::flake:
        return "FLAKE";
    case Mark::trouble:
        return "TROUBLE";
    }
    return "";
}

// Flaky goes first, so a baseline entry cannot turn differing tries into XFAIL or XPASS.
Mark case_mark(const CaseResult& r) {
    if (r.flaky) {
        return Mark::flake;
    }
    const CaseStatus s = r.status();
    if (!r.expected_given) {
        return s == CaseStatus::pass   ? Mark::pass
               : s == CaseStatus::fail ? Mark::fail
                                       : Mark::trouble;
    }
    if (s == CaseStatus::pass) {
        return Mark::xpass;
    }
    if (s == CaseStatus::trouble) {
        // An expected "fail" does not cover trouble, and an expected "trouble" does not cover a
        // failure.
        return r.expected == "trouble" ? Mark::xfail : Mark::trouble;
    }
    // The names are compared as one string: with "offset" expected, a failure as
    // "offset,tile-off-by-one" is FAIL, not XFAIL.
    return r.expected == "fail" || r.expected == diagnosis_names(r.verdict) ? Mark::xfail
                                                                            : Mark::fail;
}

// With 12 differing pixels and no diagnosis the line reads "fail: 12 pixels, fail".
std::string try_text(const Verdict& v) {
    switch (v.status) {
    case Status::identical:
        return "pass";
    case Status::different:
        return "fail: " + std::to_string(v.differing) + " pixels, " + diagnosis_names(v);
    case Status::trouble:
        return "trouble: " + v.error;
    }
    return "";
}

} // namespace diagonal
