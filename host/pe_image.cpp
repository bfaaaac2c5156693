#include "host/pe_image.hpp"

#include "host/module_call.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

using detail::hex;
using detail::printable;

namespace {

using EntryRoutine = int(__attribute__((stdcall)) *)(void* module, std::uint32_t reason,
                                                     void* reserved);

int protection_of(std::uint32_t characteristics) {
    int prot = 0;
    if (characteristics & kScnRead) prot |= PROT_READ;
    if (characteristics & kScnWrite) prot |= PROT_READ | PROT_WRITE;
    if (characteristics & kScnExecute) prot |= PROT_READ | PROT_EXEC;
    return prot;
}

} // namespace

PeImage::PeImage(PeFile file, void* base, std::size_t size)
    : file_(std::move(file)), base_(base), size_(size) {}

std::unique_ptr<PeImage> PeImage::load(const std::filesystem::path& path) {
    PeFile f = PeFile::read(path);
    auto fail = [&](const std::string& fault) -> PeError {
        return PeError(path.string() + ": " + fault);
    };
    if (!f.imports.empty()) {
        const PeImport& imp = f.imports.front();
        std::string what =
            printable(imp.dll + (imp.symbols.empty() ? "" : "!" + imp.symbols.front()));
        throw fail("imports " + what +
                   ", which this loader cannot provide (a module imports "
                   "nothing)");
    }
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (f.section_alignment % page != 0)
        throw fail("section alignment " + hex(f.section_alignment) +
                   " is smaller than a page, so sections cannot be protected one by one");
    for (const PeSection& s : f.sections)
        if (s.rva % page != 0)
            throw fail("section " + printable(s.name) + " at RVA " + hex(s.rva) +
                       " does not start a page");
    const std::size_t size = (f.size_of_image + page - 1) / page * page;
    void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) throw fail(std::string("cannot map the image: ") + std::strerror(errno));
    // From here the mapping belongs to the image object, which unmaps it on any failure.
    std::unique_ptr<PeImage> image(new PeImage(std::move(f), mem, size));
    const PeFile& pf = image->file_;
    auto* base = static_cast<std::uint8_t*>(mem);

    std::memcpy(base, pf.bytes.data(), pf.size_of_headers);
    for (const PeSection& s : pf.sections)
        if (s.file_size()) std::memcpy(base + s.rva, pf.bytes.data() + s.raw_offset, s.file_size());

    const auto delta =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(mem) - pf.image_base);
    if (delta != 0 && pf.relocations.empty())
        throw fail("has no base relocations and cannot be loaded away from its preferred base " +
                   hex(pf.image_base));
    for (std::uint32_t rva : pf.relocations) {
        std::uint32_t word;
        std::memcpy(&word, base + rva, 4);
        word += delta;
        std::memcpy(base + rva, &word, 4);
    }

    // Pages neither the headers nor a section cover belong to nothing and are not accessible.
    // The table of protections kept beside the mapping is what the host checks before it reads,
    // writes or calls through one of the module's pointers.
    image->page_prot_.assign(size / page, PROT_NONE);
    auto protect = [&](std::size_t at, std::size_t bytes, int prot) {
        std::size_t span = (bytes + page - 1) / page * page;
        if (span == 0) return true;
        if (mprotect(base + at, span, prot) != 0) return false;
        std::fill_n(image->page_prot_.begin() + static_cast<std::ptrdiff_t>(at / page), span / page,
                    prot);
        return true;
    };
    if (mprotect(base, size, PROT_NONE) != 0)
        throw fail(std::string("cannot protect the image: ") + std::strerror(errno));
    if (!protect(0, pf.size_of_headers, PROT_READ))
        throw fail(std::string("cannot protect the headers: ") + std::strerror(errno));
    for (const PeSection& s : pf.sections)
        if (!protect(s.rva, s.mapped_size(), protection_of(s.characteristics)))
            throw fail("cannot protect section " + printable(s.name) + ": " + std::strerror(errno));

    if (image->call_entry(1) == 0) throw fail("the entry routine refused process attach");
    image->entered_ = true;
    return image;
}

PeImage::~PeImage() {
    if (entered_) {
        try {
            call_entry(0);
        } catch (const ModuleFault& e) { // the image goes all the same
            std::fprintf(stderr, "%s: %s\n", file_.path.string().c_str(), e.what());
        }
    }
    munmap(base_, size_);
}

int PeImage::call_entry(std::uint32_t reason) {
    if (file_.entry_rva == 0) return 1;
    auto entry = reinterpret_cast<EntryRoutine>(base() + file_.entry_rva);
    try {
        return static_cast<int>(call_module(
            CallSite{"entry routine", reinterpret_cast<const void*>(entry), nullptr, this},
            {reinterpret_cast<std::uint32_t>(base_), reason, 0}));
    } catch (const ModuleFault& e) {
        if (reason == 0) throw;
        throw PeError(file_.path.string() + ": " + e.what());
    }
}

bool PeImage::allows(const void* p, std::size_t size, int prot) const {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    if (a < base() || size > size_ || a - base() > size_ - size) return false;
    if (size == 0) return true;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t first = (a - base()) / page, last = (a - base() + size - 1) / page;
    for (std::size_t i = first; i <= last; ++i)
        if ((page_prot_[i] & prot) != prot) return false;
    return true;
}

std::string PeImage::region_at(const void* p) const {
    if (!contains(p)) return {};
    const auto rva = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p) - base());
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (rva < (std::size_t{file_.size_of_headers} + page - 1) / page * page) return "headers";
    // The last section whose page-rounded extent holds the address set its protection.
    std::string name;
    for (const PeSection& s : file_.sections)
        if (rva >= s.rva && rva - s.rva < (std::size_t{s.mapped_size()} + page - 1) / page * page)
            name = printable(s.name);
    return name;
}

void* PeImage::export_by_ordinal(std::uint16_t ordinal) const {
    const PeExport* e = file_.export_by_ordinal(ordinal);
    return e ? static_cast<std::uint8_t*>(base_) + e->rva : nullptr;
}

} // namespace host
