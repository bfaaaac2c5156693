#include "tests/win/panel_driver.hpp"

#include "host/call_thunk.hpp"
#include "host/element_kinds.hpp"
#include "panel/services.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace driver {

// ---- Reports ----------------------------------------------------------------------------------

void Report::fail(const std::string& what) {
    // Each open Scope adds its text followed by ": ". With scopes "Calvet.gau" and "gauge Flaps",
    // fail("x") records "Calvet.gau: gauge Flaps: x".
    std::string line;
    for (const std::string& c : context_)
        line += c + ": ";
    failures_.push_back(line + what);
}

// Lowercase and unpadded: 255 gives "0xff" and 0 gives "0x0".
std::string hex(u32 v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(v));
    return buf;
}

// Seventeen significant digits are enough to tell any two doubles apart, so 0.1 prints as
// 0.10000000000000001.
std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Two events {1,2} and {3,4} give "{1, 2}, {3, 4}".
std::string describe(const Events& events) {
    if (events.empty()) return "no key event";
    std::string s;
    for (const KeyEvent& e : events)
        s += (s.empty() ? "" : ", ") +
             ("{" + std::to_string(e.id) + ", " + std::to_string(e.value) + "}");
    return s;
}

namespace {

// Keeps only the low 32 bits of the pointer, because the module's records and service arguments
// carry addresses as 32-bit words.
u32 addr(const void* p) {
    return static_cast<u32>(reinterpret_cast<std::uintptr_t>(p));
}

// ---- The service table ------------------------------------------------------------------------

Panel* g_active = nullptr;

// Every service entry starts here. A call made while no panel is attached prints the service's
// name and ends the process, because a service has no panel whose report it could write to.
Panel& active(const char* service) {
    if (!g_active) {
        std::fprintf(stderr, "a module called %s while no panel was attached\n", service);
        std::fflush(stderr);
        std::abort();
    }
    return *g_active;
}

// 64 words cover the byte offsets 0 to 252.
constexpr std::size_t kTableWords = 64;

// A slot that holds no service: the routine cannot return, since it does not know how many
// argument bytes to remove.
template <std::size_t Index> void PANEL_CALL unknown_service() {
    // The slot index times four is the byte offset the module used, so slot 5 reports offset 20.
    std::fprintf(stderr,
                 "a module called the panel service table at offset %u, which holds no service\n",
                 static_cast<unsigned>(Index * 4));
    std::fflush(stderr);
    std::abort();
}

// The pack expansion makes one distinct instantiation for each slot, so every empty slot reports
// its own offset.
template <std::size_t... I> std::array<u32, kTableWords> unknown_slots(std::index_sequence<I...>) {
    return {addr(reinterpret_cast<const void*>(&unknown_service<I>))...};
}

// Every slot starts as an aborting stub. Services::fill then writes over the slots of the known
// services each time a Panel is built.
std::array<u32, kTableWords> g_table = unknown_slots(std::make_index_sequence<kTableWords>());

// The simulator's conversion of a token value into an integer token: toward zero, the low 32
// bits; NaN and values outside the signed 64-bit range give 0.
u32 integer_value(double v) {
    // NaN fails both comparisons and falls to 0, and so does 2^63 or anything larger in size.
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
    // The value goes toward zero through int64 and then keeps the low 32 bits. So 3.9 gives 3,
    // -1.5 gives 0xffffffff, and 2^32 + 5 gives 5.
    return static_cast<u32>(static_cast<std::int64_t>(v));
}

constexpr u32 kIntegerTokens[] = {307}; // the fuel selector

// A linear scan of kIntegerTokens. Every other token is stored as a double.
bool is_integer_token(u32 token) {
    for (u32 t : kIntegerTokens)
        if (t == token) return true;
    return false;
}

} // namespace

// A nested struct and a friend of Panel, so its static entries can reach the panel's private
// state. Each entry logs its call first and checks it afterwards.
struct Panel::Services {
    // Logs every service call, including calls made from mouse functions and callbacks. lifecycle
    // filters the log afterwards.
    static void log(Panel& p, u32 offset, std::vector<u32> args) {
        p.calls_.push_back({offset, std::move(args)});
    }

