// Text from outside (a file, a module, a command line, a request) as a person is shown it, in a
// message, a finding, a log line: one copy for the host and the bench.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// Printable ASCII as it is, any other byte as \xNN (so that no control character, escape
// sequence, line break or NUL reaches a terminal or a log, and a byte of another encoding is
// named), and at most `most` characters of it ("..." after a longer text). A backslash stays as
// it is, so that a Windows path reads as written and what this gives is left alone when shown
// again: shown(shown(s)) is shown(s), whichever of the places a text passes escapes it.
std::string shown(std::string_view s, std::size_t most = 64);

// The whole of a text, escaped as shown() does: for a line written to a terminal or a log.
inline std::string shown_line(std::string_view s) {
    return shown(s, std::string_view::npos);
}

} // namespace host
