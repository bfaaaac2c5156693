// A number as a person reads it on the bench's pictures, its messages and the page: %g, so
// 2, 0.25, 1.5, 1e+06.
#pragma once

#include <string>

namespace bench {

std::string number_text(double v);

} // namespace bench
