// The project's PE reader and loader against the shipped .gau files and against corrupted copies
// of them.
#include "host/pe_image.hpp"
#include "panel/panel.hpp"
#include "tests/gau_checks.hpp"
#include "tests/tables/module_files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The shipped Dunmere.gau under DIST_DIR. Every test below reads or maps this file, or corrupts a
// copy of it.
const fs::path kDunmere = fs::path(DIST_DIR) / "Dunmere.gau";

// The generic .gau checks run against the expectation built from tables::kDunmereFile.
TEST(GauFile, Dunmere) {
    gau_checks::check_gau_file(kDunmere, gau_checks::expectation(tables::kDunmereFile));
}

// ---- loading the real file --------------------------------------------------------------------

using Linkage1 = panel::ModuleRecord<1>;

// Export ordinal 2 is read as the one-gauge module record. The cast trusts the export's layout;
// only the loading test checks where it points.
const Linkage1& linkage(const host::PeImage& image) {
    return *static_cast<const Linkage1*>(image.export_by_ordinal(2));
}
// Export ordinal 1 is the import table record. It comes back non-const from a const image, so the
// tests can write into the mapped copy, as TwoLoadsHaveSeparateBasesAndState does.
panel::ImportTableRecord& import_table(const host::PeImage& image) {
    return *static_cast<panel::ImportTableRecord*>(image.export_by_ordinal(1));
}

TEST(PeImage, LoadsDunmereAndRelocatesItsRecords) {
    auto image = host::PeImage::load(kDunmere);
    // If the image landed at its preferred base, no pointer had to move, and the relocation checks
    // that follow would prove nothing.
    ASSERT_NE(image->base(), image->file().image_base) << "loaded at its preferred base: the "
                                                          "relocations were not exercised";
    void* import = image->export_by_ordinal(1);
    void* link = image->export_by_ordinal(2);
    EXPECT_TRUE(image->contains(import));
    EXPECT_TRUE(image->contains(link));
    // The module exports exactly two ordinals, so asking for a third must give nullptr rather than
    // a stray address.
    EXPECT_EQ(image->export_by_ordinal(3), nullptr);

    EXPECT_EQ(import_table(*image).entry.table_id, panel::kServiceTableId);
    EXPECT_EQ(import_table(*image).entry.table, nullptr) << "the table pointer starts as 0";

    // Every pointer the records hold was moved to this mapping.
    const Linkage1& l = linkage(*image);
    EXPECT_EQ(l.module_id, panel::kModuleId);
    EXPECT_TRUE(image->contains(reinterpret_cast<const void*>(l.initialise)));
    EXPECT_TRUE(image->contains(reinterpret_cast<const void*>(l.shutdown)));
    // The gauge list is null-terminated: entry 0 is the one gauge and entry 1 ends the list.
    ASSERT_TRUE(image->contains(l.gauges[0]));
    EXPECT_EQ(l.gauges[1], nullptr);
    const panel::GaugeHeader& h = *l.gauges[0];
    ASSERT_TRUE(image->contains(h.name));
    EXPECT_STREQ(h.name, "dunmere");
    EXPECT_TRUE(image->contains(h.root_slot));
    // root_slot is checked twice: the slot itself and the pointer stored in it must both lie in
    // the mapping, so two levels of relocation are covered.
    EXPECT_TRUE(image->contains(*h.root_slot));
    EXPECT_TRUE(image->contains(reinterpret_cast<const void*>(h.update)));

    // The module's routines run where they were mapped.
    l.initialise();
    l.shutdown();
}

// Looks a section up by exact name in the parsed file and throws std::runtime_error when it is
// absent, so a renamed section fails the test loudly instead of reading offset 0.
const host::PeSection& section(const host::PeImage& image, const std::string& name) {
    for (const host::PeSection& s : image.file().sections)
        if (s.name == name) return s;
    throw std::runtime_error("no section " + name);
}

