// gaugebench info, run as a program on the shipped Dunmere.gau and on corrupted copies of it:
// the listing names what a panel designer needs; a bad file gives one line "gaugebench: FILE:
// fault" on stderr, nothing on stdout, and exit status 1.
#include "host/pe_image.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The shipped module that the listing test reads and that every corrupted copy starts from.
const fs::path kDunmere = fs::path(DIST_DIR) / "Dunmere.gau";

// A status of -1 is left only when popen fails, so a test expecting 0 or 1 then fails instead of
// passing by accident.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Reads the whole file in binary mode so no byte is translated; a file that cannot be opened
// yields an empty string, because the stream iterator starts at its end.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the real program through the shell: stdout comes back over the pipe, while stderr goes to a
// temporary file whose name carries the process id, so test processes running at the same time do
// not share one file.
Outcome run_info(const fs::path& file) {
    fs::path err = fs::path(testing::TempDir()) / ("info_err_" + std::to_string(getpid()));
    std::string cmd =
        std::string(GAUGEBENCH) + " info '" + file.string() + "' 2>'" + err.string() + "'";
    Outcome r;
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    // pclose gives the wait status. It is mapped the way a shell does it: the exit code, or 128
    // plus the signal number, so a crash on signal 11 reads 139 and cannot pass as status 1.
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // stderr is read only after pclose, when the program has ended and its file is complete.
    r.err = slurp(err);
    fs::remove(err);
    return r;
}

TEST(Info, ListsDunmereAsADesignerNeedsIt) {
    Outcome r = run_info(kDunmere);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Each entry is a substring that must appear somewhere in the output. An entry ending in a
    // line break, such as "module: id 0x13, 1 gauge\n", also pins that nothing follows on that
    // line.
    const char* lines[] = {
        "ordinal 1  ImportTable",
        "ordinal 2  Linkage",
        "no imports",
        "version: file 1.0.0.0, product 1.0.0.0",
        "FileDescription    \"Flight Simulator 98 Gauge\"",
        "string table 040904b0",
        "module: id 0x13, 1 gauge\n",
        "gauge \"dunmere\": version 610, default size 89, 302 x 302 pixels",
        "      static image  bitmap 0x1000 (302 x 302)  at (0, 0)  image flags 0x4001",
        "        needle  bitmap 0x2000 (130 x 7)  at (151, 225)  image offset (0, 3)  image "
        "flags 0x4003",
        "token 415 (0x19f), update callback",
        "failures #1 {key 20, action 2}",
        "needle pair (130, 3), motion limit 6",
        "nonlinearity table, 8 entries: 0@(55, 115) 50@(82, 100)",
        "300@(246, 15)",
        "mouse rectangles (handed over by the install routine):\n      parent (0, 0, 0, 0)  no "
        "help\n",
        "    0x1000  302 x 302  8-bit, 256 colours",
        "    0x2000  130 x 7  8-bit, 256 colours",
    };
    // Only presence is checked, not the order in which the lines appear.
    for (const char* l : lines)
        EXPECT_NE(r.out.find(l), std::string::npos) << "missing: " << l;
    // The failure list is one list shared by both elements.
    EXPECT_EQ(r.out.find("failures #2"), std::string::npos);
}

// ---- corrupted copies -------------------------------------------------------------------------

