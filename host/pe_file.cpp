/*
 * Parses a 32-bit i386 PE DLL into a PeFile: its headers, section table, exports, imports, base
 * relocations, bitmap resources and first version resource. PeFile::read loads the bytes through
 * CheckedFile under the image-size cap, and parse hands them to a Reader whose read() runs the
 * steps in a fixed order. headers sets the image sizes and data directories that later steps need,
 * and section_table fills f_.sections, which offset_of searches to turn every later RVA into a
 * file offset. Any malformed or out-of-range field throws PeError prefixed with the path, so parse
 * returns only a fully read file.
 */
#include "host/pe_file.hpp"

#include "host/file_check.hpp"
#include "host/shown_text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

namespace host {

namespace detail {

// Lowercase hex with a 0x prefix, e.g. 336 gives "0x150"; 24 bytes hold "0x", 16 digits and the
// terminator.
std::string hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

} // namespace detail

using detail::hex;

namespace {

// The i386 machine type, the PE32 optional header magic and the file header's DLL and
// executable-image characteristic bits, as the PE format defines them.
constexpr std::uint16_t kMachineI386 = 0x14c;
constexpr std::uint16_t kOptionalMagicPe32 = 0x10b;
constexpr std::uint16_t kFileDll = 0x2000;
constexpr std::uint16_t kFileExecutable = 0x0002;

// Indices into the optional header's data directory array.
constexpr int kDirExport = 0;
constexpr int kDirImport = 1;
constexpr int kDirResource = 2;
constexpr int kDirRelocation = 5;

// Resource type IDs: 2 is the bitmap type and 16 the version type in the Windows resource format.
constexpr std::uint32_t kResourceBitmap = 2;
constexpr std::uint32_t kResourceVersion = 16;

// A relocation entry's type sits in its top 4 bits: type 0 is padding, type 3 a 32-bit fix-up.
constexpr int kRelocAbsolute = 0;
constexpr int kRelocHighLow = 3;

// Limits a well-formed module stays far below; they keep a corrupt file from asking for
// absurd amounts of memory or time.
constexpr std::uint32_t kMaxImageSize = 64u << 20;
// A section table of 96 entries of 40 bytes is 3840 bytes, checked against the header size.
constexpr std::uint16_t kMaxSections = 96;
constexpr std::uint32_t kMaxExports = 4096;
constexpr std::uint32_t kMaxResourceEntries = 4096;

// Little-endian, with no bounds check of its own; the Reader checks the range with need, offset_of
// or a resource size before reading.
std::uint16_t rd16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Little-endian: bytes 4c 01 00 00 read as 0x14c.
std::uint32_t rd32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// UTF-16LE code units to UTF-8; stops at the first zero unit.
std::string utf8_from_utf16(std::span<const std::uint8_t> b, std::size_t at, std::size_t units) {
    std::string out;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t c = rd16(b, at + 2 * i);
        if (c == 0) break;
        // A high surrogate followed by a low one forms one code point, e.g. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a surrogate without a partner is encoded
        // alone.
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < units) {
            std::uint32_t lo = rd16(b, at + 2 * (i + 1));
            if (lo >= 0xdc00 && lo < 0xe000) {
                c = 0x10000 + ((c - 0xd800) << 10) + (lo - 0xdc00);
                ++i;
            }
        }
        // Encoded by range: below 0x80 one byte, below 0x800 two, below 0x10000 three, else four;
        // e.g. 0xE9 gives c3 a9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// Reads one file's headers and tables, checking every offset, size and RVA before it is used.
class Reader {
  public:
    // b_ is a view of f.bytes, which no step changes, so it stays valid for the whole read.
    Reader(PeFile& f) : f_(f), b_(f.bytes) {}

    void read() {
        // headers must run first, then section_table, since every later step finds its data
        // through offset_of and the sections.
        headers();
        section_table();
        exports();
        imports();
        relocations();
        resources();
    }

