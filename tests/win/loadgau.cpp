// A shipped module as Windows sees it. Loads a .gau with LoadLibrary and checks:
//   - the exports: ImportTable and Linkage, by name and by ordinal, the same addresses, in
//     writable data, and nothing else exported;
//   - every bitmap resource, found with the resource functions and drawn by the system into a
//     32-bit DIB section: the pixels equal what the bench's own decoder (host/bitmap.cpp) gives for
//     the same resource, and what it gives for the committed artwork in the module's res/ folder;
//   - the version resource through the version functions: description, fixed versions, version
//     strings, and the one language (US English, Unicode), as tests/tables/module_files.hpp says;
//   - the x87 control word the process started with, which module code then runs under (0x027F,
//     the Windows default);
//   - every routine and the tables of exact values, through a panel of this program's own
//     (panel_driver.hpp, module_runs.hpp), the module loaded afresh for each run;
//   - FreeLibrary unloads the module, and every later load gives the module's data exactly as
//     the first load gave it (fresh state).
//
// Usage:
//   loadgau FILE.gau RES_DIR
//       every check; exit status 0 only if all pass.
//   loadgau --changed-copies WORK_DIR FILE.gau RES_DIR
//       writes two copies of the module into WORK_DIR, one with a colour of one bitmap's palette
//       changed, one with its version string edited, and runs the file checks on each: exit
//       status 0 only if each copy fails, and only with messages naming the changed resource.
#include "host/bitmap.hpp"
#include "tests/tables/module_files.hpp"
#include "tests/win/module_runs.hpp"
#include "tests/win/panel_driver.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using driver::hex;
using driver::Report;
using driver::u32;

// ---- The process's own control word -----------------------------------------------------------

// Read by the program's entry point, before the C runtime's start-up code, which loads a control
// word of its own (64-bit precision) for the program's sake.
std::uint16_t g_process_control_word = 0;

void load_control_word(std::uint16_t cw) {
    asm volatile("fldcw %0" : : "m"(cw));
}

} // namespace

extern "C" int mainCRTStartup();

extern "C" int loadgau_entry() {
    asm volatile("fnstcw %0" : "=m"(g_process_control_word));
    return mainCRTStartup();
}

namespace {

constexpr std::uint16_t kWindowsControlWord = 0x027F;

std::string file_name(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot open");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error(path + ": cannot write");
}

std::string bitmap_name(u32 id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04x", static_cast<unsigned>(id));
    return buf;
}

std::string res_file(const std::string& res_dir, u32 id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x.bmp", static_cast<unsigned>(id));
    return res_dir + "/" + buf;
}

// ---- The loaded image -------------------------------------------------------------------------

const IMAGE_NT_HEADERS32* nt_headers(HMODULE m) {
    auto* base = reinterpret_cast<const std::uint8_t*>(m);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
}

// The bytes of every writable section, as mapped.
std::vector<std::uint8_t> writable_data(HMODULE m) {
    const IMAGE_NT_HEADERS32* nt = nt_headers(m);
    const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
    std::vector<std::uint8_t> data;
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++s) {
        if (!(s->Characteristics & IMAGE_SCN_MEM_WRITE)) continue;
        auto* p = reinterpret_cast<const std::uint8_t*>(m) + s->VirtualAddress;
        data.insert(data.end(), p, p + s->Misc.VirtualSize);
    }
    return data;
}

// ---- Exports ----------------------------------------------------------------------------------

