// Text from outside (a request, a module, a file) shown back in a message.
#pragma once

#include <string>
#include <string_view>

namespace bench {

// Printable ASCII as it is, any other byte as \xNN (so that no control character, escape
// sequence or line break reaches a terminal or a log), and at most 64 characters of it.
std::string shown(std::string_view s);

} // namespace bench