  private:
    PeFile& f_;
    std::span<const std::uint8_t> b_;
    // The first dir_count_ data directory entries; indices at or past dir_count_ are never read
    // (has_dir).
    std::uint32_t dir_rva_[16] = {};
    std::uint32_t dir_size_[16] = {};
    std::uint32_t dir_count_ = 0;
    // File offset just past the optional header, at its declared size.
    std::size_t section_table_at_ = 0;
    std::uint16_t section_count_ = 0;
    std::size_t rsrc_at_ = 0;            // file offset of the resource directory
    std::uint32_t rsrc_size_ = 0;        // its size, which every offset inside it must respect
    std::uint32_t resource_entries_ = 0; // entries visited so far, against kMaxResourceEntries
    std::uint64_t bitmap_bytes_ = 0;     // bitmap data copied out so far, against the file size

    // Every fault names the file, e.g. "mod.gau: not a DLL".
    [[noreturn]] void fail(const std::string& fault) const {
        throw PeError(f_.path.string() + ": " + fault);
    }

    // The file holds `size` bytes at `at`, else the file is truncated there.
    void need(std::uint64_t at, std::uint64_t size, const char* what) const {
        // at is 64-bit, so the sum cannot wrap; e.g. with a 100-byte file, need(96, 4) passes and
        // need(97, 4) fails.
        if (at + size > b_.size())
            fail(std::string("truncated: ") + what + " at offset " + hex(at) + " (" +
                 std::to_string(size) + " bytes) runs past the end of the file (" +
                 std::to_string(b_.size()) + " bytes)");
    }

    // The file offset of the `size` bytes at `rva`, which must lie in the headers or in the raw
    // data of one section.
    std::size_t offset_of(std::uint32_t rva, std::uint32_t size, const std::string& what) const {
        // end is 64-bit so an RVA near 4 GiB cannot wrap past the image check. A range wholly in
        // the headers keeps its RVA as offset (headers checked size_of_headers against the file);
        // otherwise the first section whose file data covers the whole range is used, e.g. rva
        // 0x1010 in a section at RVA 0x1000 with raw offset 0x400 gives 0x410.
        std::uint64_t end = std::uint64_t{rva} + size;
        if (end > f_.size_of_image)
            fail(what + " at RVA " + hex(rva) + " (" + std::to_string(size) +
                 " bytes) is outside the image (size " + hex(f_.size_of_image) + ")");
        if (end <= f_.size_of_headers) return rva;
        for (const PeSection& s : f_.sections) {
            if (rva >= s.rva && end <= std::uint64_t{s.rva} + s.file_size())
                return s.raw_offset + (rva - s.rva);
        }
        fail(what + " at RVA " + hex(rva) + " (" + std::to_string(size) +
             " bytes) is not in the file data of any section");
    }

    // A zero-terminated ASCII string at `rva`, at most `limit` bytes long.
    std::string string_at(std::uint32_t rva, const std::string& what, std::size_t limit = 256) {
        // Only the first byte is located through offset_of; the loop then stops at a zero byte, at
        // the file's end or after limit bytes, so 256 letters with no terminator fail.
        std::size_t at = offset_of(rva, 1, what);
        std::string s;
        for (std::size_t i = at;; ++i) {
            if (i >= b_.size())
                fail(what + " at RVA " + hex(rva) + " runs past the end of the file");
            if (b_[i] == 0) break;
            if (s.size() >= limit) fail(what + " at RVA " + hex(rva) + " is not terminated");
            s += static_cast<char>(b_[i]);
        }
        return s;
    }

