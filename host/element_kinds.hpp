// The element kinds the panel system knows and what it reads from a record of each: its size,
// the module variable it follows, its update callback and what that callback is called with.
// Kept apart from the panel system, needing only the records' layout (panel/panel.hpp), so that
// the bench's panel system (host/element_engine.cpp) and the Windows test program's own panel
// (tests/win/panel_driver.cpp, built for Windows too) read element records through this one
// switch.
#pragma once

#include "panel/panel.hpp"

#include <cstddef>
#include <optional>

namespace host {

// The size of an element record of `kind` in a gauge of header `version`; 0 for a kind the
// panel system does not know.
std::size_t element_size(panel::u32 version, panel::u32 kind);

// The module variable an element follows and the callback that computes what it shows; a static
// image has neither.
struct ElementBinding {
    panel::ModuleVariable* variable = nullptr;
    panel::UpdateCallback callback = nullptr;
};

// Those of element `e`, read from its record; nullopt for a kind the panel system does not know.
std::optional<ElementBinding> element_binding(panel::ElementHeader& e);

// What the update callback of an element of `kind` is called with: for a needle (a version-610
// record) the address of its module variable, for the others their record.
void* callback_argument(panel::u32 kind, panel::ElementHeader* record,
                        panel::ModuleVariable* variable);

} // namespace host
