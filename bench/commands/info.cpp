// gaugebench info FILE: a module as a panel designer wants to see it: the file, its exports and
// version resource, every gauge with its header, element tree and mouse rectangles, and the
// bitmaps. The module is loaded and each gauge installed and killed once (a version-610 gauge
// hands over its mouse rectangles only while installed). Nothing is printed unless the whole
// module reads cleanly; otherwise one line "FILE: fault".
#include "bench/commands/command.hpp"
#include "host/module.hpp"
#include "host/panel_system.hpp"
#include "host/shown_text.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace info_command {

using host::Module;
using host::ModuleError;

// The attribute has the compiler check each call's arguments against the printf-style format.
// vsnprintf writes into a 512-byte buffer, so longer output is cut at 511 characters rather than
// overflowing.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// An element kind outside the four known ones is labelled "unknown" rather than treated as an
// error, so an odd record still prints.
const char* kind_name(std::uint32_t kind) {
    switch (kind) {
    case panel::kStaticImage:
        return "static image";
    case panel::kNeedle:
        return "needle";
    case panel::kSlider:
        return "slider";
    case panel::kIcon:
        return "icon";
    default:
        return "unknown";
    }
}

// A bitmap id the module lacks is reported inline instead of throwing. For example, id 0x12 prints
// as "0x0012 (40 x 20)" when present and "0x0012 (missing)" when not.
std::string bitmap_text(const Module& m, std::uint32_t id) {
    if (!m.has_bitmap(id)) return fmt("0x%04x (missing)", id);
    const host::Bitmap& b = m.bitmap(id);
    return fmt("0x%04x (%d x %d)", id, b.width, b.height);
}

// Failure lists are numbered per gauge, so that a list shared by several elements shows as one.
std::string failure_text(const Module& m, const panel::FailurePair* list,
                         std::vector<const panel::FailurePair*>& seen) {
    // The number is the list's position in `seen` plus one. For example, lists A, B, A on three
    // elements print as #1, #2, #1, and the pairs are listed again each time.
    if (!list) return "none";
    auto it = std::find(seen.begin(), seen.end(), list);
    if (it == seen.end()) it = seen.insert(seen.end(), list);
    std::string s = fmt("#%d", static_cast<int>(it - seen.begin()) + 1);
    // Each pair must lie inside the module before it is read, so a list with no all-zero
    // terminator stops at the module's edge instead of running past it.
    for (int i = 0; m.contains(list + i, sizeof *list); ++i) {
        if (list[i].key == 0 && list[i].action == 0) break;
        s += fmt(" {key %u, action %u}", list[i].key, list[i].action);
    }
    return s;
}

// A token of 42 prints as "token 42 (0x2a)". Zero means the variable has no token.
std::string variable_text(const panel::ModuleVariable& v) {
    return v.token ? fmt("token %u (0x%x)", v.token, v.token) : std::string("token none");
}

// A module that is not a PE file has no exports or version resource to show, so only the one file
// line is written for it.
void print_file(std::string& out, const Module& m) {
    const host::PeFile* pe = m.pe_file();
    if (!pe) {
        out += "  file: host shared object; bitmaps from its res/ folder\n";
        return;
    }
    out += fmt("  file: PE32 DLL, machine 0x%03x, image base 0x%08x, %zu sections, %u base "
               "relocations, %s\n",
               pe->machine, pe->image_base, pe->sections.size(), pe->relocation_count,
               pe->imports.empty() ? "no imports" : "imports");
    out += "  exports:\n";
    for (const auto& e : pe->exports)
        out += fmt("    ordinal %u  %-12s rva 0x%05x\n", e.ordinal,
                   e.name.empty() ? "(no name)" : host::shown_line(e.name).c_str(), e.rva);
    if (const host::PeVersionInfo* v = m.version()) {
        out +=
            fmt("  version: file %u.%u.%u.%u, product %u.%u.%u.%u\n", v->file_version[0],
                v->file_version[1], v->file_version[2], v->file_version[3], v->product_version[0],
                v->product_version[1], v->product_version[2], v->product_version[3]);
        // What the module says of itself is shown escaped: a control byte in it reaches no
        // terminal.
        if (!v->string_table.empty())
            out += fmt("    string table %s\n", host::shown_line(v->string_table).c_str());
        for (const auto& [key, value] : v->strings)
            out += fmt("    %-18s \"%s\"\n", host::shown_line(key).c_str(),
                       host::shown_line(value).c_str());
        for (const auto& [lang, cp] : v->translations)
            out += fmt("    translation        language 0x%04x, code page %u\n", lang, cp);
    } else {
        out += "  version: none\n";
    }
}