    void headers() {
        // The DOS header is checked for "MZ"; its field at 0x3c holds the file offset of the PE
        // signature.
        if (b_.size() < 2 || b_[0] != 'M' || b_[1] != 'Z') fail("not a PE file (no MZ header)");
        need(0, 64, "DOS header");
        std::uint32_t pe = rd32(b_, 0x3c);
        need(pe, 4, "PE signature");
        if (std::memcmp(&b_[pe], "PE\0\0", 4) != 0) fail("not a PE file (no PE signature)");
        // The 20-byte COFF header: machine at 0, section count at 2, optional header size at 16,
        // characteristics at 18.
        std::size_t coff = pe + 4;
        need(coff, 20, "file header");
        f_.machine = rd16(b_, coff);
        if (f_.machine != kMachineI386)
            fail("wrong machine " + hex(f_.machine) + ", expected i386 (0x14c)");
        std::uint16_t nsections = rd16(b_, coff + 2);
        std::uint16_t opt_size = rd16(b_, coff + 16);
        f_.characteristics = rd16(b_, coff + 18);
        if (!(f_.characteristics & kFileExecutable)) fail("not an executable image");
        if (!(f_.characteristics & kFileDll)) fail("not a DLL");
        if (nsections == 0 || nsections > kMaxSections)
            fail("implausible number of sections: " + std::to_string(nsections));

        // PE32 optional header fields: entry RVA at 16, image base 28, section alignment 32, file
        // alignment 36, image size 56, header size 60, directory count 92, directories from 96 as
        // 8-byte RVA and size pairs; opt_size >= 96 keeps these reads inside the checked range.
        std::size_t opt = coff + 20;
        need(opt, 2, "optional header");
        std::uint16_t magic = rd16(b_, opt);
        if (magic != kOptionalMagicPe32)
            fail("not PE32 (optional header magic " + hex(magic) + ", expected 0x10b)");
        if (opt_size < 96)
            fail("optional header too small (" + std::to_string(opt_size) + " bytes)");
        need(opt, opt_size, "optional header");
        f_.entry_rva = rd32(b_, opt + 16);
        f_.image_base = rd32(b_, opt + 28);
        f_.section_alignment = rd32(b_, opt + 32);
        f_.file_alignment = rd32(b_, opt + 36);
        f_.size_of_image = rd32(b_, opt + 56);
        f_.size_of_headers = rd32(b_, opt + 60);
        dir_count_ = rd32(b_, opt + 92);
        if (f_.size_of_image == 0 || f_.size_of_image > kMaxImageSize)
            fail("implausible image size " + hex(f_.size_of_image));
        // x & (x - 1) is zero only for powers of two: 0x1000 & 0xfff is 0, but 0x1800 & 0x17ff is
        // 0x1000.
        if (f_.section_alignment == 0 || (f_.section_alignment & (f_.section_alignment - 1)))
            fail("section alignment " + hex(f_.section_alignment) + " is not a power of two");
        if (f_.size_of_headers > f_.size_of_image || f_.size_of_headers > b_.size())
            fail("header size " + hex(f_.size_of_headers) + " exceeds the image or the file");
        // A larger count is cut to 16; then 16 directories need 96 + 128 = 224 bytes of optional
        // header.
        if (dir_count_ > 16) dir_count_ = 16;
        if (96 + 8 * dir_count_ > opt_size)
            fail("optional header too small for its " + std::to_string(dir_count_) +
                 " data directories");
        for (std::uint32_t i = 0; i < dir_count_; ++i) {
            dir_rva_[i] = rd32(b_, opt + 96 + 8 * i);
            dir_size_[i] = rd32(b_, opt + 100 + 8 * i);
        }
        section_table_at_ = opt + opt_size;
        section_count_ = nsections;
    }

