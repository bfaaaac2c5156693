/*
 * Loads a gauge module through the PE loader (.gau) or dlopen (.so) and finds its ImportTable and
 * Linkage records. It then walks the Linkage gauge list, checking each pointer against the
 * module's image before reading through it. A function-local set holds every Module from a
 * successful open until its destruction, and is_open answers from that set. Every access check
 * goes through allows: for a .gau it asks the PE image, and for a shared object it accepts any
 * non-null pointer. Bitmaps come from PE resources or res_dir files and are decoded once into a
 * mutable cache.
 */
#include "host/module.hpp"

#include "host/file_check.hpp"

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#ifndef GAUGE_SOURCE_DIR
// Root of a shared object's default bitmap folder when the build defines no source directory.
#define GAUGE_SOURCE_DIR "."
#endif

namespace host {

namespace {

// The gauge list is closed by a zero word; a list this long means the record is not one.
constexpr std::size_t kMaxGauges = 256;

// Each byte passes through unsigned char, so bytes above 127 reach tolower with a valid value.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "res/1000.bmp" -> 0x1000; nullopt for any other file name.
std::optional<std::uint32_t> bitmap_id_of(const std::filesystem::path& file) {
    // Only an exact lowercase ".bmp" and a stem of four lowercase hex digits count, matching what
    // hex4 writes: "1a2b.bmp" gives 0x1a2b, while "1A2B.bmp" and "12345.bmp" give nullopt.
    if (file.extension() != ".bmp") return std::nullopt;
    std::string stem = file.stem().string();
    if (stem.size() != 4) return std::nullopt;
    for (char c : stem)
        if (!std::isxdigit(static_cast<unsigned char>(c)) ||
            std::isupper(static_cast<unsigned char>(c)))
            return std::nullopt;
    // stoul cannot throw here, because the stem was just checked to be four hex digits.
    return static_cast<std::uint32_t>(std::stoul(stem, nullptr, 16));
}

// Pads to four lowercase digits, so 0xa gives "000a"; an id above 0xffff gives more digits.
std::string hex4(std::uint32_t id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x", id);
    return buf;
}

// The modules open right now, so that a panel system can tell whether a module's memory is still
// there before it writes into it.
std::set<const Module*>& open_modules() {
    static std::set<const Module*> modules;
    return modules;
}

} // namespace

// Only compares the pointer and never dereferences it, so the address of a destroyed module may be
// passed.
bool Module::is_open(const Module* m) {
    return open_modules().count(m) != 0;
}

std::unique_ptr<Module> Module::open(const std::filesystem::path& file,
                                     std::filesystem::path res_dir) {
    // The constructor is private, so make_unique cannot be used here.
    std::unique_ptr<Module> m(new Module());
    m->path_ = file;
    m->name_ = file.stem().string();
    const std::string where = file.string();
    auto ext = lower(file.extension().string());
    // Only a regular file: a FIFO or a device would block the open or never end. A .gau is
    // judged on the handle its reader reads it from; a host copy can only be handed to the
    // dynamic loader by name, so it is judged on a handle of its own just before.
    if (ext != ".gau") {
        CheckedFile checked;
        if (const std::string fault = checked.open(file); !fault.empty())
            throw ModuleError(where + ": " + fault);
    }
    if (ext == ".gau") {
        m->kind_ = Kind::Gau;
        try {
            // Rethrown as ModuleError, so callers need to catch only one type.
            m->pe_ = PeImage::load(file);
        } catch (const PeError& e) {
            throw ModuleError(e.what());
        }
        // Found by export ordinal, not by name: 1 is ImportTable and 2 is Linkage.
        m->import_table_ = static_cast<panel::ImportTableRecord*>(m->pe_->export_by_ordinal(1));
        m->linkage_ = m->pe_->export_by_ordinal(2);
        if (!m->import_table_)
            throw ModuleError(where + ": no export with ordinal 1 (ImportTable)");
        if (!m->linkage_) throw ModuleError(where + ": no export with ordinal 2 (Linkage)");
    } else if (ext == ".so") {
        m->kind_ = Kind::SharedObject;
        // dlopen searches the library path for a name without a slash; an absolute path makes it
        // open this file.
        std::filesystem::path abs = std::filesystem::absolute(file);
        m->dl_ = dlopen(abs.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m->dl_) {
            const char* err = dlerror();
            throw ModuleError(where + ": cannot open shared object: " + (err ? err : "?"));
        }
        m->import_table_ = static_cast<panel::ImportTableRecord*>(dlsym(m->dl_, "ImportTable"));
        m->linkage_ = dlsym(m->dl_, "Linkage");
        if (!m->import_table_) throw ModuleError(where + ": no symbol ImportTable");
        if (!m->linkage_) throw ModuleError(where + ": no symbol Linkage");
        m->res_dir_ = res_dir.empty()
                          ? std::filesystem::path(GAUGE_SOURCE_DIR) / lower(m->name_) / "res"
                          : res_dir;
    } else {
        throw ModuleError(where + ": not a module (expected .gau or .so)");
    }
    // If this throws, the unique_ptr destroys the module before it is registered; the destructor
    // then erases nothing and unloads it.
    m->read_records();
    open_modules().insert(m.get());
    return m;
}

// Removed from the open set first, so is_open is false while the memory is being released; cached
// bitmaps are dropped before the image is unmapped.
Module::~Module() {
    open_modules().erase(this);
    bitmaps_.clear();
    pe_.reset();
    if (dl_) dlclose(dl_);
}

void Module::read_records() {
    const std::string where = path_.string();
    auto readable = [&](const void* p, std::size_t size, const std::string& what) {
        std::string fault = access_fault(p, size, Access::Read);
        if (!fault.empty()) throw ModuleError(where + ": " + what + " " + fault);
    };
    readable(import_table_, sizeof(panel::ImportTableRecord), "ImportTable");
    // The fixed part of Linkage is 24 bytes, and the gauge list begins right after it.
    readable(linkage_, 24, "Linkage");
    auto* list = reinterpret_cast<panel::GaugeHeader**>(static_cast<std::uint8_t*>(linkage_) + 24);
    for (std::size_t i = 0;; ++i) {
        // Checked before slot i is read, so at most kMaxGauges slots are ever touched.
        if (i == kMaxGauges) throw ModuleError(where + ": gauge list has no end");
        // Each slot is checked before it is loaded, so a list running off the image ends in a
        // ModuleError, not a crash.
        if (const AccessFault kind = access_check(list + i, 4, Access::Read);
            kind != AccessFault::None)
            throw ModuleError(where + ": gauge list " +
                              (kind == AccessFault::Outside
                                   ? "runs out of the module"
                                   : access_fault(list + i, 4, Access::Read)));
        panel::GaugeHeader* h = list[i];
        if (!h) break;
        readable(h, sizeof(panel::GaugeHeader), "gauge header " + std::to_string(i));
        if (h->version != panel::kVersion610 && h->version != panel::kVersion700)
            throw ModuleError(where + ": gauge header " + std::to_string(i) + " has version " +
                              std::to_string(h->version) + " (expected 610 or 700)");
        // A version 700 header is larger than the common header checked above, so its full extent
        // is checked as well.
        if (h->version == panel::kVersion700 && !contains(h, sizeof(panel::GaugeHeader700)))
            throw ModuleError(where + ": gauge header " + std::to_string(i) +
                              " lies outside the module");
        gauges_.push_back(h);
    }
}

LinkageView Module::linkage() const {
    auto* words = static_cast<const std::uint32_t*>(linkage_);
    LinkageView v;
    v.module_id = words[0];
    v.initialise = reinterpret_cast<panel::ModuleRoutine>(words[1]);
    v.shutdown = reinterpret_cast<panel::ModuleRoutine>(words[2]);
    return v;
}

panel::GaugeHeader* Module::gauge(std::string_view name) const {
    for (panel::GaugeHeader* h : gauges_) {
        // Each byte of the name is checked before it is read.
        if (!h->name || !contains(h->name, 1)) continue;
        // The name must end inside the module.
        std::size_t n = 0;
        while (contains(h->name + n, 1) && h->name[n] && n < 256)
            ++n;
        // A match needs a terminator within 256 bytes that lies inside the module; a 300-byte name
        // never matches.
        if (n < 256 && contains(h->name + n, 1) && std::string_view(h->name, n) == name) return h;
    }
    return nullptr;
}

namespace {

int protection_for(Module::Access access) {
    switch (access) {
    case Module::Access::Read:
        return PROT_READ;
    case Module::Access::Write:
        return PROT_WRITE;
    case Module::Access::Execute:
        return PROT_EXEC;
    }
    // Reached only by an Access value outside the three enumerators.
    return PROT_READ | PROT_WRITE | PROT_EXEC;
}

} // namespace

bool Module::allows(const void* p, std::size_t size, Access access) const {
    // A shared object's extent is not tracked, so only null is refused.
    if (!pe_) return p != nullptr;
    return pe_->allows(p, size, protection_for(access));
}

Module::AccessFault Module::access_check(const void* p, std::size_t size, Access access) const {
    if (allows(p, size, access)) return AccessFault::None;
    // A range the image refuses even when no protection is asked for counts as outside; otherwise
    // it lies in the image without the asked access.
    if (!pe_ || !pe_->allows(p, size, PROT_NONE)) return AccessFault::Outside;
    return AccessFault::Refused;
}

std::string Module::access_fault(const void* p, std::size_t size, Access access) const {
    const AccessFault kind = access_check(p, size, access);
    if (kind == AccessFault::None) return {};
    if (kind == AccessFault::Outside) return "lies outside the module";
    // Inside the image: name the first byte whose page refuses the access.
    const auto* b = static_cast<const std::uint8_t*>(p);
    std::size_t at = 0;
    // Stops at the first refused byte, or at the last byte. With size 8 and bytes 0 to 5 allowed,
    // at ends at 6.
    while (at + 1 < size && pe_->allows(b + at, 1, protection_for(access)))
        ++at;
    const std::string region = pe_->region_at(b + at);
    const char* verb = access == Access::Read    ? "read"
                       : access == Access::Write ? "written"
                                                 : "executed";
    if (region.empty())
        return std::string("lies in memory no section covers, which may not be ") + verb;
    if (region == "headers") return std::string("lies in the headers, which may not be ") + verb;
    return "lies in section " + region + ", which may not be " + verb;
}

// Looks in the same place bitmap() loads from, so a true answer means bitmap() will find the id.
bool Module::has_bitmap(std::uint32_t id) const {
    if (pe_) return pe_->file().bitmap(id) != nullptr;
    std::error_code ec;
    return std::filesystem::is_regular_file(res_dir_ / (hex4(id) + ".bmp"), ec);
}

std::vector<std::uint32_t> Module::bitmap_ids() const {
    std::vector<std::uint32_t> ids;
    if (pe_) {
        for (const auto& b : pe_->file().bitmaps)
            ids.push_back(b.id);
    } else {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(res_dir_, ec))
            if (auto id = bitmap_id_of(e.path().filename())) ids.push_back(*id);
    }
    // Sorted and deduplicated, so the list is ascending with each id once, whichever source it
    // came from.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

const Bitmap& Module::bitmap(std::uint32_t id) const {
    auto it = bitmaps_.find(id);
    // std::map never moves its elements and nothing is erased before destruction, so returned
    // references stay valid while the module lives.
    if (it != bitmaps_.end()) return it->second;
    const std::string what = path_.string() + ": bitmap 0x" + hex4(id);
    try {
        if (pe_) {
            const PeBitmapResource* r = pe_->file().bitmap(id);
            if (!r) throw ModuleError(what + " not found");
            return bitmaps_.emplace(id, decode_dib(r->dib, what)).first->second;
        }
        auto file = res_dir_ / (hex4(id) + ".bmp");
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec))
            throw ModuleError(what + " not found (no " + file.string() + ")");
        return bitmaps_.emplace(id, load_bmp_file(file)).first->second;
    } catch (const BitmapError& e) {
        // Only BitmapError is rewrapped; a ModuleError thrown above passes through unchanged.
        throw ModuleError(e.what());
    }
}

const PeVersionInfo* Module::version() const {
    if (!pe_ || !pe_->file().version) return nullptr;
    // Points into the PE file's optional, which lives as long as pe_.
    return &*pe_->file().version;
}

const PeFile* Module::pe_file() const {
    return pe_ ? &pe_->file() : nullptr;
}

} // namespace host