// Indentation grows with nesting: depth 0 starts at 6 spaces and depth 2 at 10. The detail lines
// under an element sit two spaces further in.
void print_element(std::string& out, const Module& m, const host::ElementState& s,
                   std::vector<const panel::FailurePair*>& lists) {
    const panel::ElementHeader* e = s.record;
    std::string pad(6 + 2 * s.depth, ' ');
    out += fmt("%s%s  bitmap %s  at (%d, %d)", pad.c_str(), kind_name(e->kind),
               bitmap_text(m, e->bitmap_id).c_str(), e->x, e->y);
    // A needle always shows its image offset, even (0, 0). Other kinds show it only when it is
    // nonzero.
    if (e->image_offset_x || e->image_offset_y || e->kind == panel::kNeedle)
        out += fmt("  image offset (%d, %d)", e->image_offset_x, e->image_offset_y);
    out += fmt("  image flags 0x%x\n", e->image_flags);
    pad += "  ";
    if (s.variable)
        out += fmt("%s%s, %s\n", pad.c_str(), variable_text(*s.variable).c_str(),
                   s.callback ? "update callback" : "no update callback");
    if (e->failure_list) out += pad + "failures " + failure_text(m, e->failure_list, lists) + "\n";
    switch (e->kind) {
    case panel::kNeedle: {
        // The header is read as the layout its kind names. Only the three kinds handled here are
        // cast.
        auto* n = reinterpret_cast<const panel::Needle610*>(e);
        out += fmt("%sneedle pair (%d, %d), motion limit %d\n", pad.c_str(), n->pair[0], n->pair[1],
                   n->motion_limit);
        // A null table or a zero count is not an error: the value is then taken directly as
        // degrees.
        if (!n->table || n->table_count == 0) {
            out += pad + "no nonlinearity table: the value is the angle in degrees\n";
        } else if (n->table_count > 4096 ||
                   !m.contains(n->table, n->table_count * sizeof(panel::NonlinearityEntry))) {
            // The count is capped at 4096 and the whole table must lie inside the module.
            // Otherwise the throw ends run_info before anything is printed.
            throw ModuleError(m.path().string() + ": needle's nonlinearity table lies outside "
                                                  "the module");
        } else {
            out += fmt("%snonlinearity table, %u entries:", pad.c_str(), n->table_count);
            for (std::uint32_t i = 0; i < n->table_count; ++i)
                out += fmt(" %g@(%d, %d)", n->table[i].value, n->table[i].x, n->table[i].y);
            out += "\n";
        }
        break;
    }
    case panel::kIcon: {
        auto* n = reinterpret_cast<const panel::Icon700*>(e);
        out += fmt("%s%d images:", pad.c_str(), n->image_count);
        // Icon images use consecutive bitmap ids starting at the element's own, so bitmap 0x0100
        // with 3 images lists 0x0100, 0x0101 and 0x0102. At most 64 ids are listed whatever the
        // count says.
        for (int i = 0; i < n->image_count && i < 64; ++i)
            out += " " + bitmap_text(m, e->bitmap_id + i);
        out += "\n";
        break;
    }
    case panel::kSlider: {
        auto* n = reinterpret_cast<const panel::Slider700*>(e);
        out += fmt("%svertical scale %g pixels per unit\n", pad.c_str(), n->vertical_scale);
        break;
    }
    default:
        break;
    }
}

