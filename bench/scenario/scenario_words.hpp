// The words of a scenario line and the numbers in them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// A line split into words: blanks separate them and "#" starts a comment, except inside double
// quotes, which make one word of what they enclose (a file name such as "My Plane/panel.cfg").
struct Words {
    std::vector<std::string> words;
    std::size_t comment = std::string_view::npos; // where the comment starts
    bool open_quote = false;                      // a quote was not closed
};

Words words(std::string_view line);

// A finite decimal or 0x-prefixed number, or nullopt. Values too small for a double read as
// their nearest (down to 0): only overflow is out of range.
std::optional<double> parse_number(const std::string& s);

} // namespace bench
