/*
 * Makes text read from a file printable: bytes 0x20 to 0x7e are kept and every other byte becomes
 * \xNN. At most `most` input bytes are used, with "..." appended when the text is cut.
 */
#include "host/shown_text.hpp"

#include <cstdio>

namespace host {

std::string shown(std::string_view s, std::size_t most) {
    std::string out;
    for (std::size_t i = 0; i < s.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    if (s.size() > most) out += "...";
    return out;
}

} // namespace host