std::uint32_t get32(const Bytes& b, std::size_t at) {
    // Little-endian read: bytes 78 56 34 12 give 0x12345678. The top byte is cast first because a
    // promoted int shifted left by 24 overflows when that byte is 0x80 or more.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    // The inverse of get32: byte i of the file gets bits 8i to 8i+7 of v.
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// File offset of an RVA of the shipped file.
std::size_t file_offset(const host::PeFile& pe, std::uint32_t rva) {
    // Maps an RVA through its section's raw offset. A section at RVA 0x2000 with raw offset 0x400
    // puts RVA 0x2010 at file offset 0x410; an RVA outside every section throws and so fails the
    // test.
    const host::PeSection* s = pe.section_at(rva);
    if (!s) throw std::runtime_error("RVA not in a section");
    return s->raw_offset + (rva - s->rva);
}

// Offsets of records of the shipped file, found with the project's PE reader.
struct Where {
    // The file is parsed once for each Where. The corruptions write only into a separate byte
    // copy, so these offsets always describe the unmodified file.
    host::PeFile pe = host::PeFile::read(kDunmere);
    std::size_t coff = 0, opt = 0, sections = 0;
    std::size_t linkage = 0; // file offset of Linkage
    Where() {
        Bytes b(pe.bytes.begin(), pe.bytes.end());
        // The 32-bit value at 0x3c locates the PE signature; adding 4 skips that 4-byte signature
        // to reach the COFF header, and the optional header follows the 20-byte COFF header.
        coff = get32(b, 0x3c) + 4;
        opt = coff + 20;
        // The optional header's size is the 16-bit field at COFF offset 16, taken as the low half
        // of a 32-bit read; the section table starts right after the optional header.
        sections = opt + (get32(b, coff + 16) & 0xffff);
        // Export ordinal 2 is the one the listing names Linkage.
        linkage = file_offset(pe, pe.export_by_ordinal(2)->rva);
    }
    // File offset of the gauge header (the gauge list's first entry, a relocated address).
    std::size_t header(const Bytes& b) const {
        // Linkage offset 24 holds an absolute address, so the image base is subtracted to get an
        // RVA. It reads from b, the copy being corrupted, which at every call site is still
        // unchanged at that offset.
        return file_offset(pe, get32(b, linkage + 24) - pe.image_base);
    }
};

// Adds an import of KERNEL32.dll!GetTickCount in the unused file space at the end of .rdata.
void add_import(Bytes& b, const Where& w) {
    // The new import occupies 96 bytes past .rdata's virtual size, at relative offsets: descriptor
    // at 0, the unwritten bytes 20 to 39 as the list's end, lookup table at 40, address table at
    // 48, hint/name entry at 56 with the name at 58, and the DLL name at 80.
    const host::PeSection* s = nullptr;
    for (const auto& sec : w.pe.sections)
        if (sec.name == ".rdata") s = &sec;
    ASSERT_NE(s, nullptr);
    // The start is rounded up to a multiple of 16: a virtual size of 0x1234 gives 0x1240. All 96
    // bytes must fit within the raw data the file already holds for .rdata.
    std::uint32_t at = (s->virtual_size + 15) & ~15u;
    ASSERT_LE(at + 96, s->raw_size) << "no room in .rdata";
    std::size_t raw = s->raw_offset + at;
    std::uint32_t rva = s->rva + at;
    put32(b, raw + 0, rva + 40);  // import lookup table
    put32(b, raw + 12, rva + 80); // DLL name
    put32(b, raw + 16, rva + 48); // import address table
    put32(b, raw + 40, rva + 56); // -> hint/name
    put32(b, raw + 48, rva + 56);
    std::memcpy(&b[raw + 58], "GetTickCount", 13);
    std::memcpy(&b[raw + 80], "KERNEL32.dll", 13);
    // The section header's virtual size (offset 8) grows to cover the added bytes, so the reader
    // maps them. The header is found by comparing the raw 8-byte name field.
    std::size_t hdr = w.sections;
    for (std::size_t i = 0; i < w.pe.sections.size(); ++i, hdr += 40)
        if (std::strncmp(reinterpret_cast<const char*>(&b[hdr]), ".rdata", 8) == 0)
            put32(b, hdr + 8, at + 96);
    // The data directory array starts 96 bytes into the optional header; entry 1, at +8, gets the
    // import RVA, and its size of 40 covers one descriptor plus the ending one.
    put32(b, w.opt + 96 + 8, rva);
    put32(b, w.opt + 96 + 12, 40);
}

// File offset of the characteristics of a section.
std::size_t section_flags(const Where& w, const std::string& name) {
    // Section headers are 40 bytes each, and the characteristics field sits at offset 36 within
    // each header.
    for (std::size_t i = 0; i < w.pe.sections.size(); ++i)
        if (w.pe.sections[i].name == name) return w.sections + 40 * i + 36;
    throw std::runtime_error("no section " + name);
}

// File offset of a bitmap resource's DIB.
std::size_t dib_offset(const Bytes& b, const Where& w, std::uint32_t id) {
    // Finds the DIB by searching the file for the exact bytes the reader extracted, taking the
    // first match.
    const auto& dib = w.pe.bitmap(id)->dib;
    return static_cast<std::size_t>(std::search(b.begin(), b.end(), dib.begin(), dib.end()) -
                                    b.begin());
}

struct Corruption {
    const char* name;
    std::function<void(Bytes&, const Where&)> corrupt;
    const char* fault; // part of the expected message
};

// Each entry's corrupt function edits a fresh copy of the file; fault is matched as a substring of
// stderr, not as the whole message.
const Corruption kCorruptions[] = {
    {"NotPe", [](Bytes& b, const Where&) { b.assign(10, 'x'); }, "not a PE file"},
    {"WrongMachine", [](Bytes& b, const Where& w) { b[w.coff] = 0x64, b[w.coff + 1] = 0x86; },
     "wrong machine"},
    {"Truncated", [](Bytes& b, const Where&) { b.resize(b.size() / 2); }, "outside the file"},
    {"SectionOutsideFile", [](Bytes& b, const Where& w) { put32(b, w.sections + 20, 0x7fff0000); },
     "outside the file"},
    {"NoExports",
     [](Bytes& b, const Where& w) {
         // Clears the RVA and the size of data directory entry 0, the export directory.
         put32(b, w.opt + 96, 0);
         put32(b, w.opt + 100, 0);
     },
     "no export directory"},
    {"Import", add_import, "imports KERNEL32.dll!GetTickCount"},
    {"GaugeHeaderOutsideModule",
     [](Bytes& b, const Where& w) { put32(b, w.linkage + 24, w.pe.image_base + 0x4000000); },
     "gauge header 0 lies outside the module"},
    {"GaugeVersionUnknown", [](Bytes& b, const Where& w) { put32(b, w.header(b), 611); },
     "gauge header 0 has version 611"},
    {"RootOutsideModule",
     [](Bytes& b, const Where& w) {
         // Header offset 8 points at a slot holding the root element's address; the slot is set to
         // an address 0x4000000 past the image base.
         std::size_t slot = file_offset(w.pe, get32(b, w.header(b) + 8) - w.pe.image_base);
         put32(b, slot, w.pe.image_base + 0x4000000);
     },
     "gauge dunmere: root element lies outside the module"},
    {"NextListOutsideModule",
     [](Bytes& b, const Where& w) {
         std::size_t slot = file_offset(w.pe, get32(b, w.header(b) + 8) - w.pe.image_base);
         std::size_t root = file_offset(w.pe, get32(b, slot) - w.pe.image_base);
         // Follows the slot to the root element and replaces its pointer at offset 40, the next
         // list, with the same out-of-module address.
         put32(b, root + 40, w.pe.image_base + 0x4000000);
     },
     "gauge dunmere: element 0: next list lies outside the module"},
    {"NeedleTableOutsideModule",
     [](Bytes& b, const Where& w) {
         std::size_t slot = file_offset(w.pe, get32(b, w.header(b) + 8) - w.pe.image_base);
         std::size_t root = file_offset(w.pe, get32(b, slot) - w.pe.image_base);
         std::size_t next = file_offset(w.pe, get32(b, root + 40) - w.pe.image_base);
         std::size_t needle = file_offset(w.pe, get32(b, next) - w.pe.image_base);
         // Walks header, slot, root and next list to the first element of that list, then points
         // its field at offset 116, the nonlinearity table, at 0x10000000.
         put32(b, needle + 116, 0x10000000);
     },
     "nonlinearity table lies outside the module"},
    {"DataNotReadable", [](Bytes& b, const Where& w) { b[section_flags(w, ".data") + 3] &= 0x1f; },
     "ImportTable lies in section .data, which may not be read"},
    {"BitmapLargerThanItsData",
     [](Bytes& b, const Where& w) { put32(b, dib_offset(b, w, 0x2000) + 4, 16000000); },
     "bitmap 0x2000: pixel data truncated: 16000000 x 7 at 8 bits needs 112000000 bytes"},
    {"BitmapPaletteTooLarge",
     [](Bytes& b, const Where& w) { put32(b, dib_offset(b, w, 0x2000) + 32, 0xffffffff); },
     "bitmap 0x2000: palette of 4294967295 colours"},
};

// Parameterised over kCorruptions; each test gets one entry via GetParam().
class InfoCorrupt : public testing::TestWithParam<Corruption> {};

TEST_P(InfoCorrupt, OneLineNamingFileAndFault) {
    Where w;
    Bytes b(w.pe.bytes.begin(), w.pe.bytes.end());
    GetParam().corrupt(b, w);
    // The process id and the case name keep each corrupted copy's file name apart from every
    // other.
    fs::path file = fs::path(testing::TempDir()) /
                    ("info_" + std::to_string(getpid()) + "_" + GetParam().name + ".gau");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    Outcome r = run_info(file);
    fs::remove(file);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string prefix = "gaugebench: " + file.string() + ": ";
    // rfind(prefix, 0) == 0 means stderr starts with the prefix.
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().fault), std::string::npos) << r.err;
    ASSERT_FALSE(r.err.empty());
    // A single line means the first line break is the last character; together with the non-empty
    // check above, this rules out both a missing newline and extra lines.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err; // exactly one line
}