// Each section is mapped as its flags say: writing to anything but .data and executing anything
// but .text kill the process.
TEST(PeImageDeathTest, ProtectsEachSectionAsItsFlagsSay) {
    auto image = host::PeImage::load(kDunmere);
    auto at = [&](const std::string& name) {
        // The address of a section in this mapping is the base plus the section's RVA.
        return reinterpret_cast<volatile std::uint8_t*>(image->base() + section(*image, name).rva);
    };
    for (const char* name : {".text", ".rdata", ".edata", ".reloc"})
        EXPECT_DEATH(at(name)[0] = at(name)[0], "") << name << " is writable";
    // Offset 0 of the mapping holds the headers, which must be read-only too.
    EXPECT_DEATH(reinterpret_cast<volatile std::uint8_t*>(image->base())[0] = 'M', "")
        << "the headers are writable";

    // .data is writable but not executable: a `ret` placed in its last byte cannot be called.
    const host::PeSection& data = section(*image, ".data");
    // The last byte inside .data's virtual size, so the ret lands within the mapped section.
    volatile std::uint8_t* last = at(".data") + data.virtual_size - 1;
    std::uint8_t saved = *last;
    *last = 0xc3;
    // Calling into .data must die because the page is not executable.
    EXPECT_DEATH(reinterpret_cast<void (*)()>(const_cast<std::uint8_t*>(last))(), "");
    *last = saved;
}

TEST(PeImage, EntryRoutineSucceedsForEveryReason) {
    auto image = host::PeImage::load(kDunmere);
    // Each of the four notification reasons the entry routine can receive (detach, attach, thread
    // attach and thread detach) must return 1.
    for (std::uint32_t reason : {0u, 1u, 2u, 3u})
        EXPECT_EQ(image->call_entry(reason), 1) << "reason " << reason;
}

TEST(PeImage, TwoLoadsHaveSeparateBasesAndState) {
    auto a = host::PeImage::load(kDunmere);
    auto b = host::PeImage::load(kDunmere);
    ASSERT_NE(a->base(), b->base());
    EXPECT_TRUE(b->contains(linkage(*b).gauges[0]));
    // The two mappings do not overlap: a's gauge pointer lies outside b's range.
    EXPECT_FALSE(b->contains(linkage(*a).gauges[0]));
    EXPECT_STREQ(linkage(*a).gauges[0]->name, "dunmere");
    EXPECT_STREQ(linkage(*b).gauges[0]->name, "dunmere");

    // What is written into one copy's records stays there; unloading and loading again starts
    // afresh.
    static void* table[4];
    import_table(*a).entry.table = table;
    EXPECT_EQ(import_table(*b).entry.table, nullptr);
    // Unloading a and mapping c shows that nothing written into a earlier survives into a fresh
    // load.
    a.reset();
    auto c = host::PeImage::load(kDunmere);
    EXPECT_EQ(import_table(*c).entry.table, nullptr);
    EXPECT_STREQ(linkage(*c).gauges[0]->name, "dunmere");
}

// ---- corrupted copies -------------------------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;

// Bounds-checking the last of the four bytes with at() makes a read past the end throw
// std::out_of_range instead of reading past the buffer. The same trick appears in put32 and put16.
std::uint32_t get32(const Bytes& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, &b.at(at + 3) - 3, 4);
    return v;
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    std::memcpy(&b.at(at + 3) - 3, &v, 4);
}
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    std::memcpy(&b.at(at + 1) - 1, &v, 2);
}

// Where the headers of a PE file are.
struct Layout {
    // File offsets: coff is the COFF header just after the 4-byte "PE\0\0" signature, opt is the
    // optional header, sections is the first section header, and nsections is the section count.
    std::size_t coff, opt, sections, nsections;
    explicit Layout(const Bytes& b) {
        // Offset 0x3c holds the file offset of the PE signature.
        coff = get32(b, 0x3c) + 4;
        opt = coff + 20;
        // The COFF header is 20 bytes. Its 16-bit SizeOfOptionalHeader at +16 gives the start of
        // the section table.
        sections = opt + (get32(b, coff + 16) & 0xffff);
        nsections = get32(b, coff + 2) & 0xffff;
    }
    // PE32 data directories begin 96 bytes into the optional header, 8 bytes each (RVA and size).
    // Index 0 is exports, 1 imports, 2 resources and 5 base relocations.
    std::size_t dir(int i) const { return opt + 96 + 8 * i; }
    // Section headers are 40 bytes, and their names are compared over the 8-byte name field, which
    // may lack a terminating NUL.
    std::size_t section(const Bytes& b, const std::string& name) const {
        for (std::size_t i = 0; i < nsections; ++i)
            if (std::strncmp(reinterpret_cast<const char*>(&b[sections + 40 * i]), name.c_str(),
                             8) == 0)
                return sections + 40 * i;
        throw std::runtime_error("no section " + name);
    }
    // File offset of an RVA inside section `name`.
    std::size_t offset(const Bytes& b, const std::string& name, std::uint32_t rva) const {
        std::size_t s = section(b, name);
        // PointerToRawData plus the RVA's distance from the section's VirtualAddress. For example,
        // raw 0x400, VirtualAddress 0x1000 and RVA 0x1234 give offset 0x634.
        return get32(b, s + 20) + (rva - get32(b, s + 12));
    }
};

