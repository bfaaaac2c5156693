// Text from outside (a request, a module, a file) shown back in a message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bench {

// Printable ASCII as it is, any other byte as \xNN (so that no control character, escape
// sequence or line break reaches a terminal or a log), and at most `most` characters of it
// ("..." after a longer text).
std::string shown(std::string_view s, std::size_t most = 64);

// Equal when ASCII letters are taken without their case, as module file names match.
bool same_ignoring_case(std::string_view a, std::string_view b);

} // namespace bench
