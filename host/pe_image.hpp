// The project's own loader for the .gau files (32-bit Windows DLLs).
//
// PeImage maps a file that PeFile (host/pe_file.hpp) has read and checked into this 32-bit
// process at whatever address mmap gives, applies the base relocations, sets each section's
// protection and calls the DLL entry routine, so that the module's records and routines are used
// through real pointers.
#pragma once

#include "host/pe_file.hpp"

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
    std::uintptr_t base() const { return reinterpret_cast<std::uintptr_t>(base_); }
    std::size_t size() const { return size_; }
    bool contains(const void* p) const {
        auto a = reinterpret_cast<std::uintptr_t>(p);
        return a >= base() && a < base() + size_;
    }
    // Whether every byte of [p, p + size) lies in the image and its pages were mapped with all
    // of `prot` (PROT_READ, PROT_WRITE, PROT_EXEC bits), as the headers and the section table
    // said. Memory the section table does not cover is not accessible at all.
    bool allows(const void* p, std::size_t size, int prot) const;
    // The name of the section whose pages hold p ("headers" for the headers), or "" when none.
    std::string region_at(const void* p) const;
    int call_entry(std::uint32_t reason); // the DLL entry routine (stdcall, 3 args)

  private:
    PeImage(PeFile file, void* base, std::size_t size);
    PeFile file_;
    void* base_;
    std::size_t size_;
    std::vector<int> page_prot_; // the protection each page of the image was given
    bool entered_ = false;       // process attach succeeded: detach on destruction
};

} // namespace host