    void section_table() {
        // Each 40-byte entry: name at 0, virtual size 8, RVA 12, raw size 16, raw offset 20,
        // characteristics 36; the whole table must lie in the file and in the headers.
        need(section_table_at_, 40u * section_count_, "section table");
        if (section_table_at_ + 40u * section_count_ > f_.size_of_headers)
            fail("section table runs past the headers (size " + hex(f_.size_of_headers) + ")");
        std::uint32_t previous_end = f_.size_of_headers;
        for (std::uint16_t i = 0; i < section_count_; ++i) {
            std::size_t at = section_table_at_ + 40u * i;
            PeSection s;
            const char* name = reinterpret_cast<const char*>(&b_[at]);
            // An 8-character name has no terminator, so strnlen caps the length at 8.
            s.name.assign(name, strnlen(name, 8));
            s.virtual_size = rd32(b_, at + 8);
            s.rva = rd32(b_, at + 12);
            s.raw_size = rd32(b_, at + 16);
            s.raw_offset = rd32(b_, at + 20);
            s.characteristics = rd32(b_, at + 36);
            std::string what =
                "section " + (s.name.empty() ? "#" + std::to_string(i) : shown(s.name));
            // A section with no file data needs no file range.
            if (s.file_size() != 0 && std::uint64_t{s.raw_offset} + s.file_size() > b_.size())
                fail(what + " is outside the file: its data at offset " + hex(s.raw_offset) + " (" +
                     std::to_string(s.file_size()) + " bytes) runs past the end (" +
                     std::to_string(b_.size()) + " bytes)");
            std::uint32_t span = s.mapped_size();
            // previous_end starts at the header size, so sections must come in ascending RVA order
            // without overlapping the headers or each other; e.g. headers of 0x400 and a first
            // section at 0x1000 mapping 0x2000 bytes leave previous_end at 0x3000.
            if (s.rva < previous_end)
                fail(what + " at RVA " + hex(s.rva) +
                     " overlaps the headers or the previous section");
            if (std::uint64_t{s.rva} + span > f_.size_of_image)
                fail(what + " at RVA " + hex(s.rva) + " (" + hex(span) +
                     " bytes) is outside the image (size " + hex(f_.size_of_image) + ")");
            previous_end = s.rva + span;
            f_.sections.push_back(std::move(s));
        }
        // An entry RVA of zero means no entry point and is accepted; any other must fall in a
        // section with the execute flag.
        if (f_.entry_rva != 0) {
            const PeSection* s = f_.section_at(f_.entry_rva);
            if (!s || !(s->characteristics & kScnExecute))
                fail("entry point at RVA " + hex(f_.entry_rva) +
                     " is not in an executable section");
        }
    }

    // A directory counts as present when it lies within dir_count_ and either its RVA or size is
    // nonzero.
    bool has_dir(int i) const {
        return i < static_cast<int>(dir_count_) && (dir_rva_[i] != 0 || dir_size_[i] != 0);
    }

    // Unlike the other tables, exports are required. The 40-byte export directory: ordinal base at
    // 16, function count 20, name count 24, then RVAs of the address, name and ordinal tables at
    // 28, 32 and 36.
    void exports() {
        if (!has_dir(kDirExport)) fail("no export directory");
        std::uint32_t dir = dir_rva_[kDirExport];
        std::uint32_t dir_end = dir + dir_size_[kDirExport];
        std::size_t at = offset_of(dir, 40, "export directory");
        std::uint32_t base = rd32(b_, at + 16);
        std::uint32_t nfunctions = rd32(b_, at + 20);
        std::uint32_t nnames = rd32(b_, at + 24);
        std::uint32_t functions = rd32(b_, at + 28);
        std::uint32_t names = rd32(b_, at + 32);
        std::uint32_t name_ordinals = rd32(b_, at + 36);
        if (nfunctions > kMaxExports || nnames > nfunctions)
            fail("export directory lists " + std::to_string(nfunctions) + " exports and " +
                 std::to_string(nnames) + " names");
        // Ordinals base + i must fit 16 bits: base 65000 with 600 functions reaches 65600 and
        // fails; base 0 fails too.
        if (base == 0 || std::uint64_t{base} + nfunctions > 0x10000)
            fail("export ordinals start at " + std::to_string(base) + ", outside 1 to 65535");
        // nfunctions is at most 4096 here, so 4 * nfunctions cannot overflow.
        std::size_t fat = offset_of(functions, 4 * nfunctions, "export address table");
        std::size_t nat = offset_of(names, 4 * nnames, "export name table");
        std::size_t oat = offset_of(name_ordinals, 2 * nnames, "export ordinal table");
        for (std::uint32_t i = 0; i < nfunctions; ++i) {
            std::uint32_t rva = rd32(b_, fat + 4 * i);
            if (rva == 0) continue; // an unused ordinal
            auto ordinal = static_cast<std::uint16_t>(base + i);
            std::string what = "export " + std::to_string(ordinal);
            // An address inside the export directory itself is a forwarder string, not code, and
            // is refused.
            if (rva >= dir && rva < dir_end) fail(what + " is forwarded to another DLL");
            if (rva >= f_.size_of_image || !f_.section_at(rva))
                fail(what + " at RVA " + hex(rva) + " is outside the image's sections (size " +
                     hex(f_.size_of_image) + ")");
            // Names are filled in by the next loop; an export without one keeps an empty name.
            f_.exports.push_back({ordinal, {}, rva});
        }
        for (std::uint32_t i = 0; i < nnames; ++i) {
            // The ordinal table holds indices from base: base 1 and index 4 name ordinal 5. An
            // index past the table, or to a zero (unused) address, fails.
            std::uint16_t index = rd16(b_, oat + 2 * i);
            std::string name = string_at(rd32(b_, nat + 4 * i), "export name");
            auto ordinal = static_cast<std::uint16_t>(base + index);
            auto it = std::find_if(f_.exports.begin(), f_.exports.end(),
                                   [&](const PeExport& e) { return e.ordinal == ordinal; });
            if (index >= nfunctions || it == f_.exports.end())
                fail("export name \"" + shown(name) + "\" refers to no export");
            it->name = std::move(name);
        }
    }