    static u32 PANEL_CALL query(panel::ElementHeader* r) {
        return tree_step(panel::kQueryElementTree, "QueryElementTree", r);
    }
    static u32 PANEL_CALL initialise(panel::ElementHeader* r) {
        return tree_step(panel::kInitialiseElementTree, "InitialiseElementTree", r);
    }
    static u32 PANEL_CALL draw(panel::ElementHeader* r) {
        return tree_step(panel::kDrawElementTree, "DrawElementTree", r);
    }
    static u32 PANEL_CALL generate(panel::ElementHeader* r, u32 arg) {
        Panel& p = active("GenerateElementTree");
        log(p, panel::kGenerateElementTree, {addr(r), arg});
        if (!p.gauge_for_root(r)) p.report_.fail("GenerateElementTree on a tree not installed");
        return service_result(panel::kGenerateElementTree);
    }
    // Not PANEL_CALL, since only the entries above call it. Query, initialise and draw differ only
    // in offset and name.
    static u32 tree_step(u32 offset, const char* name, panel::ElementHeader* r) {
        Panel& p = active(name);
        log(p, offset, {addr(r)});
        if (!p.gauge_for_root(r)) p.report_.fail(std::string(name) + " on a tree not installed");
        return service_result(offset);
    }

    static u32 PANEL_CALL install(panel::ElementHeader* r, u32 arg) {
        Panel& p = active("InstallElementTree");
        log(p, panel::kInstallElementTree, {addr(r), arg});
        Gauge* g = p.current_;
        // Only the root of the gauge whose install routine is running may be installed.
        if (!g || g->root != r) {
            p.report_.fail("InstallElementTree with root " + hex(addr(r)) +
                           ", not the root of the gauge being installed");
            return service_result(panel::kInstallElementTree);
        }
        struct Walk {
            Panel& p;
            Gauge& g;
            void visit(panel::ElementHeader* e, int depth) {
                // Caps the walk at 64 elements and a depth of 8, so a next list that leads back
                // into the tree ends with one failure. Each cut stops only its own branch.
                if (g.elements.size() >= 64 || depth > 8) {
                    p.report_.fail("element tree has no end");
                    return;
                }
                // An element of unknown kind is reported, and neither it nor its children get an
                // Element.
                const std::optional<host::ElementBinding> b = host::element_binding(*e);
                if (!b) {
                    p.report_.fail("element " + std::to_string(g.elements.size()) +
                                   " has unknown kind " + std::to_string(e->kind));
                    return;
                }
                Element s;
                s.record = e;
                s.kind = e->kind;
                s.variable = b->variable;
                s.callback = b->callback;
                g.elements.push_back(s);
                // next_list is a null-terminated array of child pointers. Visiting each child
                // before the next sibling gives elements in depth-first order.
                if (e->next_list)
                    for (panel::ElementHeader** n = e->next_list; *n; ++n)
                        visit(*n, depth + 1);
            }
        };
        // Cleared first so that installing the same gauge again does not add its elements twice.
        g->elements.clear();
        Walk{p, *g}.visit(r, 0);
        // Word 15 of the root, at byte 60, is the host word. It gets this panel's image record
        // address; install checks that it is zero beforehand and kill expects it cleared.
        reinterpret_cast<u32*>(r)[15] = addr(g->image_record);
        return service_result(panel::kInstallElementTree);
    }

    static u32 PANEL_CALL update(panel::ElementHeader* r) {
        Panel& p = active("UpdateElementTree");
        log(p, panel::kUpdateElementTree, {addr(r)});
        if (Gauge* g = p.gauge_for_root(r))
            p.update_tree(*g);
        else
            p.report_.fail("UpdateElementTree on a tree not installed");
        return service_result(panel::kUpdateElementTree);
    }

