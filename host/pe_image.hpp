// The project's own loader for the .gau files (32-bit Windows DLLs).
//
// PeImage owns a file that PeFile (host/pe_file.hpp) has read and checked, loaded into this
// 32-bit process by the loader's steps (host/pe_loader.hpp: mapped at whatever address mmap
// gives, relocated, each section protected), and calls the DLL entry routine through
// call_module, so that the module's records and routines are used through real pointers.
#pragma once

#include "host/call_site.hpp"
#include "host/pe_file.hpp"
#include "host/pe_loader.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace host {

// Mapped into this 32-bit process, relocated, entry routine called.
class PeImage {
  public:
    static std::unique_ptr<PeImage> load(const std::filesystem::path& file); // throws PeError
    ~PeImage(); // entry routine with reason 0 (process detach), then unmap
    PeImage(const PeImage&) = delete;
    PeImage& operator=(const PeImage&) = delete;

    void* export_by_ordinal(std::uint16_t ordinal) const; // nullptr when absent
    const PeFile& file() const { return file_; }
    std::uintptr_t base() const { return reinterpret_cast<std::uintptr_t>(memory_.base()); }
    std::size_t size() const { return memory_.size(); }
    bool contains(const void* p) const { return place_.holds(reinterpret_cast<std::uintptr_t>(p)); }
    // The file's name and the addresses it was mapped to, for the report of a fault in its code.
    const ModulePlace& place() const { return place_; }
    // Whether every byte of [p, p + size) lies in the image and its pages were mapped with all
    // of `prot` (PROT_READ, PROT_WRITE, PROT_EXEC bits), as the headers and the section table
    // said. Memory the section table does not cover is not accessible at all.
    bool allows(const void* p, std::size_t size, int prot) const;
    // The name of the section whose pages hold p ("headers" for the headers), or "" when none.
    std::string region_at(const void* p) const;
    int call_entry(std::uint32_t reason); // the DLL entry routine (stdcall, 3 args)

  private:
    PeImage(PeFile file, ImageMemory memory);
    PeFile file_;
    ImageMemory memory_;   // mapped, relocated and protected (host/pe_loader.hpp)
    ModulePlace place_;    // from file_ and memory_
    bool entered_ = false; // process attach succeeded: detach on destruction
};

} // namespace host