void check_exports(HMODULE m, Report& report) {
    const Report::Scope scope(report, "exports");
    const struct {
        const char* name;
        WORD ordinal;
    } exports[] = {{"ImportTable", 1}, {"Linkage", 2}};
    for (const auto& e : exports) {
        FARPROC by_name = GetProcAddress(m, e.name);
        FARPROC by_ordinal = GetProcAddress(m, MAKEINTRESOURCEA(e.ordinal));
        if (!by_name || by_name != by_ordinal) {
            report.fail(std::string(e.name) + " by name is " +
                        hex(static_cast<u32>(reinterpret_cast<std::uintptr_t>(by_name))) +
                        ", ordinal " + std::to_string(e.ordinal) + " is " +
                        hex(static_cast<u32>(reinterpret_cast<std::uintptr_t>(by_ordinal))));
            continue;
        }
        // The simulator writes into both records: the loader must have mapped them writable
        // (copy-on-write until the first write) and not executable.
        MEMORY_BASIC_INFORMATION info{};
        VirtualQuery(reinterpret_cast<const void*>(by_name), &info, sizeof info);
        if (info.Protect != PAGE_READWRITE && info.Protect != PAGE_WRITECOPY)
            report.fail(std::string(e.name) + " lies in memory of protection " + hex(info.Protect) +
                        ", not writable data");
    }
    const IMAGE_NT_HEADERS32* nt = nt_headers(m);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (!dir.VirtualAddress) {
        report.fail("no export directory");
        return;
    }
    auto* base = reinterpret_cast<const std::uint8_t*>(m);
    auto* ed = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    std::vector<std::string> names;
    auto* name_rvas = reinterpret_cast<const DWORD*>(base + ed->AddressOfNames);
    for (DWORD i = 0; i < ed->NumberOfNames; ++i)
        names.push_back(reinterpret_cast<const char*>(base + name_rvas[i]));
    if (ed->Base != 1 || ed->NumberOfFunctions != 2 ||
        names != std::vector<std::string>{"ImportTable", "Linkage"}) {
        std::string listed;
        for (const std::string& n : names)
            listed += " " + n;
        report.fail("the export table holds " + std::to_string(ed->NumberOfFunctions) +
                    " entries from ordinal " + std::to_string(ed->Base) + ", named" + listed +
                    "; want ImportTable (1) and Linkage (2) alone");
    }
    if (GetProcAddress(m, MAKEINTRESOURCEA(3)))
        report.fail("ordinal 3 resolves: something else is exported");
}

// ---- Bitmaps ----------------------------------------------------------------------------------

BOOL CALLBACK collect_id(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
    auto& ids = *reinterpret_cast<std::vector<u32>*>(param);
    ids.push_back(IS_INTRESOURCE(name) ? static_cast<u32>(reinterpret_cast<std::uintptr_t>(name))
                                       : 0xFFFFFFFFu);
    return TRUE;
}

BOOL CALLBACK collect_language(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) {
    reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
    return TRUE;
}

// The resource drawn by the system: loaded as a DIB section and copied with BitBlt into a 32-bit
// top-down DIB section; 0x00RRGGBB per pixel, top row first, like host::Bitmap.
struct Drawn {
    int width = 0, height = 0, depth = 0;
    std::vector<std::uint32_t> pixels;
};

