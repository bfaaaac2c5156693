/*
 * Keeps the registry of live panel systems and the thread's current one, builds the service table,
 * and runs a module's module-wide and gauge routines. attach puts the table into the module's
 * import table and then runs initialisation. install checks the header and the element tree, runs
 * the install and initialise routines, and lays out a version-700 mouse list between the two.
 * query, update, generate and draw skip a faulted gauge. kill and release_tree give back the
 * shared tree, clearing the root's host word only when the last instance goes. SystemScope
 * surrounds module calls so that the services find their panel system.
 */
#include "host/panel_system_detail.hpp"

#include "host/module_call.hpp"
#include "panel/services.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace host {

using detail::u32;
using namespace detail;

namespace {

// Every panel system that exists, oldest first, and the one whose call into a module runs on this
// thread. Two exist at once while a panel loads beside the one it replaces.
std::mutex g_live_mutex;
// g_live is touched only under g_live_mutex. t_current needs no lock because each thread has its
// own.
std::vector<PanelSystem*> g_live;
thread_local PanelSystem* t_current = nullptr;

} // namespace

// The previous current system is saved so that nested scopes restore it in reverse order,
// including when an exception leaves.
SystemScope::SystemScope(PanelSystem& ps) : saved_(t_current) {
    t_current = &ps;
}

SystemScope::~SystemScope() {
    t_current = saved_;
}

// ---- PanelSystem ------------------------------------------------------------------------------

PanelSystem::PanelSystem() {
    // Every slot starts with misuse_table's entries and only the service offsets are overwritten.
    // The slot index is the byte offset divided by four, so offset 96 is word 24.
    table_ = misuse_table();
    auto put = [this](u32 offset, auto fn) { table_[offset / 4] = reinterpret_cast<u32>(fn); };
    put(panel::kQueryElementTree, &Services::query);
    put(panel::kInstallElementTree, &Services::install);
    put(panel::kInitialiseElementTree, &Services::initialise);
    put(panel::kUpdateElementTree, &Services::update);
    put(panel::kGenerateElementTree, &Services::generate);
    put(panel::kDrawElementTree, &Services::draw);
    put(panel::kKillElementTree, &Services::kill);
    put(panel::kAttachMouseList, &Services::attach_mouse);
    put(panel::kArmMouseList, &Services::arm_mouse);
    put(panel::kDetachMouseList, &Services::detach_mouse);
    put(panel::kFireKeyEvent, &Services::fire_key_event);
    put(panel::kPrepareModuleVariable, &Services::prepare_variable);
    put(panel::kRefreshModuleVariable, &Services::refresh_variable);
    integer_tokens_.insert(307);
    // The system is registered only after its table is complete, under the same lock that active()
    // takes.
    const std::lock_guard lock(g_live_mutex);
    g_live.push_back(this);
}

PanelSystem::~PanelSystem() {
    // Host words still pointing at records of ours are cleared, so that a module that outlives
    // this panel system does not keep dangling addresses.
    // Only where the module is still loaded: it may have gone first.
    for (auto& [root, t] : trees_)
        if (Module::is_open(t->module)) reinterpret_cast<u32*>(root)[15] = 0;
    // The system is unregistered last, and from then on active() cannot return it.
    const std::lock_guard lock(g_live_mutex);
    std::erase(g_live, this);
}

PanelSystem* PanelSystem::active() {
    // Inside a module call the thread's own system answers. Outside one, only a single live system
    // can answer, since several could not be told apart.
    if (t_current) return t_current;
    const std::lock_guard lock(g_live_mutex);
    return g_live.size() == 1 ? g_live.front() : nullptr;
}

const std::uint32_t* PanelSystem::service_table() const {
    return table_.data();
}

