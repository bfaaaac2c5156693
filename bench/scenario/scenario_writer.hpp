// Writing scenario lines: words and numbers as the scenario reader takes them back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bench {

// Text as one word of a scenario line: as it is, or in double quotes when it holds a blank or
// '#' (which would end the word or start a comment); nothing for text no word can hold (empty,
// a quote or a control character).
std::optional<std::string> scenario_word(std::string_view s);
// A double as the scenario language reads it back exactly.
std::string exact_number(double v);

} // namespace bench
