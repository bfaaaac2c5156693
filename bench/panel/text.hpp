// Text from outside (a request, a module, a file) shown back in a message: the host's shown()
// (host/shown_text.hpp), with what the bench's readers add to it. It lives with the panel.cfg
// reader, the lowest of the bench's parts that quotes a file; the scenario runner, the session and
// the server quote through it too.
#pragma once

#include "host/shown_text.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace bench {

using host::shown;
using host::shown_line;

// The most characters of a line of a file (panel.cfg, script) a message quotes.
inline constexpr std::size_t kMostQuoted = 200;

// Equal when ASCII letters are taken without their case, as module file names match.
bool same_ignoring_case(std::string_view a, std::string_view b);

} // namespace bench
