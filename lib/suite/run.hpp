// One case of bakesuite from the renderer's shot to its verdict, and the
// verdicts as TAP and as JUnit XML.
#pragma once

#include "frame/notation.hpp"
#include "judge/compare.hpp"
#include "shot/shot.hpp"
#include "suite/cases.hpp"

#include <string>
#include <vector>

namespace diagonal {

enum class Verdict { pass, fail, trouble };

struct CaseResult {
    int number = 0; // 1-based, the case's place in the table
    std::string set;
    Position given; // as the renderer was given it
    Position at;    // reduced into the wrapped map
    int pair = 0;   // 1 or 2 when the case names an offset pair
    CaseProperties properties;
    Verdict verdict = Verdict::trouble;
    std::string trouble;     // what went wrong, for trouble
    std::string stderr_line; // the renderer's last line of standard error
    double seconds = 0;      // the renderer's run
    Shot shot;
    Comparison comparison;
    std::vector<std::string> report; // bakediff's report lines, without newlines
};

// "default 336,224 (@2)"
std::string case_name(const CaseResult& r);

// Judges the shot at path as bakediff -s WxH does (form and view size as the
// suite runs them); sets the verdict, the comparison and the report, or the
// trouble when the file is not a shot of the view.
void judge_shot(const DataSet& data, const std::string& path, const std::string& shot_name,
                Form form, std::uint32_t width, std::uint32_t height, CaseResult& r);

struct SuiteRun {
    std::uint32_t width = 320, height = 200;
    Form form = Form::png;
    std::vector<CaseResult> results;
};

// The "# pattern: ..." lines' texts over the cases that have a verdict.
std::vector<std::string> pattern_lines(const SuiteRun& run);

// TAP version 13: the head (version, table, plan), each case's line with its
// YAML block, and the tail (the pattern lines and the counts).
std::string tap_head(const SuiteRun& run);
std::string tap_case(const CaseResult& r);
std::string tap_tail(const SuiteRun& run, const std::vector<std::string>& patterns);
std::string junit_text(const SuiteRun& run, const std::vector<std::string>& patterns);

} // namespace diagonal