    static u32 PANEL_CALL kill(panel::ElementHeader* r) {
        Panel& p = active("KillElementTree");
        log(p, panel::kKillElementTree, {addr(r)});
        if (Gauge* g = p.gauge_for_root(r)) {
            // Clearing the host word and marking the gauge killed means gauge_for_root no longer
            // finds it, so any later tree service on this root is reported.
            reinterpret_cast<u32*>(r)[15] = 0;
            g->killed = true;
        } else {
            p.report_.fail("KillElementTree on a tree not installed");
        }
        return service_result(panel::kKillElementTree);
    }

    static u32 PANEL_CALL attach_mouse(panel::MouseRect* list, panel::GaugeHeader* h, u32 word) {
        Panel& p = active("AttachMouseList");
        log(p, panel::kAttachMouseList, {addr(list), addr(h), word});
        Gauge* g = p.current_;
        // Only the gauge now being installed may attach a list. The third word is only logged, and
        // lifecycle compares it with &image_record[1].
        if (!g || g->header != h) {
            p.report_.fail("AttachMouseList for a gauge header that is not being installed");
            return service_result(panel::kAttachMouseList);
        }
        p.layout(*g, list);
        return service_result(panel::kAttachMouseList);
    }

    static u32 PANEL_CALL arm_mouse(panel::MouseRect* list, panel::GaugeHeader* h) {
        Panel& p = active("ArmMouseList");
        log(p, panel::kArmMouseList, {addr(list), addr(h)});
        // Arms only when the list given is the one attached and is not null. Outside a lifecycle
        // routine nothing changes.
        if (Gauge* g = p.current_) g->armed = g->list == list && list;
        return service_result(panel::kArmMouseList);
    }

    static u32 PANEL_CALL detach_mouse(panel::MouseRect* list, panel::GaugeHeader* h) {
        Panel& p = active("DetachMouseList");
        log(p, panel::kDetachMouseList, {addr(list), addr(h)});
        // Clears the running gauge's list whatever list and header were passed.
        if (Gauge* g = p.current_) {
            g->list = nullptr;
            g->armed = false;
            g->boxes.clear();
        }
        return service_result(panel::kDetachMouseList);
    }

    static u32 PANEL_CALL fire_key_event(u32 id, u32 value) {
        Panel& p = active("FireKeyEvent");
        log(p, panel::kFireKeyEvent, {id, value});
        // The event stays in events_ until take_events drains it.
        p.events_.push_back({id, value});
        return service_result(panel::kFireKeyEvent);
    }

    static u32 PANEL_CALL prepare_variable(panel::ModuleVariable* v) {
        Panel& p = active("PrepareModuleVariable");
        log(p, panel::kPrepareModuleVariable, {addr(v)});
        // Only logged; the value is written by the refresh service.
        return service_result(panel::kPrepareModuleVariable);
    }

    static u32 PANEL_CALL refresh_variable(panel::ModuleVariable* v) {
        Panel& p = active("RefreshModuleVariable");
        log(p, panel::kRefreshModuleVariable, {addr(v)});
        p.refresh(*v);
        return service_result(panel::kRefreshModuleVariable);
    }

    static void fill(std::array<u32, kTableWords>& t) {
        // The byte offset over four gives the slot, so offset 8 fills slot 2. A service not listed
        // here keeps its aborting stub.
        auto put = [&](u32 offset, const void* f) { t[offset / 4] = addr(f); };
        put(panel::kQueryElementTree, reinterpret_cast<const void*>(&query));
        put(panel::kInstallElementTree, reinterpret_cast<const void*>(&install));
        put(panel::kInitialiseElementTree, reinterpret_cast<const void*>(&initialise));
        put(panel::kUpdateElementTree, reinterpret_cast<const void*>(&update));
        put(panel::kGenerateElementTree, reinterpret_cast<const void*>(&generate));
        put(panel::kDrawElementTree, reinterpret_cast<const void*>(&draw));
        put(panel::kKillElementTree, reinterpret_cast<const void*>(&kill));
        put(panel::kAttachMouseList, reinterpret_cast<const void*>(&attach_mouse));
        put(panel::kArmMouseList, reinterpret_cast<const void*>(&arm_mouse));
        put(panel::kDetachMouseList, reinterpret_cast<const void*>(&detach_mouse));
        put(panel::kFireKeyEvent, reinterpret_cast<const void*>(&fire_key_event));
        put(panel::kPrepareModuleVariable, reinterpret_cast<const void*>(&prepare_variable));
        put(panel::kRefreshModuleVariable, reinterpret_cast<const void*>(&refresh_variable));
    }
};

