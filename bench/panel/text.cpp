/*
 * Compares strings without case for ASCII letters, the way module file names are matched.
 */
#include "bench/panel/text.hpp"

#include <algorithm>
#include <cctype>

namespace bench {

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts keep tolower defined for bytes above 127.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace bench
