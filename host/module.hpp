// A gauge module loaded into this process, whichever way it was built.
//
// Two ways, one interface:
//   - FILE.gau: the real 32-bit Windows DLL, mapped and relocated by the project's own PE loader
//     (host/pe_image.hpp). Its bitmaps and version resource come from the file's resources.
//   - FILE.so: the host copy of a module (build/host/modules/<Module>.so), opened with dlopen
//     (RTLD_NOW | RTLD_LOCAL). Its bitmaps are read from the module's source folder,
//     <res_dir>/XXXX.bmp, XXXX being the bitmap id as 4 lowercase hex digits.
//
// Destroying the Module unloads it (entry routine with "process detach" and unmap, or dlclose);
// opening the file again gives fresh module state: the import table pointer is 0 again and every
// module-wide variable has its initial value. Keep at most one Module per file open at a time:
// the dynamic loader hands out the same copy of a shared object to a second dlopen.
//
// Every fault (file missing, not a module, exports missing, a pointer in the module's records
// that leaves the module) is a ModuleError whose message is one line, "FILE: fault".
#pragma once

#include "host/bitmap.hpp"
#include "host/module_error.hpp"
#include "host/pe_image.hpp"
#include "panel/panel.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The module record (exported as Linkage) as the panel system reads it: the fixed part, then the
// gauge list, which the module closes with a zero word.
struct LinkageView {
    std::uint32_t module_id = 0;
    panel::ModuleRoutine initialise = nullptr;
    panel::ModuleRoutine shutdown = nullptr;
};

class Module {
  public:
    enum class Kind { Gau, SharedObject };

    // Opens FILE by its extension: ".gau" through the PE loader, ".so" through dlopen. For a
    // shared object, `res_dir` is the folder of its bitmaps; when empty it is
    // <source tree>/<lowercase module name>/res (Dunmere.so -> dunmere/res). Throws ModuleError.
    static std::unique_ptr<Module> open(const std::filesystem::path& file,
                                        std::filesystem::path res_dir = {});

    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    Kind kind() const { return kind_; }
    const std::filesystem::path& path() const { return path_; }
    // The module's name: the file name without extension ("Dunmere").
    const std::string& name() const { return name_; }

    // The exported records. The panel system writes its service table address into
    // import_table()->entry.table when it attaches the module.
    panel::ImportTableRecord* import_table() const { return import_table_; }
    void* linkage_address() const { return linkage_; }
    LinkageView linkage() const;
    std::uint32_t module_id() const { return linkage().module_id; }

    // The gauge list, in module order (without its closing zero word).
    const std::vector<panel::GaugeHeader*>& gauges() const { return gauges_; }
    // The gauge header with this name (exact, case-sensitive), or nullptr.
    panel::GaugeHeader* gauge(std::string_view name) const;

    // Bitmap resources. bitmap() decodes on first use and keeps the result; it throws
    // ModuleError when the module has no bitmap with that id or it cannot be decoded.
    bool has_bitmap(std::uint32_t id) const;
    std::vector<std::uint32_t> bitmap_ids() const; // ascending
    const Bitmap& bitmap(std::uint32_t id) const;

    // The version resource (.gau only; nullptr for a shared object or when absent).
    const PeVersionInfo* version() const;
    // The PE file as read (exports, imports, sections...), nullptr for a shared object.
    const PeFile* pe_file() const;
    // Where the .gau's image lies, for the report of a fault in its code; nullptr for a shared
    // object, which the dynamic loader names.
    const ModulePlace* place() const { return pe_ ? &pe_->place() : nullptr; }
    // What the host means to do with memory a module's pointer names.
    enum class Access { Read, Write, Execute };
    // Whether [p, p + size) lies inside the module's mapped image and every page of it was
    // mapped, as the section table says, for that access (always true for a non-null pointer
    // into a shared object, whose extent is not tracked). The host asks before it reads, writes
    // or calls through a module's pointer, so that a corrupt module is reported, not obeyed.
    bool allows(const void* p, std::size_t size, Access access) const;
    // Why such an access is refused, if it is.
    enum class AccessFault {
        None,    // allowed
        Outside, // not all of it lies in the module's image
        Refused, // in the image, on pages its section table maps without that access
    };
    AccessFault access_check(const void* p, std::size_t size, Access access) const;
    // The same answered as a phrase for a message: "" when allowed, else "lies outside the
    // module" or "lies in section .rsrc, which may not be executed".
    std::string access_fault(const void* p, std::size_t size, Access access) const;
    // Readable: allows(p, size, Access::Read). Used to walk a module's records without trusting
    // it.
    bool contains(const void* p, std::size_t size) const { return allows(p, size, Access::Read); }

    // Whether `m` is a module that is open now (not yet destroyed).
    static bool is_open(const Module* m);

  private:
    Module() = default;
    void read_records();

    Kind kind_ = Kind::Gau;
    std::filesystem::path path_;
    std::string name_;
    std::unique_ptr<PeImage> pe_;
    void* dl_ = nullptr;
    std::filesystem::path res_dir_;
    panel::ImportTableRecord* import_table_ = nullptr;
    void* linkage_ = nullptr;
    std::vector<panel::GaugeHeader*> gauges_;
    mutable std::map<std::uint32_t, Bitmap> bitmaps_;
};

} // namespace host