    // Imports are optional. Each 20-byte descriptor has its lookup table RVA at 0, DLL name at 12
    // and address table at 16; an all-zero one ends the list, and 257 descriptors without it fail.
    void imports() {
        if (!has_dir(kDirImport)) return;
        std::uint32_t rva = dir_rva_[kDirImport];
        for (std::uint32_t n = 0;; ++n, rva += 20) {
            if (n > 256) fail("import directory is not terminated");
            std::size_t at = offset_of(rva, 20, "import descriptor");
            std::uint32_t lookup = rd32(b_, at);
            std::uint32_t name = rd32(b_, at + 12);
            std::uint32_t iat = rd32(b_, at + 16);
            if (lookup == 0 && name == 0 && iat == 0) break; // the terminator
            PeImport imp;
            imp.dll = string_at(name, "imported DLL name");
            // The lookup table is read when present, else the address table. An entry with the
            // high bit set imports by ordinal, e.g. 0x80000010 becomes "#16"; otherwise it is the
            // RVA of a 2-byte hint followed by the name.
            std::uint32_t thunk = lookup != 0 ? lookup : iat;
            for (std::uint32_t k = 0;; ++k, thunk += 4) {
                if (k > 4096) fail("import list of " + shown(imp.dll) + " is not terminated");
                std::uint32_t t = rd32(b_, offset_of(thunk, 4, "import list of " + shown(imp.dll)));
                if (t == 0) break;
                if (t & 0x80000000u)
                    imp.symbols.push_back("#" + std::to_string(t & 0xffff));
                else
                    imp.symbols.push_back(string_at(t + 2, "imported symbol name"));
            }
            f_.imports.push_back(std::move(imp));
        }
    }

