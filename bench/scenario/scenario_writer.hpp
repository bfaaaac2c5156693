// Writing scenario lines: words and numbers as the scenario reader takes them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// Text as one word of a scenario line: as it is, or in double quotes when it holds a blank or
// '#' (which would end the word or start a comment); nothing for text no word can hold (empty,
// a quote or a control character).
std::optional<std::string> scenario_word(std::string_view s);
// A double as the scenario language reads it back exactly.
std::string exact_number(double v);

// The most updates one `update N` line runs, so that a slip of the keyboard does not run for
// hours: about an hour and a half of simulated time at 18 updates a second.
inline constexpr std::uint64_t max_updates_per_line = 100000;
// The `update N` lines that make n updates (none for 0).
std::vector<std::string> update_lines(std::uint64_t n);

} // namespace bench
