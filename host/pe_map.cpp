// The loader's first step: reserve the image's pages and copy the file's headers and sections in.
#include "host/pe_loader.hpp"
#include "host/shown_text.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace host {

using detail::hex;

ImageMemory& ImageMemory::operator=(ImageMemory&& other) noexcept {
    if (this != &other) {
        // Moving onto a live mapping unmaps that mapping first.
        if (base_) munmap(base_, size_);
        // The source is left with no base and size 0, so its destructor unmaps nothing.
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        page_ = other.page_;
        page_prot_ = std::move(other.page_prot_);
    }
    return *this;
}

ImageMemory::~ImageMemory() {
    if (base_) munmap(base_, size_);
}

ImageMemory map_image(const PeFile& f) {
    auto fail = [&](const std::string& fault) -> PeError {
        return PeError(f.path.string() + ": " + fault);
    };
    if (!f.imports.empty()) {
        const PeImport& imp = f.imports.front();
        // Only the first import, and its first symbol, is named in the message.
        std::string what = shown(imp.dll + (imp.symbols.empty() ? "" : "!" + imp.symbols.front()));
        throw fail("imports " + what +
                   ", which this loader cannot provide (a module imports "
                   "nothing)");
    }
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // The alignment must be a whole number of pages: 0x1000 passes with 4096-byte pages, while
    // 0x200 fails.
    if (f.section_alignment % page != 0)
        throw fail("section alignment " + hex(f.section_alignment) +
                   " is smaller than a page, so sections cannot be protected one by one");
    for (const PeSection& s : f.sections)
        if (s.rva % page != 0)
            throw fail("section " + shown(s.name) + " at RVA " + hex(s.rva) +
                       " does not start a page");
    // size_of_image is rounded up to whole pages, so 0x2800 becomes 0x3000.
    const std::size_t size = (f.size_of_image + page - 1) / page * page;
    // The anonymous mapping starts zero-filled, so every byte past a section's file data reads as
    // zero.
    void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) throw fail(std::string("cannot map the image: ") + std::strerror(errno));
    ImageMemory m(static_cast<std::uint8_t*>(mem), size, page);

    std::memcpy(m.base(), f.bytes.data(), f.size_of_headers);
    for (const PeSection& s : f.sections)
        if (s.file_size())
            std::memcpy(m.base() + s.rva, f.bytes.data() + s.raw_offset, s.file_size());
    return m;
}

} // namespace host
