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

} // namespace host