namespace {

// Runs a module-wide routine (initialisation, shutdown) with `ps` as the system its service
// calls reach; a fault is reported as the module's.
void call_module_routine(PanelSystem& ps, Module& m, const char* what, panel::ModuleRoutine r) {
    // The scope makes this system current for the routine's service calls and restores the
    // previous one on exit, including when ModuleFault leaves.
    const SystemScope scope(ps);
    try {
        call_module(CallSite{what, reinterpret_cast<const void*>(r), &m, m.place()});
    } catch (const ModuleFault& e) {
        // The fault is rethrown with the module's path in front, so the report names the module.
        throw ModuleFault(m.path().string() + ": " + e.what());
    }
}

// A module-wide routine may be called: it lies in the module, on pages that may be executed.
void check_module_routine(const Module& m, const char* what, panel::ModuleRoutine r) {
    const auto* p = reinterpret_cast<const void*>(r);
    switch (m.access_check(p, 1, Module::Access::Execute)) {
    case Module::AccessFault::None:
        return;
    case Module::AccessFault::Outside:
        throw ModuleError(m.path().string() + ": " + what + " outside the module");
    case Module::AccessFault::Refused:
        throw ModuleError(m.path().string() + ": " + what + " " +
                          m.access_fault(p, 1, Module::Access::Execute));
    }
}

} // namespace

void PanelSystem::attach(Module& m) {
    auto* slot = &m.import_table()->entry.table;
    // The import-table slot must be writable module memory. It is filled before initialisation so
    // that the init routine's service calls already reach this table.
    if (auto fault = m.access_fault(slot, sizeof *slot, Module::Access::Write); !fault.empty())
        throw ModuleError(m.path().string() + ": ImportTable " + fault);
    *slot = reinterpret_cast<void**>(table_.data());
    if (auto init = m.linkage().initialise) {
        check_module_routine(m, "initialisation routine", init);
        call_module_routine(*this, m, "initialisation routine", init);
    }
}

void PanelSystem::detach(Module& m) {
    if (auto fin = m.linkage().shutdown) {
        check_module_routine(m, "shutdown routine", fin);
        call_module_routine(*this, m, "shutdown routine", fin);
    }
}

std::shared_ptr<Gauge::Tree> PanelSystem::tree_for_root(panel::ElementHeader* root) const {
    auto it = trees_.find(root);
    return it == trees_.end() ? nullptr : it->second;
}

Gauge& PanelSystem::install(Module& m, std::string_view gauge_name, std::uint32_t arg) {
    panel::GaugeHeader* h = m.gauge(gauge_name);
    if (!h)
        throw ModuleError(m.path().string() + ": no gauge named \"" + std::string(gauge_name) +
                          "\"");
    // Installing relies on attach having put this system's table into the module.
    if (m.import_table()->entry.table != reinterpret_cast<void**>(table_.data()))
        throw ModuleError(m.path().string() + ": module is not attached to the panel system");
    auto install = checked_routine(m, h->install, "install");
    auto initialise = checked_routine(m, h->initialise, "initialise");
    // Only the first record of a version-700 list is checked before any routine runs. The whole
    // list is laid out after the install routine.
    if (h->version == panel::kVersion700 && h->mouse_list &&
        !m.contains(h->mouse_list, sizeof(panel::MouseRect)))
        throw ModuleError(m.path().string() + ": gauge " + std::string(gauge_name) +
                          ": mouse rectangle list lies outside the module");

    std::unique_ptr<Gauge> g(new Gauge(m, h));
    // The module's routines read the root slot and the root's host word themselves, so the tree
    // is checked before any of them runs.
    if (!m.contains(h->root_slot, 4) || !m.contains(*h->root_slot, sizeof(panel::ElementHeader)))
        throw ModuleError(m.path().string() + ": gauge " + std::string(gauge_name) +
                          ": root element lies outside the module");
    // A root that is already installed (another instance of the gauge) shares its tree and is not
    // checked again. The probe tree exists only to find errors and is dropped afterwards.
    if (!tree_for_root(*h->root_slot)) {
        Gauge::Tree probe;
        probe.root = *h->root_slot;
        std::string err = Services::build_tree(*g, probe);
        if (!err.empty())
            throw ModuleError(m.path().string() + ": gauge " + std::string(gauge_name) + ": " +
                              err);
    }
    auto site = [&](const char* what, const void* r) { return routine_site(*g, what, r); };
    try {
        // A faulting install routine gives back any tree it installed before the fault is
        // rethrown.
        drive(*g, [&] {
            call_module(site("install routine", reinterpret_cast<const void*>(install)), {arg});
        });
    } catch (const ModuleFault&) {
        release_tree(*g);
        throw;
    }
    // When this throws, g is still held by the unique_ptr and is destroyed here.
    if (!g->tree_)
        throw ModuleError(m.path().string() + ": gauge " + std::string(gauge_name) +
                          ": install routine installed no element tree");
    if (h->version == panel::kVersion700 && h->mouse_list) {
        std::string err = layout_mouse_list(m, h->mouse_list, g->tree_->boxes);
        if (!err.empty())
            throw ModuleError(m.path().string() + ": gauge " + std::string(gauge_name) + ": " +
                              err);
    }
    try {
        drive(*g, [&] {
            call_module(site("initialise routine", reinterpret_cast<const void*>(initialise)));
        });
    } catch (const ModuleFault&) {
        release_tree(*g);
        throw;
    }
    // Ownership moves into gauges_ only after both routines have succeeded. A std::list keeps the
    // returned reference valid as other gauges come and go.
    gauges_.push_back(std::move(g));
    return *gauges_.back();
}

