// The project's own reader for the .gau files (32-bit Windows DLLs): PeFile reads and validates a
// file without running anything: headers, sections, exports, imports, base relocations, bitmap
// and version resources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace host {

// Section flags (PeSection::characteristics).
inline constexpr std::uint32_t kScnExecute = 0x20000000;
inline constexpr std::uint32_t kScnRead = 0x40000000;
inline constexpr std::uint32_t kScnWrite = 0x80000000;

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

namespace detail {

// A number as "0x1f", for messages about a file. A name read from the file is quoted through
// shown() (host/shown_text.hpp).
std::string hex(std::uint64_t v);

} // namespace detail

} // namespace host
