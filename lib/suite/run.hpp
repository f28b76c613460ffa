// A suite run's cases, each with its place in the table, what the pattern
// analysis knows of it and its verdict; one case from the renderer's shot to
// its verdict, and the pattern the failures follow.
#pragma once

#include "frame/notation.hpp"
#include "judge/verdict.hpp"
#include "shot/shot.hpp"
#include "suite/cases.hpp"

#include <string>
#include <vector>

namespace diagonal {

enum class CaseStatus { pass, fail, trouble };

struct CaseResult {
    int number = 0; // 1-based, the case's place in the table
    std::string set;
    Position given; // as the renderer was given it
    Position at;    // reduced into the wrapped map
    int pair = 0;   // 1 or 2 when the case names an offset pair
    CaseProperties properties;
    // Trouble until the case is judged: the renderer failed, or the shot is
    // no shot of the view (the error says which).
    Verdict verdict = trouble_verdict("not judged");
    std::string shot_name;     // as the report names the shot
    bool renderer_ran = false; // false: --check, or trouble before the renderer
    std::string stderr_line;   // the renderer's last line of standard error
    double seconds = 0;        // the renderer's run
    // --baseline: whether the case has an entry, and what it expects.
    bool expected_given = false;
    std::string expected;
    // --retry: each try's verdict (try_text) when the case was run again.
    std::vector<std::string> tries;
    bool flaky = false; // the tries' verdicts differ
    Shot shot;
    CaseStatus status() const {
        return verdict.status == Status::identical   ? CaseStatus::pass
               : verdict.status == Status::different ? CaseStatus::fail
                                                     : CaseStatus::trouble;
    }
};

struct SuiteRun {
    std::uint32_t width = 320, height = 200;
    Form form = Form::png;
    std::vector<CaseResult> results;        // the cases run, in the table's order
    std::size_t table_size = 0;             // the table's cases, when more than those run
    std::string left_out = "not in --only"; // why a case of the table was not run
    bool marked = false; // a baseline or retries: the TAP and counts show the marks
};

// "default 336,224 (@2)"
std::string case_name(const CaseResult& r);

// Judges the shot at path as bakediff -s WxH does (form and view size as the
// suite runs them); sets the verdict and the shot's name, or the trouble
// when the file is not a shot of the view.
void judge_shot(const DataSet& data, const std::string& path, const std::string& shot_name,
                Form form, std::uint32_t width, std::uint32_t height, CaseResult& r);

// The "# pattern: ..." lines' texts over the cases run.
std::vector<std::string> pattern_lines(const SuiteRun& run);

} // namespace diagonal
