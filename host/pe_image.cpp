/*
 * Loads a file that PeFile has read into this process and brackets the image's life with its entry
 * routine. load runs the loader's steps in their required order (map, relocate, protect) and then
 * calls the entry routine with reason 1. Only a nonzero result sets entered_, so the destructor
 * sends reason 0 only to an image that attached. allows and region_at answer questions about
 * addresses from the per-page protection table that protect_image recorded.
 */
#include "host/pe_image.hpp"

#include "host/module_call.hpp"
#include "host/pe_loader.hpp"

#include "host/shown_text.hpp"
#include <cstdio>

namespace host {

namespace {

using EntryRoutine = int(__attribute__((stdcall)) *)(void* module, std::uint32_t reason,
                                                     void* reserved);

} // namespace

PeImage::PeImage(PeFile file, ImageMemory memory)
    : file_(std::move(file)),
      memory_(std::move(memory)), place_{file_.path.filename().string(),
                                         reinterpret_cast<std::uintptr_t>(memory_.base()),
                                         memory_.size()} {}

std::unique_ptr<PeImage> PeImage::load(const std::filesystem::path& path) {
    PeFile f = PeFile::read(path);
    ImageMemory memory = map_image(f);
    relocate_image(f, memory);
    protect_image(f, memory);
    std::unique_ptr<PeImage> image(new PeImage(std::move(f), std::move(memory)));
    // When attach returns 0, the throw destroys the unique_ptr while entered_ is still false, so
    // no detach is sent, and ImageMemory unmaps the pages.
    if (image->call_entry(1) == 0)
        throw PeError(path.string() + ": the entry routine refused process attach");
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
}

int PeImage::call_entry(std::uint32_t reason) {
    // A file without an entry routine counts as attached, since 1 is returned.
    if (file_.entry_rva == 0) return 1;
    auto entry = reinterpret_cast<EntryRoutine>(base() + file_.entry_rva);
    try {
        return static_cast<int>(call_module(
            CallSite{"entry routine", reinterpret_cast<const void*>(entry), nullptr, &place_},
            {static_cast<std::uint32_t>(base()), reason, 0}));
    } catch (const ModuleFault& e) {
        // During detach the ModuleFault goes to the destructor as it is; for other reasons it
        // becomes a PeError naming the file, which load lets through.
        if (reason == 0) throw;
        throw PeError(file_.path.string() + ": " + e.what());
    }
}

bool PeImage::allows(const void* p, std::size_t size, int prot) const {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    // The end test subtracts instead of adding so it cannot overflow: with an image of 0x3000
    // bytes and a size of 0x10, the offset must be at most 0x2ff0.
    if (a < base() || size > this->size() || a - base() > this->size() - size) return false;
    if (size == 0) return true;
    const std::size_t page = memory_.page();
    const std::vector<int>& prot_of = memory_.page_protection();
    // With 0x1000-byte pages, offset 0xff8 and size 16 give first 0 and last 0x1007 / 0x1000 = 1,
    // so both pages are checked.
    const std::size_t first = (a - base()) / page, last = (a - base() + size - 1) / page;
    for (std::size_t i = first; i <= last; ++i)
        if ((prot_of[i] & prot) != prot) return false;
    return true;
}

std::string PeImage::region_at(const void* p) const {
    if (!contains(p)) return {};
    const auto rva = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p) - base());
    const std::size_t page = memory_.page();
    // Headers of 0x400 bytes round up to a whole page, so any RVA below 0x1000 is reported as
    // "headers".
    if (rva < (std::size_t{file_.size_of_headers} + page - 1) / page * page) return "headers";
    // The last section whose page-rounded extent holds the address set its protection.
    std::string name;
    for (const PeSection& s : file_.sections)
        if (rva >= s.rva && rva - s.rva < (std::size_t{s.mapped_size()} + page - 1) / page * page)
            name = shown(s.name);
    return name;
}

void* PeImage::export_by_ordinal(std::uint16_t ordinal) const {
    const PeExport* e = file_.export_by_ordinal(ordinal);
    return e ? memory_.base() + e->rva : nullptr;
}

} // namespace host