bool draw_bitmap(HMODULE m, u32 id, Drawn& out, std::string& error) {
    HBITMAP source = static_cast<HBITMAP>(
        LoadImageA(m, MAKEINTRESOURCEA(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!source) {
        error = "LoadImage failed (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    DIBSECTION ds{};
    if (GetObjectA(source, sizeof ds, &ds) != sizeof ds) {
        DeleteObject(source);
        error = "LoadImage did not give a DIB section";
        return false;
    }
    out.width = ds.dsBm.bmWidth;
    out.height = ds.dsBm.bmHeight;
    out.depth = ds.dsBmih.biBitCount;

    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = out.width;
    bi.bmiHeader.biHeight = -out.height; // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP target = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC from = CreateCompatibleDC(nullptr);
    HDC to = CreateCompatibleDC(nullptr);
    bool ok = target && bits && from && to;
    if (ok) {
        HGDIOBJ old_from = SelectObject(from, source);
        HGDIOBJ old_to = SelectObject(to, target);
        ok = BitBlt(to, 0, 0, out.width, out.height, from, 0, 0, SRCCOPY);
        GdiFlush();
        SelectObject(from, old_from);
        SelectObject(to, old_to);
    }
    if (ok) {
        const auto* p = static_cast<const std::uint32_t*>(bits);
        out.pixels.assign(p, p + static_cast<std::size_t>(out.width) * out.height);
        for (std::uint32_t& px : out.pixels)
            px &= 0x00FFFFFF;
    } else {
        error = "drawing into a DIB section failed (error " + std::to_string(GetLastError()) + ")";
    }
    if (from) DeleteDC(from);
    if (to) DeleteDC(to);
    if (target) DeleteObject(target);
    DeleteObject(source);
    return ok;
}

// Compares the drawn pixels with a decoder's; one failure naming the first difference.
void compare_pixels(Report& report, const Drawn& drawn, const host::Bitmap& want,
                    const std::string& against) {
    if (want.width != drawn.width || want.height != drawn.height) {
        report.fail("drawn " + std::to_string(drawn.width) + " x " + std::to_string(drawn.height) +
                    ", " + against + " gives " + std::to_string(want.width) + " x " +
                    std::to_string(want.height));
        return;
    }
    std::size_t differ = 0, first = 0;
    for (std::size_t i = 0; i < drawn.pixels.size(); ++i)
        if (drawn.pixels[i] != want.pixels[i] && differ++ == 0) first = i;
    if (!differ) return;
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "%u of %u pixels drawn differ from %s, the first at (%d, %d): 0x%06x, want "
                  "0x%06x",
                  static_cast<unsigned>(differ), static_cast<unsigned>(drawn.pixels.size()),
                  against.c_str(), static_cast<int>(first % drawn.width),
                  static_cast<int>(first / drawn.width), static_cast<unsigned>(drawn.pixels[first]),
                  static_cast<unsigned>(want.pixels[first]));
    report.fail(buf);
}

void check_bitmaps(HMODULE m, const tables::ModuleFile& file, const std::string& res_dir,
                   Report& report) {
    std::vector<u32> ids;
    EnumResourceNamesA(m, MAKEINTRESOURCEA(2) /* RT_BITMAP */, collect_id,
                       reinterpret_cast<LONG_PTR>(&ids));
    std::sort(ids.begin(), ids.end());
    std::vector<u32> want_ids;
    for (const tables::BitmapFormat& b : file.bitmaps)
        want_ids.push_back(b.id);
    std::sort(want_ids.begin(), want_ids.end());
    if (ids != want_ids) {
        std::string listed;
        for (u32 id : ids)
            listed += " " + bitmap_name(id);
        report.fail("bitmap resources:" + listed + "; want the " + std::to_string(want_ids.size()) +
                    " of the module's table");
    }
    for (const tables::BitmapFormat& b : file.bitmaps) {
        const Report::Scope scope(report, "bitmap " + bitmap_name(b.id));
        HRSRC found = FindResourceA(m, MAKEINTRESOURCEA(b.id), MAKEINTRESOURCEA(2));
        HGLOBAL loaded = found ? LoadResource(m, found) : nullptr;
        const void* data = loaded ? LockResource(loaded) : nullptr;
        if (!data) {
            report.fail("not found by FindResource");
            continue;
        }
        std::vector<WORD> languages;
        EnumResourceLanguagesA(m, MAKEINTRESOURCEA(2), MAKEINTRESOURCEA(b.id), collect_language,
                               reinterpret_cast<LONG_PTR>(&languages));
        if (languages != std::vector<WORD>{tables::kLanguageUsEnglish})
            report.fail("not in US English alone");
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        const std::span<const std::uint8_t> dib(bytes, SizeofResource(m, found));

        Drawn drawn;
        std::string error;
        if (!draw_bitmap(m, b.id, drawn, error)) {
            report.fail(error);
            continue;
        }
        if (drawn.width != b.width || drawn.height != b.height || drawn.depth != b.depth)
            report.fail("loaded as " + std::to_string(drawn.width) + " x " +
                        std::to_string(drawn.height) + " at " + std::to_string(drawn.depth) +
                        " bits; want " + std::to_string(b.width) + " x " +
                        std::to_string(b.height) + " at " + std::to_string(b.depth));
        try {
            compare_pixels(report, drawn, host::decode_dib(dib, "bitmap " + bitmap_name(b.id)),
                           "the bench's decoder of the same resource");
            compare_pixels(report, drawn, host::load_bmp_file(res_file(res_dir, b.id)),
                           "the committed artwork " + file_name(res_file(res_dir, b.id)));
        } catch (const std::exception& e) {
            report.fail(e.what());
        }
    }
}

// ---- The version resource ---------------------------------------------------------------------

std::wstring widen(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

std::string narrow(const wchar_t* s) {
    std::string out;
    for (; *s; ++s)
        out += *s < 0x80 ? static_cast<char>(*s) : '?';
    return out;
}

void check_version(const std::string& path, const tables::ModuleFile& file, Report& report) {
    const Report::Scope scope(report, "version resource");
    const std::wstring wpath = widen(path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(wpath.c_str(), &ignored);
    std::vector<std::uint8_t> block(size);
    if (!size || !GetFileVersionInfoW(wpath.c_str(), 0, size, block.data())) {
        report.fail("not found by GetFileVersionInfo (error " + std::to_string(GetLastError()) +
                    ")");
        return;
    }
    void* p = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(block.data(), L"\\", &p, &len) || len < sizeof(VS_FIXEDFILEINFO)) {
        report.fail("no fixed file information");
    } else {
        const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(p);
        const DWORD ms = static_cast<DWORD>(file.version[0]) << 16 | file.version[1];
        const DWORD ls = static_cast<DWORD>(file.version[2]) << 16 | file.version[3];
        auto text = [](DWORD hi, DWORD lo) {
            return std::to_string(hi >> 16) + "." + std::to_string(hi & 0xFFFF) + "." +
                   std::to_string(lo >> 16) + "." + std::to_string(lo & 0xFFFF);
        };
        if (fixed.dwSignature != 0xFEEF04BD) report.fail("fixed file information unsigned");
        if (fixed.dwFileVersionMS != ms || fixed.dwFileVersionLS != ls)
            report.fail("file version " + text(fixed.dwFileVersionMS, fixed.dwFileVersionLS) +
                        "; want " + text(ms, ls));
        if (fixed.dwProductVersionMS != ms || fixed.dwProductVersionLS != ls)
            report.fail("product version " +
                        text(fixed.dwProductVersionMS, fixed.dwProductVersionLS) + "; want " +
                        text(ms, ls));
    }
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &p, &len) || len != 4 ||
        static_cast<const WORD*>(p)[0] != tables::kLanguageUsEnglish ||
        static_cast<const WORD*>(p)[1] != tables::kCodePageUnicode)
        report.fail("the translation is not US English with the Unicode code page alone");

    const struct {
        const wchar_t* key;
        const char* want; // nullptr: absent
    } strings[] = {{L"FileDescription", file.description},
                   {L"FileVersion", file.version_string},
                   {L"ProductVersion", file.version_string}};
    for (const auto& s : strings) {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + s.key;
        const bool found = VerQueryValueW(block.data(), query.c_str(), &p, &len) && p && len > 0;
        const std::string key = narrow(s.key);
        if (!s.want) {
            if (found)
                report.fail(key + " is \"" + narrow(static_cast<const wchar_t*>(p)) +
                            "\"; the module has none");
        } else if (!found) {
            report.fail(key + " is missing; want \"" + s.want + "\"");
        } else if (narrow(static_cast<const wchar_t*>(p)) != s.want) {
            report.fail(key + " is \"" + narrow(static_cast<const wchar_t*>(p)) + "\"; want \"" +
                        s.want + "\"");
        }
    }
}

// ---- Loading and unloading --------------------------------------------------------------------

// Loads the module with LoadLibrary for each run. The first load's writable data is the
// module's fresh state: every later load must give exactly the same bytes. After every
// FreeLibrary no module may be loaded where it was.
class WindowsLoader : public driver::ModuleLoader {
  public:
    WindowsLoader(std::string path, Report& report) : path_(std::move(path)), report_(report) {}
    ~WindowsLoader() override {
        if (module_) unload();
    }

    driver::ModuleRecords load() override {
        module_ = LoadLibraryA(path_.c_str());
        if (!module_)
            throw std::runtime_error("LoadLibrary failed (error " + std::to_string(GetLastError()) +
                                     ")");
        ++loads_;
        const std::vector<std::uint8_t> data = writable_data(module_);
        if (loads_ == 1) {
            first_base_ = module_;
            fresh_ = data;
        } else if (module_ != first_base_) {
            report_.fail("load " + std::to_string(loads_) + " at " + address(module_) +
                         ", the first at " + address(first_base_) +
                         ": its fresh state cannot be compared");
        } else if (data != fresh_) {
            report_.fail("load " + std::to_string(loads_) +
                         " does not give fresh module state: its writable data differs from the "
                         "first load's");
        }
        return {reinterpret_cast<panel::ImportTableRecord*>(GetProcAddress(module_, "ImportTable")),
                reinterpret_cast<void*>(GetProcAddress(module_, "Linkage"))};
    }

    void unload() override {
        // The first run must have changed the module's data (the service table pointer at
        // least), or comparing later loads with the first would prove nothing.
        if (loads_ == 1 && writable_data(module_) == fresh_)
            report_.fail("the first run left the module's data as loaded");
        const void* base = module_;
        if (!FreeLibrary(module_))
            report_.fail("FreeLibrary failed (error " + std::to_string(GetLastError()) + ")");
        module_ = nullptr;
        HMODULE still = nullptr;
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCSTR>(base), &still))
            report_.fail("FreeLibrary left the module loaded at " + address(base));
    }

    int loads() const { return loads_; }

  private:
    static std::string address(const void* p) {
        return hex(static_cast<u32>(reinterpret_cast<std::uintptr_t>(p)));
    }

    std::string path_;
    Report& report_;
    HMODULE module_ = nullptr;
    HMODULE first_base_ = nullptr;
    std::vector<std::uint8_t> fresh_;
    int loads_ = 0;
};