// Each case's name becomes the test's name.
INSTANTIATE_TEST_SUITE_P(Corrupted, InfoCorrupt, testing::ValuesIn(kCorruptions),
                         [](const auto& info) { return std::string(info.param.name); });

// What a module says of itself (its version strings) is its author's text, not the bench's: a
// control byte there (an escape sequence, a line break) is shown escaped, the line kept whole.
TEST(Info, ShowsAModulesOwnTextEscaped) {
    // The edit changes one string inside the version resource and leaves every other byte as
    // shipped.
    Where w;
    Bytes b(w.pe.bytes.begin(), w.pe.bytes.end());
    // "cylinder" of the ProductName, in UTF-16: its "cy" becomes ESC and a line break.
    const std::uint8_t was[] = {'c', 0, 'y', 0, 'l', 0, 'i', 0, 'n', 0, 'd', 0, 'e', 0, 'r', 0};
    const auto at = std::search(b.begin(), b.end(), std::begin(was), std::end(was));
    ASSERT_NE(at, b.end());
    // In UTF-16LE, 'c' sits at byte 0 and 'y' at byte 2; the zero high bytes are left alone, so
    // each character stays a single code unit.
    at[0] = 0x1b, at[2] = '\n';
    fs::path file =
        fs::path(testing::TempDir()) / ("info_" + std::to_string(getpid()) + "_esc.gau");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    Outcome r = run_info(file);
    fs::remove(file);
    ASSERT_EQ(r.status, 0) << r.err;
    // The raw ESC byte must never reach the terminal; it appears only as the text \x1b.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_NE(
        r.out.find("ProductName        \"Dunmere \\x1b\\x0alinder-head temperature gauge\"\n"),
        std::string::npos)
        << r.out;
}

TEST(Info, MissingFileAndUsage) {
    // A path that does not exist must give a message in the same "gaugebench: FILE: fault" form.
    Outcome r = run_info("no-such-module.gau");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gaugebench: no-such-module.gau: no such file\n");
}

} // namespace