void PanelSystem::fail(Gauge& g, std::string what) {
    // Only the first fault is kept as the gauge's reason, but a later one still throws.
    if (g.fault_.empty()) g.fault_ = what;
    throw ModuleFault(std::move(what));
}

template <class R> R PanelSystem::gauge_routine(Gauge& g, R r, const char* which) {
    // A routine that routine_fault rejects marks the gauge faulted before anything is called.
    if (const std::string fault = routine_fault(*g.module_, r); !fault.empty())
        fail(g, g.module_->path().string() + ": gauge " + g.name() + ": gauge header's " + which +
                    " routine " + fault);
    return r;
}

void PanelSystem::query(Gauge& g) {
    if (g.faulted()) return;
    auto fn = gauge_routine(g, g.header_->query, "query");
    drive(g, [&] {
        call_module(routine_site(g, "query routine", reinterpret_cast<const void*>(fn)));
    });
}

void PanelSystem::update(Gauge& g) {
    if (g.faulted()) return;
    auto fn = gauge_routine(g, g.header_->update, "update");
    drive(g, [&] {
        call_module(routine_site(g, "update routine", reinterpret_cast<const void*>(fn)));
    });
}

void PanelSystem::generate(Gauge& g, std::uint32_t arg) {
    if (g.faulted()) return;
    auto fn = gauge_routine(g, g.header_->generate, "generate");
    drive(g, [&] {
        call_module(routine_site(g, "generate routine", reinterpret_cast<const void*>(fn)), {arg});
    });
}

void PanelSystem::draw(Gauge& g) {
    if (g.faulted()) return;
    auto fn = gauge_routine(g, g.header_->draw, "draw");
    drive(g,
          [&] { call_module(routine_site(g, "draw routine", reinterpret_cast<const void*>(fn))); });
}

void PanelSystem::kill(Gauge& g) {
    std::string failure;
    // A ModuleError from the check or the call is held until the tree is released and the gauge
    // removed, so a failing kill still destroys g before the error is thrown.
    if (!g.faulted()) {
        try {
            auto fn = checked_routine(*g.module_, g.header_->kill, "kill");
            drive(g, [&] {
                call_module(routine_site(g, "kill routine", reinterpret_cast<const void*>(fn)));
            });
        } catch (const ModuleError& e) {
            failure = e.what();
        }
    }
    // A gauge whose kill routine did not run to its KillElementTree gives its tree back here.
    release_tree(g);
    // From here on g is destroyed and must not be used.
    gauges_.remove_if([&](const std::unique_ptr<Gauge>& p) { return p.get() == &g; });
    if (!failure.empty()) throw ModuleError(failure);
}

void PanelSystem::release_tree(Gauge& g) {
    // released_ makes a second release do nothing, so each gauge lowers the instance count at most
    // once.
    if (!g.tree_ || g.released_) return;
    g.released_ = true;
    // Only the last instance clears the root's host word (word 15, byte offset 60), and only while
    // the module is still loaded, then drops the tree. For example, two instances start at 2 and
    // reach 0 only on the second release.
    if (--g.tree_->instances <= 0) {
        panel::ElementHeader* root = g.tree_->root;
        if (Module::is_open(g.tree_->module)) reinterpret_cast<u32*>(root)[15] = 0;
        trees_.erase(root);
    }
}

Gauge* PanelSystem::find_gauge(const panel::GaugeHeader* h) const {
    // This is a linear search that returns the first gauge installed with this header.
    for (const auto& g : gauges_)
        if (g->header_ == h) return g.get();
    return nullptr;
}

} // namespace host