// ---- The checks -------------------------------------------------------------------------------

const tables::ModuleFile* module_file(const std::string& name) {
    for (const tables::ModuleFile* f : tables::kModuleFiles)
        if (name == f->name) return f;
    return nullptr;
}

// The file-level checks: exports, bitmaps, version resource.
void check_file(const std::string& path, const tables::ModuleFile& file, const std::string& res_dir,
                Report& report) {
    HMODULE m = LoadLibraryA(path.c_str());
    if (!m) {
        report.fail("LoadLibrary failed (error " + std::to_string(GetLastError()) + ")");
        return;
    }
    check_exports(m, report);
    check_bitmaps(m, file, res_dir, report);
    FreeLibrary(m);
    check_version(path, file, report);
}

int print(const Report& report, const std::string& what) {
    for (const std::string& f : report.failures())
        std::printf("%s\n", f.c_str());
    std::printf("%s: %s\n", what.c_str(),
                report.failures().empty()
                    ? "passed"
                    : (std::to_string(report.failures().size()) + " failures").c_str());
    return report.failures().empty() ? 0 : 1;
}

int check_module(const std::string& path, const std::string& res_dir) {
    const std::string name = std::filesystem::path(path).stem().string();
    Report report;
    {
        const Report::Scope scope(report, file_name(path));
        const tables::ModuleFile* file = module_file(name);
        if (!file) {
            report.fail("not a module of this project");
            return print(report, path);
        }
        char buf[96];
        std::snprintf(buf, sizeof buf,
                      "the process started with x87 control word 0x%04x, not 0x%04x",
                      g_process_control_word, kWindowsControlWord);
        if (g_process_control_word != kWindowsControlWord) report.fail(buf);
        check_file(path, *file, res_dir, report);
        // Module code runs under the process's own control word, not the C runtime's.
        load_control_word(g_process_control_word);
        WindowsLoader loader(path, report);
        driver::run_module(name, loader, report);
        std::printf("%s: %d loads\n", file_name(path).c_str(), loader.loads());
    }
    return print(report, path);
}