    // Relocations are optional. Blocks hold a page RVA and a block size, then 16-bit entries with
    // the type in the top 4 bits and the page offset in the low 12: page 0x1000 with entry 0x3a24
    // is type 3 at 0x1a24.
    void relocations() {
        if (!has_dir(kDirRelocation)) return;
        std::uint32_t rva = dir_rva_[kDirRelocation];
        std::uint32_t size = dir_size_[kDirRelocation];
        std::size_t at = offset_of(rva, size, "base relocation table");
        std::size_t end = at + size;
        while (at + 8 <= end) {
            std::uint32_t page = rd32(b_, at);
            std::uint32_t block = rd32(b_, at + 4);
            // A block under 8 bytes would leave `at` where it is and the loop would never end; an
            // odd size would split an entry.
            if (block < 8 || block % 2 != 0 || at + block > end)
                fail("base relocation block at offset " + hex(at) + " has a bad size (" +
                     std::to_string(block) + " bytes)");
            for (std::size_t e = at + 8; e + 2 <= at + block; e += 2) {
                std::uint16_t entry = rd16(b_, e);
                int type = entry >> 12;
                std::uint32_t target = page + (entry & 0xfff);
                if (type == kRelocAbsolute) continue; // padding
                if (type != kRelocHighLow)
                    fail("base relocation of type " + std::to_string(type) + " at RVA " +
                         hex(target) + " is not supported (only HIGHLOW, type 3)");
                // A HIGHLOW fix-up rewrites 4 bytes, so all 4 must lie in the image.
                if (std::uint64_t{target} + 4 > f_.size_of_image)
                    fail("base relocation at RVA " + hex(target) + " is outside the image (size " +
                         hex(f_.size_of_image) + ")");
                f_.relocations.push_back(target);
            }
            at += block;
        }
        // The count always equals the recorded targets, padding excluded.
        f_.relocation_count = static_cast<std::uint32_t>(f_.relocations.size());
    }

    // ---- resources ----

    struct DirEntry {
        // An 8-byte entry split at bit 31: id is the name field without its high bit and named
        // that bit; offset is the data field without its high bit and subdir that bit.
        std::uint32_t id;
        bool named;
        bool subdir;
        std::uint32_t offset;
    };

    // offset is relative to the resource directory's start. The 16-byte header holds the named and
    // ID entry counts at 12 and 14, followed by 8-byte entries; the count adds up across calls, so
    // a tree whose entries point back at the same directories still stops at 4096 entries.
    std::vector<DirEntry> resource_dir(std::uint32_t offset) {
        if (std::uint64_t{offset} + 16 > rsrc_size_)
            fail("resource directory at offset " + hex(offset) + " is outside the resources");
        std::size_t at = rsrc_at_ + offset;
        std::uint32_t n = std::uint32_t{rd16(b_, at + 12)} + rd16(b_, at + 14);
        resource_entries_ += n;
        if (resource_entries_ > kMaxResourceEntries) fail("too many resource entries");
        if (std::uint64_t{offset} + 16 + 8ull * n > rsrc_size_)
            fail("resource directory at offset " + hex(offset) + " runs past the resources");
        std::vector<DirEntry> out;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t name = rd32(b_, at + 16 + 8 * i);
            std::uint32_t data = rd32(b_, at + 20 + 8 * i);
            out.push_back({name & 0x7fffffffu, (name & 0x80000000u) != 0, (data & 0x80000000u) != 0,
                           data & 0x7fffffffu});
        }
        return out;
    }

    // The bytes of the resource data entry at `offset` (relative to the resource directory).
    std::span<const std::uint8_t> resource_data(std::uint32_t offset, const std::string& what) {
        if (std::uint64_t{offset} + 16 > rsrc_size_)
            fail(what + ": data entry at offset " + hex(offset) + " is outside the resources");
        std::size_t at = rsrc_at_ + offset;
        std::uint32_t rva = rd32(b_, at);
        std::uint32_t size = rd32(b_, at + 4);
        return b_.subspan(offset_of(rva, size, what), size);
    }