// ---- The panel --------------------------------------------------------------------------------

Panel::Panel(Report& report) : report_(report) {
    // g_table is shared by every Panel. Filling it again writes the same addresses.
    Services::fill(g_table);
}

Panel::~Panel() {
    if (g_active == this) g_active = nullptr;
}

void Panel::attach(const ModuleRecords& records) {
    // One table with no per-panel context means only one panel can serve a module at a time.
    if (g_active && g_active != this) throw std::logic_error("two panels attached at once");
    g_active = this;
    import_table_ = records.import_table;
    // Linkage word 0 is the module id, words 1 and 2 the initialisation and shutdown routines, and
    // words 6 onward the gauge headers.
    const u32* linkage = static_cast<const u32*>(records.linkage);
    if (linkage[0] != panel::kModuleId)
        report_.fail("Linkage: module id " + hex(linkage[0]) + ", not " + hex(panel::kModuleId));
    if (import_table_->entry.table_id != panel::kServiceTableId)
        report_.fail("ImportTable: table id " + hex(import_table_->entry.table_id) + ", not " +
                     hex(panel::kServiceTableId));
    // The module must ship the table pointer as zero.
    if (import_table_->entry.table)
        report_.fail("ImportTable: the table pointer is " + hex(addr(import_table_->entry.table)) +
                     " before the panel wrote it");
    import_table_->entry.table = reinterpret_cast<void**>(g_table.data());
    initialise_ = reinterpret_cast<panel::ModuleRoutine>(linkage[1]);
    shutdown_ = reinterpret_cast<panel::ModuleRoutine>(linkage[2]);
    headers_.clear();
    // Headers run until the first zero word, with at most 64 taken.
    for (std::size_t i = 6; linkage[i] && i < 6 + 64; ++i)
        headers_.push_back(reinterpret_cast<panel::GaugeHeader*>(linkage[i]));
    // The calls_ count from before the call shows whether the initialisation routine called any
    // service.
    const std::size_t before = calls_.size();
    call("initialisation routine", reinterpret_cast<const void*>(initialise_), {});
    if (calls_.size() != before) report_.fail("the initialisation routine called a service");
}

void Panel::detach() {
    const std::size_t before = calls_.size();
    call("shutdown routine", reinterpret_cast<const void*>(shutdown_), {});
    if (calls_.size() != before) report_.fail("the shutdown routine called a service");
    if (g_active == this) g_active = nullptr;
}

u32 Panel::call(const char* what, const void* routine, std::initializer_list<u32> args,
                double* result) {
    // Recorded so that a test can see which module routines have run.
    routines_.insert(routine);
    // The routine runs with the control word the process has: the frame loads the one in force.
    host::CallFrame f;
    f.routine = routine;
    f.args = args.begin();
    f.nargs = static_cast<u32>(args.size());
    f.returns_double = result ? 1 : 0;
    // The frame loads the control word in force now, so the routine sees the process's own
    // settings. The word found on return must equal it.
    f.control_word = host::x87_control_word();
    gauge_call_thunk(&f);
    const host::ReturnState s = host::return_state(f);

    const std::string at = std::string(what) + " at " + hex(addr(routine));
    char buf[96];
    if (s.control_word != f.host_control_word) {
        std::snprintf(buf, sizeof buf, " left the x87 control word 0x%04x; it was 0x%04x",
                      s.control_word, f.host_control_word);
        report_.fail(at + buf);
    }
    // An update callback returns its double in st0, so exactly one register may remain. Every
    // other routine must leave none.
    if (s.x87_depth != (result ? 1 : 0))
        report_.fail(at + " left " + std::to_string(s.x87_depth) + " x87 registers, not " +
                     (result ? "its one result" : "none"));
    if (s.direction_flag) report_.fail(at + " left the direction flag set");
    // stack_error is the surplus over 4 × nargs. A two-argument routine that removes nothing gives
    // -8, reported as 0 bytes removed, not 8.
    const u32 removed = static_cast<u32>(s.stack_error) + 4 * f.nargs;
    if (removed != 4 * f.nargs)
        report_.fail(at + " removed " + std::to_string(removed) + " bytes of arguments, not " +
                     std::to_string(4 * f.nargs));
    if (!s.kept_registers) report_.fail(at + " changed ebx, esi or edi");
    // A missing st0 result becomes NaN, so the shown value cannot pass for a real one.
    if (result) *result = host::left_st0(s) ? f.st0 : std::numeric_limits<double>::quiet_NaN();
    return f.eax;
}