// ---- Changed copies ---------------------------------------------------------------------------

// Where `needle` first stands in `haystack`, or npos.
std::size_t find(const std::vector<std::uint8_t>& haystack,
                 const std::vector<std::uint8_t>& needle) {
    auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    return it == haystack.end() ? std::string::npos
                                : static_cast<std::size_t>(it - haystack.begin());
}

// Runs the file checks on a copy and requires failures that all name `resource`.
bool fails_naming(const std::string& copy, const tables::ModuleFile& file,
                  const std::string& res_dir, const std::string& resource) {
    Report report;
    {
        const Report::Scope scope(report, file_name(copy));
        check_file(copy, file, res_dir, report);
    }
    for (const std::string& f : report.failures())
        std::printf("  %s\n", f.c_str());
    bool named = !report.failures().empty();
    for (const std::string& f : report.failures())
        named = named && f.find(resource) != std::string::npos;
    std::printf("%s: %s\n", copy.c_str(),
                report.failures().empty() ? "passed the checks: the change went unnoticed"
                : named                   ? ("failed, naming " + resource).c_str()
                                          : ("failed without naming " + resource).c_str());
    return named;
}

int check_changed_copies(const std::string& work_dir, const std::string& path,
                         const std::string& res_dir) {
    const std::string name = std::filesystem::path(path).stem().string();
    const tables::ModuleFile* file = module_file(name);
    if (!file || file->bitmaps.empty() || !file->version_string) {
        std::printf("%s: no module with bitmaps and version strings\n", path.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> original = read_file(path);
    bool ok = true;

    // One colour of the first bitmap's palette: the one its first stored pixel uses. The
    // resource is the committed .bmp without its 14-byte file header.
    const u32 id = file->bitmaps[0].id;
    const std::vector<std::uint8_t> bmp = read_file(res_file(res_dir, id));
    const std::vector<std::uint8_t> dib(bmp.begin() + 14, bmp.end());
    const std::size_t at = find(original, dib);
    const std::uint32_t header = dib[0] | dib[1] << 8;
    const std::uint16_t depth = static_cast<std::uint16_t>(dib[14] | dib[15] << 8);
    const std::uint32_t pixels = bmp[10] | bmp[11] << 8 | bmp[12] << 16 | bmp[13] << 24;
    if (at == std::string::npos || depth != 8) {
        std::printf("%s: bitmap %s is not stored as an 8-bit copy of %s\n", path.c_str(),
                    bitmap_name(id).c_str(), res_file(res_dir, id).c_str());
        ok = false;
    } else {
        std::vector<std::uint8_t> changed = original;
        const std::size_t index = dib[pixels - 14];
        changed[at + header + 4 * index] ^= 0x80; // its blue
        const std::string copy = work_dir + "/" + name + "-palette.gau";
        write_file(copy, changed);
        ok = fails_naming(copy, *file, res_dir, "bitmap " + bitmap_name(id)) && ok;
    }

    // The version string: its first stored copy, one digit changed.
    std::vector<std::uint8_t> utf16;
    for (const char* c = file->version_string; *c; ++c)
        utf16.insert(utf16.end(), {static_cast<std::uint8_t>(*c), 0});
    const std::size_t v = find(original, utf16);
    if (v == std::string::npos) {
        std::printf("%s: the version string \"%s\" is not stored in UTF-16\n", path.c_str(),
                    file->version_string);
        ok = false;
    } else {
        std::vector<std::uint8_t> changed = original;
        changed[v + utf16.size() - 2] = changed[v + utf16.size() - 2] == '9' ? '8' : '9';
        const std::string copy = work_dir + "/" + name + "-version.gau";
        write_file(copy, changed);
        ok = fails_naming(copy, *file, res_dir, "version resource") && ok;
    }
    std::printf("changed copies of %s: %s\n", path.c_str(), ok ? "passed" : "failed");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3) return check_module(argv[1], argv[2]);
        if (argc == 5 && std::string(argv[1]) == "--changed-copies")
            return check_changed_copies(argv[2], argv[3], argv[4]);
    } catch (const std::exception& e) {
        std::printf("loadgau: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: loadgau FILE.gau RES_DIR\n"
                         "       loadgau --changed-copies WORK_DIR FILE.gau RES_DIR\n");
    return 2;
}
