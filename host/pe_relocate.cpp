// The loader's second step: move every address the image holds to where it was mapped.
#include "host/pe_loader.hpp"

#include <cstring>

namespace host {

void relocate_image(const PeFile& f, ImageMemory& m) {
    const auto delta =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(m.base()) - f.image_base);
    if (delta != 0 && f.relocations.empty())
        throw PeError(f.path.string() +
                      ": has no base relocations and cannot be loaded away from its preferred "
                      "base " +
                      detail::hex(f.image_base));
    for (std::uint32_t rva : f.relocations) {
        std::uint32_t word;
        std::memcpy(&word, m.base() + rva, 4);
        word += delta;
        std::memcpy(m.base() + rva, &word, 4);
    }
}

} // namespace host
