// The element kinds the panel system knows and what it reads from a record of each. Kept apart
// from the panel system, needing only the records' layout (panel/panel.hpp), so that every
// program that reads element records reads them through this one switch.
#pragma once

#include "panel/panel.hpp"

#include <cstddef>

namespace host {

// The size of an element record of `kind` in a gauge of header `version`; 0 for a kind the
// panel system does not know.
std::size_t element_size(panel::u32 version, panel::u32 kind);

} // namespace host
