#include "bench/scenario/scenario_writer.hpp"

#include <algorithm>
#include <cstdio>

namespace bench {

// Text as one word of a scenario line: as it is, or in double quotes when it holds a blank or
// '#' (which would end the word or start a comment); nothing for text no word can hold (empty,
// a quote or a control character).
std::optional<std::string> scenario_word(std::string_view s) {
    if (s.empty() || std::any_of(s.begin(), s.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < ' ' || u == 0x7f || c == '"';
        }))
        return std::nullopt;
    if (s.find_first_of(" #") != std::string_view::npos) return "\"" + std::string(s) + "\"";
    return std::string(s);
}

// A double as the scenario language reads it back exactly.
std::string exact_number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::vector<std::string> update_lines(std::uint64_t n) {
    std::vector<std::string> out;
    while (n > 0) {
        const std::uint64_t k = n < max_updates_per_line ? n : max_updates_per_line;
        out.push_back("update " + std::to_string(k));
        n -= k;
    }
    return out;
}

} // namespace bench
