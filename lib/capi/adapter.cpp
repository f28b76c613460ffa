#include "capi/adapter.hpp"

#include "report/text.hpp"

#include <cstdio>
#include <utility>

namespace diagonal::capi {

namespace {

void quoted(std::string& out, const std::string& text) {
    out += '"';
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += ch;
        }
    }
    out += '"';
}

std::string pair(std::int64_t x, std::int64_t y) {
    return "[" + std::to_string(x) + ", " + std::to_string(y) + "]";
}

} // namespace

Judged adapt(Verdict v) {
    Judged j;
    j.verdict = std::move(v);
    if (!j.verdict.diagnoses.empty()) {
        for (const ReportLine& line : report_lines(j.verdict)) {
            if (line.kind == ReportLine::Kind::diagnosis &&
                j.wrong.size() < j.verdict.diagnoses.size()) {
                j.wrong.push_back(line.text);
            }
        }
    }
    j.wrong.resize(j.verdict.diagnoses.size());
    return j;
}

bool parameter(const Diagnosis& d, const std::string& name, std::int64_t& value) {
    if (d.fault != nullptr && d.fault->parameter != nullptr && d.variant != nullptr &&
        name == d.fault->parameter) {
        value = d.variant->value;
        return true;
    }
    if (d.scroll) {
        const Scroll& s = *d.scroll;
        const std::pair<const char*, std::int64_t> numbers[] = {
            {"dx", s.dx}, {"dy", s.dy}, {"positions", static_cast<std::int64_t>(s.count)}};
        for (const auto& [key, number] : numbers) {
            if (name == key) {
                value = number;
                return true;
            }
        }
    }
    return false;
}

std::string json(const std::string& shot_name, const Verdict& v) {
    static const char* const status[] = {"identical", "different", "trouble"};
    std::string out = "{\"shot\": ";
    quoted(out, shot_name);
    out += ", \"status\": ";
    quoted(out, status[static_cast<int>(v.status)]);
    if (v.status == Status::trouble) {
        out += ", \"error\": ";
        quoted(out, v.error);
        return out + "}\n";
    }
    out += ", \"view\": " + pair(v.view.width, v.view.height);
    out += ", \"position\": " + pair(v.view.at.x, v.view.at.y);
    out += ", \"differing\": " + std::to_string(v.differing);
    out += ", \"pixels\": " + std::to_string(v.total);
    if (v.differing > 0) {
        const FirstDifference& f = v.first;
        out += ", \"first_difference\": {\"view_pixel\": " + pair(f.u, f.v) +
               ", \"map_pixel\": " + pair(f.map_pixel.x, f.map_pixel.y) +
               ", \"expected_index\": " + std::to_string(f.expected_index) + "}";
    }
    out += ", \"diagnoses\": [";
    for (std::size_t i = 0; i < v.diagnoses.size(); ++i) {
        const Diagnosis& d = v.diagnoses[i];
        out += i == 0 ? "{\"fault\": " : ", {\"fault\": ";
        quoted(out, d.name());
        for (const char* name :
             {d.fault != nullptr ? d.fault->parameter : nullptr, "dx", "dy", "positions"}) {
            std::int64_t value = 0;
            if (name != nullptr && parameter(d, name, value)) {
                out += ", ";
                quoted(out, name);
                out += ": " + std::to_string(value);
            }
        }
        out += "}";
    }
    return out + "]}\n";
}

} // namespace diagonal::capi
