#include "capi/adapter.hpp"

#include "dataset/layout.hpp"

#include <cstdio>
#include <cstdlib>

namespace diagonal::capi {

namespace {

// The numbers after each of the given words in text, as parameters.
void take_numbers(const std::string& text, Diagnosis& d,
                  const std::vector<std::pair<const char*, const char*>>& words) {
    for (const auto& [word, name] : words) {
        const std::size_t at = text.find(word);
        if (at == std::string::npos) {
            continue;
        }
        const char* start = text.c_str() + at + std::char_traits<char>::length(word);
        char* end = nullptr;
        const long long value = std::strtoll(start, &end, 10);
        if (end != start) {
            d.parameters.emplace_back(name, value);
        }
    }
}

Diagnosis diagnosis(const std::string& line) {
    Diagnosis d;
    const std::size_t colon = line.find(": ");
    d.fault = line.substr(0, colon);
    d.text = colon == std::string::npos ? "" : line.substr(colon + 2);
    if (d.fault == "offset") {
        take_numbers(d.text, d, {{"dx = ", "dx"}, {"dy = ", "dy"}, {"; ", "count"}});
        if (d.parameters.size() == 2) {
            d.parameters.emplace_back("count", 1);
        }
    } else {
        take_numbers(d.text, d, {{"takes the header as ", "header"}});
    }
    return d;
}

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

} // namespace

Verdict adapt(const DataSet& data, const Comparison& c, const std::string& report) {
    Verdict v;
    v.status = c.differing == 0 ? 0 : 1;
    v.width = c.view.width;
    v.height = c.view.height;
    v.x = c.view.at.x;
    v.y = c.view.at.y;
    v.differing = c.differing;
    v.pixels = c.total;
    if (c.differing > 0) {
        v.u = c.u;
        v.v = c.v;
        const Position p = map_pixel(data, c.view.at, c.u, c.v);
        v.map_x = p.x;
        v.map_y = p.y;
        v.expected = c.expected;
        v.shown = c.actual_mixed ? -1 : c.actual;
    }
    for (const std::string& line : c.diagnoses) {
        v.diagnoses.push_back(diagnosis(line));
    }
    v.report = report;
    return v;
}

std::string json(const std::string& shot_name, const Verdict& v) {
    static const char* const status[] = {"identical", "different", "trouble"};
    std::string out = "{\"shot\": ";
    quoted(out, shot_name);
    out += ", \"status\": ";
    quoted(out, status[v.status]);
    if (v.status == 2) {
        out += ", \"error\": ";
        quoted(out, v.error);
        return out + "}\n";
    }
    out += ", \"view\": [" + std::to_string(v.width) + ", " + std::to_string(v.height) + "]";
    out += ", \"position\": [" + std::to_string(v.x) + ", " + std::to_string(v.y) + "]";
    out += ", \"differing\": " + std::to_string(v.differing);
    out += ", \"pixels\": " + std::to_string(v.pixels);
    if (v.status == 1) {
        out += ", \"first_difference\": {\"view_pixel\": [" + std::to_string(v.u) + ", " +
               std::to_string(v.v) + "], \"map_pixel\": [" + std::to_string(v.map_x) + ", " +
               std::to_string(v.map_y) + "], \"expected_index\": " + std::to_string(v.expected) +
               ", \"shown_index\": " + std::to_string(v.shown) + "}";
    }
    out += ", \"diagnoses\": [";
    for (std::size_t i = 0; i < v.diagnoses.size(); ++i) {
        const Diagnosis& d = v.diagnoses[i];
        out += i == 0 ? "{\"fault\": " : ", {\"fault\": ";
        quoted(out, d.fault);
        for (const auto& [name, value] : d.parameters) {
            out += ", ";
            quoted(out, name);
            out += ": " + std::to_string(value);
        }
        out += ", \"text\": ";
        quoted(out, d.text);
        out += "}";
    }
    return out + "]}\n";
}

} // namespace diagonal::capi