    // rsrc_at_ and rsrc_size_ must be set before resource_dir reads them. The walk goes type, then
    // resource, then language, and descends only unnamed bitmap and version types.
    void resources() {
        if (!has_dir(kDirResource)) return;
        rsrc_size_ = dir_size_[kDirResource];
        rsrc_at_ = offset_of(dir_rva_[kDirResource], rsrc_size_, "resource directory");
        for (const DirEntry& type : resource_dir(0)) {
            if (type.named || !type.subdir) continue;
            if (type.id != kResourceBitmap && type.id != kResourceVersion) continue;
            for (const DirEntry& res : resource_dir(type.offset)) {
                if (!res.subdir)
                    fail("resource of type " + std::to_string(type.id) +
                         " has no language directory");
                for (const DirEntry& lang : resource_dir(res.offset)) {
                    // The language level must point at data entries, not further directories.
                    if (lang.subdir) fail("resource directory nested too deeply");
                    if (type.id == kResourceBitmap) {
                        if (res.named) continue; // the modules name their bitmaps by number
                        auto what = "bitmap resource " + hex(res.id);
                        auto data = resource_data(lang.offset, what);
                        // Entries may share data, but what is copied out stays within the
                        // file's size, whatever the number of entries naming the same bytes.
                        bitmap_bytes_ += data.size();
                        if (bitmap_bytes_ > b_.size())
                            fail(what + ": the bitmap resources come to " +
                                 std::to_string(bitmap_bytes_) +
                                 " bytes and more, more than the "
                                 "file holds (" +
                                 std::to_string(b_.size()) + " bytes): their entries share data");
                        // Each language of a bitmap becomes its own record, holding a copy of the
                        // bytes.
                        f_.bitmaps.push_back({res.id, lang.id, {data.begin(), data.end()}});
                    } else if (!f_.version) {
                        f_.version = version_info(resource_data(lang.offset, "version resource"));
                    }
                }
            }
        }
    }

    // ---- version resource ----

    struct Block {
        // Offsets are within v, the version resource's bytes: end is one past the block,
        // children_at where its child blocks begin.
        std::string key;
        std::size_t value_at;   // within the resource
        std::size_t value_size; // bytes
        bool text;
        std::size_t children_at, end;
    };

    // One node of the version resource tree at `at`, which must end by `limit`.
    Block version_block(std::span<const std::uint8_t> v, std::size_t at, std::size_t limit) {
        // A block is a length, a value length and a type (16 bits each), a zero-terminated UTF-16
        // key, padding to 4 bytes, the value, padding, then child blocks.
        auto bad = [&](const std::string& why) {
            fail("version resource: " + why + " at offset " + hex(at));
        };
        if (at + 6 > limit) bad("truncated block");
        std::size_t length = rd16(v, at);
        std::size_t value_length = rd16(v, at + 2);
        std::uint16_t type = rd16(v, at + 4);
        if (length < 6 || at + length > limit) bad("bad block length " + std::to_string(length));
        Block blk;
        blk.end = at + length;
        std::size_t k = at + 6;
        while (true) {
            if (k + 2 > blk.end) bad("unterminated key");
            if (rd16(v, k) == 0) break;
            k += 2;
        }
        blk.key = utf8_from_utf16(v, at + 6, (k - at - 6) / 2);
        // Rounds up past the key's terminator: "VS_VERSION_INFO" at 0 is 15 units from 6, so k is
        // 36, and (38 + 3) & ~3 gives a value at 40.
        blk.value_at = (k + 2 + 3) & ~std::size_t{3};
        blk.text = type == 1;
        // For a text block (type 1) the value length counts 16-bit units, so it is doubled to
        // bytes.
        blk.value_size = blk.text ? value_length * 2 : value_length;
        if (blk.value_size != 0 && blk.value_at + blk.value_size > blk.end) bad("value too long");
        // Capped at end, so a value that fills the block leaves no children to read.
        blk.children_at = std::min(blk.end, (blk.value_at + blk.value_size + 3) & ~std::size_t{3});
        return blk;
    }

    std::vector<Block> version_children(std::span<const std::uint8_t> v, const Block& parent) {
        std::vector<Block> out;
        std::size_t at = parent.children_at;
        while (at + 6 <= parent.end) {
            // A zero length word is taken for padding and ends the list.
            if (rd16(v, at) == 0) break; // trailing padding
            out.push_back(version_block(v, at, parent.end));
            // The next sibling starts at the previous end rounded up to 4 bytes.
            at = (out.back().end + 3) & ~std::size_t{3};
        }
        return out;
    }

