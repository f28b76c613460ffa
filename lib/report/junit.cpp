/*
 * Builds a JUnit XML document in one string from a suite run. The cases are first tallied by mark
 * and their times summed, since the counts and the total stand in the opening tags, ahead of the
 * cases. The last pass over the results writes a testcase for each, and its mark or status decides
 * between an empty element, skipped, failure and error. Names and messages go through
 * markup_escaped before they enter the XML.
 */
#include "report/junit.hpp"

#include "report/tap.hpp"
#include "report/text.hpp"
#include "suite/baseline.hpp"
#include "write/markup.hpp"

#include <cstdio>

namespace diagonal {

std::string junit_text(const SuiteRun& run, const std::vector<std::string>& patterns) {
    const std::string tests = std::to_string(run.results.size());
    // Indexed by the value of a Mark, so each mark's value must stay below 6.
    std::size_t marks[6] = {};
    for (const CaseResult& r : run.results) {
        ++marks[static_cast<int>(case_mark(r))];
    }
    const auto n = [&](Mark m) { return marks[static_cast<int>(m)]; };
    // An unexpected pass counts as a failure, and an expected failure or a flaky case as skipped;
    // these sums must agree with the elements chosen in the loop below.
    const std::string failures = std::to_string(n(Mark::fail) + n(Mark::xpass));
    const std::string errors = std::to_string(n(Mark::trouble));
    const std::string skipped = std::to_string(n(Mark::xfail) + n(Mark::flake));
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
            "\" failures=\"" + failures + "\" errors=\"" + errors + "\" skipped=\"" + skipped +
            "\" time=\"" + time + "\">\n";
    for (const CaseResult& r : run.results) {
        // The buffer can be used again because the suite's total has already been copied into
        // text.
        std::snprintf(time, sizeof time, "%.3f", r.seconds);
        text += "    <testcase classname=\"bakesuite." + markup_escaped(r.set) + "\" name=\"" +
                markup_escaped(case_name(r)) + "\" time=\"" + time + "\"";
        const CaseStatus status = r.status();
        const Mark mark = case_mark(r);
        if (mark == Mark::pass) {
            text += "/>\n";
            continue;
        }
        text += ">\n";
        if (mark == Mark::xfail || mark == Mark::flake) {
            // The tries follow the reason and are numbered from 1, as in "flaky: the tries differ;
            // try 1: ...; try 2: ...".
            std::string why = mark == Mark::xfail ? "expected failure: " + r.expected
                                                  : std::string("flaky: the tries differ");
            for (std::size_t k = 0; k < r.tries.size(); ++k) {
                why += "; try " + std::to_string(k + 1) + ": " + r.tries[k];
            }
            text += "      <skipped message=\"" + markup_escaped(why) + "\"/>\n";
        } else if (mark == Mark::xpass) {
            text += "      <failure message=\"" +
                    markup_escaped("expected to fail (" + r.expected + "), passes") +
                    "\"></failure>\n";
        } else if (status == CaseStatus::trouble) {
            text += "      <error message=\"" + markup_escaped(r.verdict.error) + "\">" +
                    (r.renderer_ran ? markup_escaped("stderr: " + r.stderr_line) : "") +
                    "</error>\n";
        } else {
            // The attribute gets the headline and the diagnosis lines joined by semicolons, to say
            // the cause by itself; the body gets the headline and every report line, one to a
            // line.
            std::string message = headline(r.shot_name, r.verdict);
            std::string body = message + "\n";
            for (const ReportLine& line : report_lines(r.verdict)) {
                body += line.line() + "\n";
                if (line.kind == ReportLine::Kind::diagnosis) {
                    message += "; " + line.line();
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