Panel::Gauge* Panel::gauge_for_root(const panel::ElementHeader* root) {
    // The first gauge with this root that has not been killed.
    for (auto& g : gauges_)
        if (g->root == root && !g->killed) return g.get();
    return nullptr;
}

void Panel::lifecycle(Gauge& g, const char* what, panel::LifecycleRoutine r0,
                      panel::LifecycleArgRoutine r1, u32 arg,
                      const std::function<std::vector<ServiceCall>()>& want) {
    // Failures during this routine carry the gauge name and the phase. The context is removed when
    // lifecycle returns.
    const Report::Scope scope(report_, "gauge " + g.name + ": " + what + " routine");
    // current_ is set only while the routine runs, so install, AttachMouseList and ArmMouseList
    // know which gauge they serve.
    current_ = &g;
    const std::size_t first = calls_.size();
    const u32 result = r1 ? call("lifecycle routine", reinterpret_cast<const void*>(r1), {arg})
                          : call("lifecycle routine", reinterpret_cast<const void*>(r0), {});
    current_ = nullptr;
    // want is asked only now because its arguments can depend on the routine's effects, such as
    // the list address attached during install.
    const std::vector<ServiceCall> expected = want();
    // The element-tree and mouse-list services it called (the callbacks' own calls apart).
    std::vector<ServiceCall> made;
    for (std::size_t i = first; i < calls_.size(); ++i)
        if (calls_[i].offset >= panel::kQueryElementTree &&
            calls_[i].offset <= panel::kDetachMouseList)
            made.push_back(calls_[i]);
    auto text = [](const std::vector<ServiceCall>& calls) {
        std::string s;
        for (const ServiceCall& c : calls) {
            s += (s.empty() ? "" : ", ") + std::to_string(c.offset) + "(";
            for (std::size_t i = 0; i < c.args.size(); ++i)
                s += (i ? ", " : "") + hex(c.args[i]);
            s += ")";
        }
        return s.empty() ? std::string("nothing") : s;
    };
    // Offsets and arguments must match in order and in count.
    bool same = made.size() == expected.size();
    for (std::size_t i = 0; same && i < made.size(); ++i)
        same = made[i].offset == expected[i].offset && made[i].args == expected[i].args;
    if (!same) report_.fail("called " + text(made) + "; want " + text(expected));
    // With expected calls, the routine must return the cookie of the last one. A version-610
    // install must return service_result(kArmMouseList).
    if (!expected.empty() && result != service_result(expected.back().offset))
        report_.fail("returned " + hex(result) + ", not the result of its last service call (" +
                     hex(service_result(expected.back().offset)) + ")");
}

