// Text from outside (a request, a module, a file) shown back in a message. It lives with the
// panel.cfg reader, the lowest of the bench's parts that quotes a file; the scenario runner, the
// session and the server quote through it too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bench {

// The most characters of a line of a file (panel.cfg, script) a message quotes.
inline constexpr std::size_t kMostQuoted = 200;

// Printable ASCII as it is, any other byte as \xNN (so that no control character, escape
// sequence or line break reaches a terminal or a log), and at most `most` characters of it
// ("..." after a longer text).
std::string shown(std::string_view s, std::size_t most = 64);

// Equal when ASCII letters are taken without their case, as module file names match.
bool same_ignoring_case(std::string_view a, std::string_view b);

} // namespace bench
