/*
 * Turns the renderer's shot into a verdict on its case, and a whole run into the lines on what its
 * failures have in common. judge_shot expects a result whose reduced position is already set, and
 * pattern_lines then reads the status that follows from each verdict.
 */
#include "suite/run.hpp"

#include "judge/judge.hpp"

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
    r.shot_name = shot_name;
    if (!read_shot(path, form, true, width, height, r.shot, error)) {
        // read_shot names the path; the report names the shot as the case has it.
        r.verdict = trouble_verdict(
            shot_name + error.substr(error.compare(0, path.size(), path) == 0 ? path.size() : 0));
        // An empty shot goes with the trouble verdict, so that no part of an unreadable file stays
        // in the result.
        r.shot = Shot{};
        return;
    }
    r.verdict = judge(data, View{r.shot.width, r.shot.height, r.at}, r.shot, {});
}

std::vector<std::string> pattern_lines(const SuiteRun& run) {
    std::vector<CaseProperties> cases;
    std::vector<Outcome> outcomes;
    for (const CaseResult& r : run.results) {
        cases.push_back(r.properties);
        // Filled in step with cases: the same index means the same case in both.
        outcomes.push_back(r.status() == CaseStatus::pass   ? Outcome::pass
                           : r.status() == CaseStatus::fail ? Outcome::fail
                                                            : Outcome::trouble);
    }
    return failure_pattern(cases, outcomes);
}

} // namespace diagonal