    // The root must be keyed VS_VERSION_INFO and carry fixed file information of at least 52 bytes
    // starting with its signature 0xfeef04bd.
    PeVersionInfo version_info(std::span<const std::uint8_t> v) {
        PeVersionInfo info{};
        Block root = version_block(v, 0, v.size());
        if (root.key != "VS_VERSION_INFO")
            fail("version resource: unexpected root key \"" + shown(root.key) + "\"");
        if (root.value_size < 52 || rd32(v, root.value_at) != 0xfeef04bd)
            fail("version resource: no fixed file information");
        // Two 32-bit words split into four 16-bit parts, high half first: 0x00010002 and
        // 0x00030004 give 1, 2, 3, 4.
        auto split = [&](std::uint16_t* out, std::size_t at) {
            std::uint32_t ms = rd32(v, at), ls = rd32(v, at + 4);
            out[0] = static_cast<std::uint16_t>(ms >> 16);
            out[1] = static_cast<std::uint16_t>(ms);
            out[2] = static_cast<std::uint16_t>(ls >> 16);
            out[3] = static_cast<std::uint16_t>(ls);
        };
        split(info.file_version, root.value_at + 8);
        split(info.product_version, root.value_at + 16);
        for (const Block& child : version_children(v, root)) {
            if (child.key == "StringFileInfo") {
                for (const Block& table : version_children(v, child)) {
                    // Only the first string table is kept.
                    if (!info.string_table.empty()) break; // the first table is the one shown
                    info.string_table = table.key;
                    for (const Block& s : version_children(v, table))
                        info.strings.emplace_back(s.key,
                                                  utf8_from_utf16(v, s.value_at, s.value_size / 2));
                }
            } else if (child.key == "VarFileInfo") {
                for (const Block& var : version_children(v, child)) {
                    if (var.key != "Translation") continue;
                    // A Translation value is a run of 4-byte pairs, a language then a code page,
                    // each 16 bits.
                    for (std::size_t i = 0; i + 4 <= var.value_size; i += 4)
                        info.translations.emplace_back(rd16(v, var.value_at + i),
                                                       rd16(v, var.value_at + i + 2));
                }
            }
        }
        return info;
    }
};

// A .gau's bytes: a regular file no larger than an image may be, checked on the handle it is read
// from (a FIFO or a device would block the open or never end).
std::vector<std::uint8_t> read_all(const std::filesystem::path& file) {
    std::vector<std::uint8_t> bytes;
    CheckedFile f;
    // open applies the image-size cap before any read; a fault from either step is thrown as a
    // PeError naming the file.
    std::string fault = f.open(file, kMaxImageSize);
    if (fault.empty()) fault = f.read_all(bytes);
    if (!fault.empty()) throw PeError(file.string() + ": " + fault);
    return bytes;
}

} // namespace

PeFile PeFile::read(const std::filesystem::path& file) {
    return parse(read_all(file), file);
}

// The bytes are moved into f before the Reader takes its view of them, and the Reader is gone
// before f is returned.
PeFile PeFile::parse(std::vector<std::uint8_t> bytes, const std::filesystem::path& name) {
    PeFile f;
    f.path = name;
    f.bytes = std::move(bytes);
    Reader(f).read();
    return f;
}

// Linear search; ordinals are unique, since each export's ordinal is base plus its distinct index.
const PeExport* PeFile::export_by_ordinal(std::uint16_t ordinal) const {
    for (const PeExport& e : exports)
        if (e.ordinal == ordinal) return &e;
    return nullptr;
}

// Several languages may share an id; the first in directory order is returned.
const PeBitmapResource* PeFile::bitmap(std::uint32_t id) const {
    for (const PeBitmapResource& b : bitmaps)
        if (b.id == id) return &b;
    return nullptr;
}

const PeSection* PeFile::section_at(std::uint32_t rva) const {
    for (const PeSection& s : sections)
        if (rva >= s.rva && rva - s.rva < s.mapped_size()) return &s;
    return nullptr;
}

} // namespace host
