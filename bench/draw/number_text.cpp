/*
 * Formats a double with %g (six significant digits): 1234567 becomes "1.23457e+06".
 */
#include "bench/draw/number_text.hpp"

#include <cstdio>

namespace bench {

std::string number_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

} // namespace bench