// Adds an import of KERNEL32.dll!GetTickCount, built in the unused file space of .rdata.
void add_import(Bytes& b) {
    Layout l(b);
    std::size_t s = l.section(b, ".rdata");
    std::uint32_t rva = get32(b, s + 12), vsize = get32(b, s + 8), raw = get32(b, s + 20);
    // Rounds VirtualSize up to 16: 0x123 becomes 0x130. The 96 bytes of new tables must still fit
    // in the section's raw size.
    std::uint32_t at = (vsize + 15) & ~15u; // offset of the new tables inside the section
    ASSERT_LE(at + 96, get32(b, s + 16)) << "no room in .rdata";
    auto put_rva = [&](std::uint32_t where, std::uint32_t what) {
        put32(b, raw + at + where, rva + at + what);
    };
    // The layout relative to `at` is: descriptor at 0, with the zero descriptor at 20 ending the
    // list; lookup table at 40; address table at 48; hint/name at 56, whose name starts at 58
    // after the 2-byte hint; DLL name at 80.
    put_rva(0, 40);  // import lookup table
    put_rva(12, 80); // DLL name
    put_rva(16, 48); // import address table
    put_rva(40, 56); // -> hint/name
    put_rva(48, 56);
    std::memcpy(&b[raw + at + 58], "GetTickCount", 13);
    std::memcpy(&b[raw + at + 80], "KERNEL32.dll", 13);
    // Grows VirtualSize so that the new tables lie inside the mapped part of .rdata.
    put32(b, s + 8, at + 96);
    put32(b, l.dir(1), rva + at);
    // The import directory covers two descriptors: the new one and its zero terminator.
    put32(b, l.dir(1) + 4, 40);
}

// Makes the entry routine return 0: its code is `mov eax, 1; ret 12`.
void refuse_attach(Bytes& b) {
    Layout l(b);
    // AddressOfEntryPoint, an RVA.
    std::uint32_t entry = get32(b, l.opt + 16);
    std::size_t at = l.offset(b, ".text", entry);
    const std::uint8_t code[] = {0xb8, 1, 0, 0, 0, 0xc2, 12, 0};
    // The bytes are checked before editing, so a rebuilt entry routine fails here rather than
    // being silently patched into something else.
    ASSERT_EQ(std::memcmp(&b[at], code, sizeof code), 0) << "the entry routine changed";
    // Clears the low byte of the immediate 1, so the routine returns 0.
    b[at + 1] = 0;
}

// Points the data entry of every bitmap at the whole of .rsrc: two entries then name more bytes
// than the file holds, as thousands of language entries sharing one data entry would.
void share_bitmap_data(Bytes& b) {
    Layout l(b);
    std::size_t s = l.section(b, ".rsrc");
    const std::uint32_t rva = get32(b, s + 12);
    // Size is the smaller of VirtualSize and SizeOfRawData, so each data entry names bytes that
    // really exist in the section.
    const std::uint32_t size = std::min(get32(b, s + 8), get32(b, s + 16));
    // Two entries of this size must add up to more than the whole file, or the corruption would go
    // unnoticed.
    ASSERT_GT(2 * std::size_t{size}, b.size()) << "two copies of .rsrc fit in the file";
    const std::size_t root = l.offset(b, ".rsrc", get32(b, l.dir(2)));
    auto entries = [&](std::size_t dir) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out; // {name, data}
        // The directory header's 16-bit named-entry count at +12 and id-entry count at +14 are
        // added together. Each entry follows the 16-byte header as 8 bytes: name or id, then
        // offset.
        std::size_t n = (get32(b, dir + 12) & 0xffff) + (get32(b, dir + 12) >> 16);
        for (std::size_t i = 0; i < n; ++i)
            out.emplace_back(get32(b, dir + 16 + 8 * i), get32(b, dir + 20 + 8 * i));
        return out;
    };
    int changed = 0;
    for (auto [type, type_dir] : entries(root)) {
        if (type != 2) continue; // bitmaps
        // A set high bit marks a subdirectory. The masked offset is relative to the root of the
        // resource tree.
        for (auto [id, lang_dir] : entries(root + (type_dir & 0x7fffffff)))
            for (auto [lang, data] : entries(root + (lang_dir & 0x7fffffff))) {
                // A data entry holds the data's RVA and then its size.
                put32(b, root + data, rva);
                put32(b, root + data + 4, size);
                ++changed;
            }
    }
    ASSERT_GE(changed, 2);
}