Panel::Gauge& Panel::install(const std::string& name, u32 arg) {
    panel::GaugeHeader* h = nullptr;
    for (panel::GaugeHeader* candidate : headers_)
        if (name == candidate->name) h = candidate;
    if (!h) throw std::runtime_error("the module has no gauge " + name);
    auto owned = std::make_unique<Gauge>();
    Gauge& g = *owned;
    // Held by unique_ptr, so the Gauge's address stays fixed while gauges_ grows; current_ and the
    // services keep pointers to it.
    gauges_.push_back(std::move(owned));
    g.header = h;
    g.name = name;
    g.root = *h->root_slot;
    const u32 r = addr(g.root), hh = addr(h);
    // The host word must be zero before install writes it.
    if (reinterpret_cast<u32*>(g.root)[15] != 0)
        report_.fail("gauge " + name + ": the root's host word is set before install");
    // A version-610 gauge attaches and arms its own mouse list. For other versions the panel lays
    // out the header's mouse_list and arms it itself.
    if (h->version == panel::kVersion610) {
        // Install the tree, then attach the mouse list with this panel's record and arm it.
        lifecycle(g, "install", nullptr, h->install, arg, [&] {
            const u32 list = addr(g.list);
            return std::vector<ServiceCall>{
                {panel::kInstallElementTree, {r, arg}},
                {panel::kAttachMouseList, {list, hh, addr(&g.image_record[1])}},
                {panel::kArmMouseList, {list, hh}}};
        });
        if (!g.list || !g.armed)
            report_.fail("gauge " + name + ": no mouse list attached and armed after install");
    } else {
        lifecycle(g, "install", nullptr, h->install, arg, [&] {
            return std::vector<ServiceCall>{{panel::kInstallElementTree, {r, arg}}};
        });
        layout(g, h->mouse_list);
        g.armed = true;
    }
    // Runs straight after install, and expects exactly one InitialiseElementTree on the root.
    lifecycle(g, "initialise", h->initialise, nullptr, 0, [&] {
        return std::vector<ServiceCall>{{panel::kInitialiseElementTree, {r}}};
    });
    return g;
}

namespace {
std::function<std::vector<ServiceCall>()> just(u32 offset, std::vector<u32> args) {
    // offset and args are captured by value, so the expected list outlives the caller's
    // temporaries.
    return [offset, args] { return std::vector<ServiceCall>{{offset, args}}; };
}
} // namespace

void Panel::query(Gauge& g) {
    lifecycle(g, "query", g.header->query, nullptr, 0,
              just(panel::kQueryElementTree, {addr(g.root)}));
}
void Panel::update(Gauge& g) {
    lifecycle(g, "update", g.header->update, nullptr, 0,
              just(panel::kUpdateElementTree, {addr(g.root)}));
}
void Panel::generate(Gauge& g, u32 arg) {
    lifecycle(g, "generate", nullptr, g.header->generate, arg,
              just(panel::kGenerateElementTree, {addr(g.root), arg}));
}
void Panel::draw(Gauge& g) {
    lifecycle(g, "draw", g.header->draw, nullptr, 0, just(panel::kDrawElementTree, {addr(g.root)}));
}
void Panel::kill(Gauge& g) {
    std::vector<ServiceCall> want;
    // A version-610 gauge must detach its mouse list before it kills its tree.
    if (g.header->version == panel::kVersion610)
        want.push_back({panel::kDetachMouseList, {addr(g.list), addr(g.header)}});
    want.push_back({panel::kKillElementTree, {addr(g.root)}});
    lifecycle(g, "kill", g.header->kill, nullptr, 0, [want] { return want; });
    // KillElementTree clears the host word, so a nonzero word means the kill did not reach the
    // tree.
    if (reinterpret_cast<u32*>(g.root)[15] != 0)
        report_.fail("gauge " + g.name + ": the root's host word is still set after kill");
}

void Panel::layout(Gauge& g, const panel::MouseRect* list) {
    g.list = list;
    g.boxes.clear();
    if (!list) return;
    std::vector<Box> open; // the parents enclosing the next record
    // Boxes are laid out in list order. A parent opens a frame and an end-parent closes it; any
    // other type ends the list.
    for (const panel::MouseRect* r = list;; ++r) {
        // More than 256 records without an end is reported as a list that never ends.
        if (r - list > 256) {
            report_.fail("gauge " + g.name + ": mouse list has no end");
            return;
        }
        // Offsets come from the innermost open parent, whose own position already includes its
        // parents'. A parent at (10, 20) with a child at (5, 5) gives the child box (15, 25).
        const int ox = open.empty() ? 0 : open.back().x, oy = open.empty() ? 0 : open.back().y;
        if (r->type == panel::kMouseParent || r->type == panel::kMouseChild) {
            Box b{r, ox + r->x, oy + r->y};
            g.boxes.push_back(b);
            if (r->type == panel::kMouseParent) open.push_back(b);
        } else if (r->type == panel::kMouseEndParent) {
            // An end-parent with no parent open is ignored.
            if (!open.empty()) open.pop_back();
        } else {
            return; // end of list
        }
    }
}

