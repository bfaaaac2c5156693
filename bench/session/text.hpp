// The front-ends quote text from outside as the panel reader does: bench/panel/text.hpp.
#pragma once

#include "bench/panel/text.hpp"