struct Corruption {
    const char* name;
    std::function<void(Bytes&)> corrupt;
    const char* fault;     // part of the expected message
    // Readable corruptions pass PeFile::read but must still make PeImage::load fail with the
    // fault.
    bool readable = false; // the reader accepts it; only loading refuses it
};

const Corruption kCorruptions[] = {
    {"NotPe",
     [](Bytes& b) {
         b.assign({'g', 'a', 'u', 'g', 'e', '\n'});
     },
     "not a PE file (no MZ header)"},
    {"NoPeSignature", [](Bytes& b) { b[get32(b, 0x3c)] = 'X'; }, "not a PE file (no PE signature)"},
    {"PeHeaderPastEnd", [](Bytes& b) { put32(b, 0x3c, 0x7ffffff0); }, "truncated: PE signature"},
    {"WrongMachine", [](Bytes& b) { put16(b, Layout(b).coff, 0x8664); },
     "wrong machine 0x8664, expected i386 (0x14c)"},
    {"NotDll", [](Bytes& b) { b[Layout(b).coff + 19] &= ~0x20; }, "not a DLL"},
    {"NotPe32", [](Bytes& b) { put16(b, Layout(b).opt, 0x20b); }, "not PE32"},
    {"TruncatedHeaders", [](Bytes& b) { b.resize(Layout(b).opt + 40); },
     "truncated: optional header"},
    {"TruncatedData", [](Bytes& b) { b.resize(b.size() / 2); }, "is outside the file"},
    {"SectionOutsideFile",
     [](Bytes& b) { put32(b, Layout(b).section(b, ".text") + 20, 0x7fff0000); },
     "section .text is outside the file"},
    {"SectionOutsideImage",
     [](Bytes& b) { put32(b, Layout(b).section(b, ".reloc") + 8, 0x100000); },
     "section .reloc at RVA"},
    {"ExportOutsideImage",
     [](Bytes& b) {
         Layout l(b);
         std::size_t dir = l.offset(b, ".edata", get32(b, l.dir(0)));
         std::size_t functions = l.offset(b, ".edata", get32(b, dir + 28));
         // Offset 28 of the export directory is AddressOfFunctions. The second function slot is
         // moved out of the image, and the expected message calls it export 2.
         put32(b, functions + 4, 0x7fff0000);
     },
     "export 2 at RVA 0x7fff0000 is outside the image"},
    {"ResourcesOutsideImage", [](Bytes& b) { put32(b, Layout(b).dir(2), 0x7fff0000); },
     "resource directory at RVA 0x7fff0000"},
    {"NoExportDirectory",
     [](Bytes& b) {
         put32(b, Layout(b).dir(0), 0);
         put32(b, Layout(b).dir(0) + 4, 0);
     },
     "no export directory"},
    {"UnsupportedRelocation",
     [](Bytes& b) {
         Layout l(b);
         std::size_t first = l.offset(b, ".reloc", get32(b, l.dir(5))) + 8;
         // After the 8-byte block header come 16-bit entries whose top 4 bits are the type.
         // Rewriting the high byte of the first entry sets that type to 10 and keeps its offset
         // bits.
         b[first + 1] = static_cast<std::uint8_t>((b[first + 1] & 0x0f) | 0xa0);
     },
     "base relocation of type 10"},
    {"SharedBitmapData", share_bitmap_data, "bytes and more, more than the file holds"},
    {"Import", add_import, "imports KERNEL32.dll!GetTickCount", true},
    {"EntryRefusesAttach", refuse_attach, "the entry routine refused process attach", true},
};

// An unreadable path yields an empty vector, which is why the callers assert the result is
// non-empty.
Bytes read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path write_temp(const Bytes& b, const std::string& name) {
    fs::path p = fs::path(testing::TempDir()) /
                 ("pe_test_" + std::to_string(getpid()) + "_" + name + ".gau");
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return p;
}

// Makes gtest print a corruption by its name rather than by its raw bytes.
void PrintTo(const Corruption& c, std::ostream* os) {
    *os << c.name;
}

class CorruptGau : public testing::TestWithParam<Corruption> {};

