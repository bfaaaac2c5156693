// The project's own reader and loader for the .gau files (32-bit Windows DLLs).
//
// PeFile reads and validates a file without running anything: headers, sections, exports,
// imports, base relocations, bitmap and version resources. PeImage maps a file into this 32-bit
// process at whatever address mmap gives, applies the base relocations, sets each section's
// protection and calls the DLL entry routine, so that the module's records and routines are used
// through real pointers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace host {

// One line: "FILE: fault".
struct PeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct PeSection {
    std::string name;
    std::uint32_t rva, virtual_size, raw_offset, raw_size, characteristics;

    // Bytes the section takes in the image, and how many of them come from the file.
    std::uint32_t mapped_size() const { return virtual_size != 0 ? virtual_size : raw_size; }
    std::uint32_t file_size() const { return raw_size < mapped_size() ? raw_size : mapped_size(); }
};

struct PeExport {
    std::uint16_t ordinal;
    std::string name; // empty when exported by ordinal only
    std::uint32_t rva;
};

struct PeImport {
    std::string dll;
    std::vector<std::string> symbols; // names, or "#N" for an import by ordinal
};

struct PeBitmapResource {
    std::uint32_t id;
    std::uint32_t language;
    std::vector<std::uint8_t> dib; // info header, palette, pixels (no file header)
};

struct PeVersionInfo {
    std::uint16_t file_version[4];
    std::uint16_t product_version[4];
    std::string string_table;                                 // e.g. "040904b0"
    std::vector<std::pair<std::string, std::string>> strings; // FileDescription, FileVersion, ...
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations; // {language, code page}
};

// Read and validated from the file, nothing mapped (for `info` and the file checks).
class PeFile {
  public:
    static PeFile read(const std::filesystem::path& file); // throws PeError
    // The same from bytes already in memory; `name` is what error messages call the file.
    static PeFile parse(std::vector<std::uint8_t> bytes, const std::filesystem::path& name);

    std::filesystem::path path;
    std::uint16_t machine = 0, characteristics = 0;
    std::uint32_t image_base = 0, size_of_image = 0, entry_rva = 0;
    std::uint32_t size_of_headers = 0, section_alignment = 0, file_alignment = 0;
    std::vector<PeSection> sections;
    std::vector<PeExport> exports;
    std::vector<PeImport> imports;          // read and listed here; PeImage refuses any
    std::uint32_t relocation_count = 0;     // base relocations (0: none)
    std::vector<std::uint32_t> relocations; // RVA of each HIGHLOW relocation
    std::vector<PeBitmapResource> bitmaps;
    std::optional<PeVersionInfo> version;
    std::vector<std::uint8_t> bytes;

    // The export with this ordinal, or nullptr.
    const PeExport* export_by_ordinal(std::uint16_t ordinal) const;
    // The bitmap resource with this id, or nullptr.
    const PeBitmapResource* bitmap(std::uint32_t id) const;
    // The section whose mapped extent holds this RVA, or nullptr.
    const PeSection* section_at(std::uint32_t rva) const;
};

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
