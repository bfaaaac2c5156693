/*
 * Answers, for an element record whose kind field has been read, how many bytes the record spans,
 * which module variable and update callback it carries and what that callback is called with. A
 * kind not listed gets 0 from element_size and nullopt from element_binding, so a caller can
 * reject it by its size before reading further. Only the static image's size depends on the header
 * version.
 */
#include "host/element_kinds.hpp"

namespace host {

using panel::u32;

std::size_t element_size(u32 version, u32 kind) {
    switch (kind) {
    case panel::kStaticImage:
        return version == panel::kVersion700 ? sizeof(panel::StaticImage700)
                                             : sizeof(panel::StaticImage610);
    case panel::kNeedle:
        return sizeof(panel::Needle610);
    case panel::kSlider:
        return sizeof(panel::Slider700);
    case panel::kIcon:
        return sizeof(panel::Icon700);
    default:
        return 0;
    }
}

std::optional<ElementBinding> element_binding(panel::ElementHeader& e) {
    switch (e.kind) {
    case panel::kStaticImage:
        return ElementBinding{};
    case panel::kNeedle: {
        auto& n = reinterpret_cast<panel::Needle610&>(e);
        return ElementBinding{&n.variable, n.callback};
    }
    case panel::kIcon: {
        auto& n = reinterpret_cast<panel::Icon700&>(e);
        return ElementBinding{&n.variable, n.callback};
    }
    case panel::kSlider: {
        auto& n = reinterpret_cast<panel::Slider700&>(e);
        // A slider's module variable is its vertical field.
        return ElementBinding{&n.vertical, n.callback};
    }
    default:
        return std::nullopt;
    }
}

void* callback_argument(u32 kind, panel::ElementHeader* record, panel::ModuleVariable* variable) {
    // Needle callbacks get the variable's address. Icon and slider callbacks get the record, cast
    // back from the header pointer.
    return kind == panel::kNeedle ? static_cast<void*>(variable) : static_cast<void*>(record);
}

} // namespace host