// One line naming the file and the fault.
void expect_fault(const std::function<void()>& f, const fs::path& file, const std::string& fault) {
    try {
        f();
        ADD_FAILURE() << "no error for " << file;
    } catch (const host::PeError& e) {
        std::string what = e.what();
        // rfind at position 0 tests for a prefix: the message must start with "FILE: ".
        EXPECT_EQ(what.rfind(file.string() + ": ", 0), 0u) << what;
        EXPECT_NE(what.find(fault), std::string::npos) << what;
        // The whole report must stay on one line.
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

TEST_P(CorruptGau, GivesOneErrorNamingFileAndFault) {
    Bytes b = read_bytes(kDunmere);
    ASSERT_FALSE(b.empty()) << "cannot read " << kDunmere;
    GetParam().corrupt(b);
    fs::path file = write_temp(b, GetParam().name);
    if (GetParam().readable) {
        EXPECT_NO_THROW(host::PeFile::read(file));
    } else {
        expect_fault([&] { host::PeFile::read(file); }, file, GetParam().fault);
    }
    // Loading must fail with the same fault whether or not reading alone already refused the file.
    expect_fault([&] { host::PeImage::load(file); }, file, GetParam().fault);
    fs::remove(file);
}

INSTANTIATE_TEST_SUITE_P(Pe, CorruptGau, testing::ValuesIn(kCorruptions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PeFile, ListsAnImportItFinds) {
    Bytes b = read_bytes(kDunmere);
    ASSERT_FALSE(b.empty()) << "cannot read " << kDunmere;
    add_import(b);
    fs::path p = write_temp(b, "import");
    host::PeFile f = host::PeFile::read(p);
    // The file is removed as soon as it is read; the checks use only the parsed PeFile.
    fs::remove(p);
    ASSERT_EQ(f.imports.size(), 1u);
    EXPECT_EQ(f.imports[0].dll, "KERNEL32.dll");
    EXPECT_EQ(f.imports[0].symbols, std::vector<std::string>{"GetTickCount"});
}

// Every byte of the headers and of the export and resource directories overwritten in turn: the
// reader either accepts the result or reports a PeError; nothing else escapes and nothing crashes.
TEST(PeFile, SurvivesEveryOverwrittenTableByte) {
    const Bytes original = read_bytes(kDunmere);
    ASSERT_FALSE(original.empty()) << "cannot read " << kDunmere;
    Layout l(original);
    std::vector<std::pair<std::size_t, std::size_t>> ranges = {
        {0, get32(original, l.opt + 60)}, // the headers
        {l.offset(original, ".edata", get32(original, l.dir(0))), get32(original, l.dir(0) + 4)},
        {l.offset(original, ".rsrc", get32(original, l.dir(2))), 0x200}, // the directory tree
    };
    // The version resource: its key in UTF-16 follows the block's three 16-bit words.
    const std::u16string key = u"VS_VERSION_INFO";
    auto found = std::search(original.begin(), original.end(),
                             reinterpret_cast<const std::uint8_t*>(key.data()),
                             reinterpret_cast<const std::uint8_t*>(key.data() + key.size()));
    ASSERT_NE(found, original.end()) << "no version resource";
    // A version block starts with three 16-bit words (length, value length and type), so the block
    // begins 6 bytes before its key. Its length is the low word.
    std::size_t version = static_cast<std::size_t>(found - original.begin()) - 6;
    ranges.emplace_back(version, get32(original, version) & 0xffff);
    int refused = 0;
    for (auto [start, size] : ranges) {
        for (std::size_t at = start; at < start + size; ++at) {
            for (std::uint8_t value : {std::uint8_t{0}, std::uint8_t{0xff},
                                       static_cast<std::uint8_t>(original[at] ^ 0x80)}) {
                Bytes b = original;
                b[at] = value;
                try {
                    // parse works on bytes in memory, so no temp file is written for each of these
                    // many runs.
                    host::PeFile::parse(std::move(b), "copy.gau");
                } catch (const host::PeError&) {
                    ++refused;
                } catch (const std::exception& e) {
                    // Any other exception is a failure, including std::out_of_range from an
                    // unchecked offset.
                    ADD_FAILURE() << "byte " << at << " = " << int(value) << ": " << e.what();
                }
            }
        }
    }
    // At least one overwrite must be refused, or the checks above would prove nothing.
    EXPECT_GT(refused, 0);
}

TEST(PeFile, MissingFileIsAnError) {
    fs::path p = fs::path(testing::TempDir()) / "pe_test_no_such_file.gau";
    // A path that is never created must give the same one-line "FILE: fault" report as a corrupted
    // file.
    expect_fault([&] { host::PeFile::read(p); }, p, "no such file");
}

} // namespace