std::optional<u32> Panel::click(Gauge& g, int x, int y, u32 flags) {
    // An unarmed gauge ignores clicks.
    if (!g.armed) return std::nullopt;
    for (const Box& b : g.boxes) {
        const panel::MouseRect& r = *b.rect;
        // Parent boxes, children without a function and children whose flags do not share a bit
        // with the action are skipped.
        if (r.type != panel::kMouseChild || !r.function || !(r.mouse_flags & flags)) continue;
        // The ranges are half-open: a 10-pixel-wide box at x 15 takes 15 through 24.
        if (x < b.x || x >= b.x + r.width || y < b.y || y >= b.y + r.height) continue;
        return call_mouse_function(r.function, {x, y}, flags);
    }
    return std::nullopt;
}

u32 Panel::call_mouse_function(panel::MouseFunction f, panel::MousePoint point, u32 flags) {
    // The function gets the address of the local point copy, which lives until the call returns.
    return call("mouse function", reinterpret_cast<const void*>(f), {addr(&point), flags});
}

void Panel::set(u32 token, double value) {
    // Setting a token again replaces its value, so each token has at most one entry.
    for (auto& [t, v] : tokens_)
        if (t == token) {
            v = value;
            return;
        }
    tokens_.push_back({token, value});
}

void Panel::refresh(panel::ModuleVariable& v) const {
    // A token that was never set reads as 0.
    if (v.token == 0) return; // follows no variable: the callback alone decides
    double value = 0;
    for (const auto& [t, tv] : tokens_)
        if (t == v.token) value = tv;
    if (is_integer_token(v.token)) {
        // Clears every byte of value first, so any bytes int_value does not cover read as zero.
        std::memset(&v.value, 0, sizeof v.value);
        v.int_value = integer_value(value);
    } else {
        v.value = value;
    }
}

void Panel::update_tree(Gauge& g) {
    for (Element& e : g.elements) {
        // An element without a variable is skipped, and its has_value stays as it was.
        if (!e.variable) continue;
        refresh(*e.variable);
        if (e.callback) {
            // host::callback_argument picks what the callback gets from the element's kind. The
            // callback's double comes back through st0 into shown.
            void* arg = host::callback_argument(e.kind, e.record, e.variable);
            call("update callback", reinterpret_cast<const void*>(e.callback), {addr(arg)},
                 &e.shown);
        } else if (is_integer_token(e.variable->token)) {
            e.shown = static_cast<double>(e.variable->int_value);
        } else {
            e.shown = e.variable->value;
        }
        e.has_value = true;
    }
}

double Panel::shown(const Gauge& g, std::size_t index) const {
    // An index past the elements, or an element never updated, is reported and gives NaN.
    if (index >= g.elements.size() || !g.elements[index].has_value) {
        report_.fail("gauge " + g.name + ": element " + std::to_string(index) + " shows nothing");
        return std::numeric_limits<double>::quiet_NaN();
    }
    return g.elements[index].shown;
}

Events Panel::take_events() {
    Events e;
    // The swap leaves events_ empty, so each event is returned once.
    e.swap(events_);
    return e;
}

std::vector<std::pair<u32, u32>> Panel::variable_reads() const {
    std::vector<std::pair<u32, u32>> reads;
    for (const ServiceCall& c : calls_)
        if (c.offset == panel::kPrepareModuleVariable || c.offset == panel::kRefreshModuleVariable)
            reads.push_back(
                {c.offset, reinterpret_cast<const panel::ModuleVariable*>(c.args.at(0))->token});
    return reads;
}

} // namespace driver