void print_mouse(std::string& out, const host::Gauge& g) {
    const auto& boxes = g.mouse_boxes();
    if (!g.mouse_list()) {
        out += "    mouse rectangles: none\n";
        return;
    }
    // Only a version-700 header names its rectangles. Any other version got them from the install
    // routine, so this must run while the gauge is installed.
    out += fmt("    mouse rectangles (%s):\n", g.version() == panel::kVersion700
                                                   ? "named by the header"
                                                   : "handed over by the install routine");
    for (const auto& b : boxes) {
        const panel::MouseRect* r = b.rect;
        std::string pad(6 + 2 * b.depth, ' ');
        if (b.type == panel::kMouseParent) {
            out += fmt("%sparent (%d, %d, %d, %d)", pad.c_str(), r->x, r->y, r->width, r->height);
            out += r->help_id ? fmt("  help 0x%04x", r->help_id) : std::string("  no help");
            out += "\n";
        } else {
            // The child's rectangle is printed as its record gives it, then the box's own x, y,
            // width and height, which the output labels as gauge coordinates.
            out += fmt("%schild (%d, %d, %d, %d) = gauge (%d, %d, %d, %d)  cursor %d  flags "
                       "0x%08x  %s\n",
                       pad.c_str(), r->x, r->y, r->width, r->height, b.x, b.y, b.width, b.height,
                       r->cursor, r->mouse_flags,
                       r->function ? "mouse function" : "no mouse function");
        }
    }
}

// All output is gathered in `out` and written in one call at the end. An exception anywhere, for
// example a bad nonlinearity table, therefore leaves stdout empty.
int run_info(const std::string& file) {
    auto m = Module::open(file);
    std::string out = file + "\n";
    print_file(out, *m);

    host::LinkageView link = m->linkage();
    out += fmt("  module: id 0x%x, %zu gauge%s\n", link.module_id, m->gauges().size(),
               m->gauges().size() == 1 ? "" : "s");

    host::PanelSystem ps;
    ps.attach(*m);
    for (panel::GaugeHeader* h : m->gauges()) {
        std::string name;
        // The name is copied one byte at a time, each byte checked to be inside the module.
        // Copying stops at a NUL or after 256 characters, and a null name gives "".
        for (std::size_t n = 0; h->name && m->contains(h->name + n, 1) && h->name[n] && n < 256;
             ++n)
            name += h->name[n];
        // Install, print, then kill: the element states and mouse boxes printed in between are the
        // installed gauge's.
        host::Gauge& g = ps.install(*m, name);
        out +=
            fmt("  gauge \"%s\": version %u, default size %u, %d x %d pixels\n",
                host::shown_line(name).c_str(), h->version, h->default_size, g.width(), g.height());
        out += "    elements:\n";
        // A fresh list per gauge restarts failure-list numbering at #1 for each gauge.
        std::vector<const panel::FailurePair*> lists;
        for (const auto& s : g.elements())
            print_element(out, *m, s, lists);
        print_mouse(out, g);
        ps.kill(g);
    }
    // Detach comes only after every gauge has been killed.
    ps.detach(*m);

    out += "  bitmaps:\n";
    for (std::uint32_t id : m->bitmap_ids()) {
        const host::Bitmap& b = m->bitmap(id);
        out += fmt("    0x%04x  %d x %d  %d-bit", id, b.width, b.height, b.bits_per_pixel);
        // The colour count is printed only for a bitmap with a palette.
        if (b.palette_size) out += fmt(", %d colours", b.palette_size);
        out += "\n";
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

// The file name lives in a shared_ptr so that the returned closure still reads what CLI11 parsed
// into it after declare has returned.
std::function<int()> declare(CLI::App& cmd) {
    auto file = std::make_shared<std::string>();
    cmd.add_option("FILE.gau", *file, "the module to inspect")->required()->type_name("");
    return [file] { return run_info(*file); };
}

// The command registers itself during static initialisation, before main runs.
const bench::RegisterCommand reg{
    {"info", "print a module's exports, version, gauges and bitmaps", declare}};

} // namespace info_command
