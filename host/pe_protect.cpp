// The loader's last step: each page protected as the headers and the section table say.
#include "host/pe_loader.hpp"
#include "host/shown_text.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {

namespace {

int protection_of(std::uint32_t characteristics) {
    int prot = 0;
    if (characteristics & kScnRead) prot |= PROT_READ;
    if (characteristics & kScnWrite) prot |= PROT_READ | PROT_WRITE;
    if (characteristics & kScnExecute) prot |= PROT_READ | PROT_EXEC;
    return prot;
}

} // namespace

void protect_image(const PeFile& f, ImageMemory& m) {
    auto fail = [&](const std::string& fault) -> PeError {
        return PeError(f.path.string() + ": " + fault);
    };
    const std::size_t page = m.page();
    // Pages neither the headers nor a section cover belong to nothing and are not accessible.
    std::vector<int>& table = m.page_protection();
    table.assign(m.size() / page, PROT_NONE);
    auto protect = [&](std::size_t at, std::size_t bytes, int prot) {
        std::size_t span = (bytes + page - 1) / page * page;
        if (span == 0) return true;
        if (mprotect(m.base() + at, span, prot) != 0) return false;
        std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(at / page), span / page, prot);
        return true;
    };
    if (mprotect(m.base(), m.size(), PROT_NONE) != 0)
        throw fail(std::string("cannot protect the image: ") + std::strerror(errno));
    if (!protect(0, f.size_of_headers, PROT_READ))
        throw fail(std::string("cannot protect the headers: ") + std::strerror(errno));
    for (const PeSection& s : f.sections)
        if (!protect(s.rva, s.mapped_size(), protection_of(s.characteristics)))
            throw fail("cannot protect section " + shown(s.name) + ": " + std::strerror(errno));
}

} // namespace host
