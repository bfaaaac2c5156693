// The one error a module's faults are reported as: one line, "FILE: fault". Kept apart from
// host/module.hpp so that the code that calls into modules needs nothing of the loaders.
#pragma once

#include <stdexcept>

namespace host {

struct ModuleError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace host
