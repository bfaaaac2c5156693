// The panel services: the routines the service table points at, which the modules call.
#include "host/panel_system_detail.hpp"

#include "panel/services.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace host {

using detail::u32;

namespace detail {

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "gaugebench: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

[[noreturn]] void refuse_call(const char* what, const void* called_from) {
    end_module_calls(what, called_from);
    char buf[240];
    std::snprintf(buf, sizeof buf, "a module %s", what);
    die(buf);
}

PanelSystem& active_or_die(const char* service) {
    if (!PanelSystem::active()) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "called %s while no panel system is active", service);
        refuse_call(buf, nullptr);
    }
    return *PanelSystem::active();
}

namespace {

// Slots of the service table the modules must not use: the call is the calling gauge's fault,
// naming the slot. The routine cannot return, since it does not know how many stack arguments
// to remove; it ends the module's call instead, as a fault in it would.
template <std::size_t Index> void PANEL_CALL unknown_service() {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "called the panel service table at offset %zu, which is not a service of the "
                  "panel system",
                  Index * 4);
    refuse_call(buf, __builtin_return_address(0));
}

template <std::size_t... I> std::vector<u32> misuse_table(std::index_sequence<I...>) {
    return {reinterpret_cast<u32>(&unknown_service<I>)...};
}

} // namespace

std::vector<u32> misuse_table() {
    return misuse_table(std::make_index_sequence<kTableWords>());
}

} // namespace detail

using detail::active_or_die;

void PanelSystem::Services::log(PanelSystem& ps, u32 offset, const char* name,
                                std::vector<u32> args) {
    if (ps.record_calls_) ps.calls_.push_back({offset, name, std::move(args)});
}
void PanelSystem::Services::fault(PanelSystem& ps, std::string what) {
    if (ps.fault_.empty()) ps.fault_ = std::move(what);
}

u32 PANEL_CALL PanelSystem::Services::query(panel::ElementHeader* r) {
    const ServiceScope in_service;
    auto& ps = active_or_die("QueryElementTree");
    log(ps, panel::kQueryElementTree, "QueryElementTree", {reinterpret_cast<u32>(r)});
    return 0;
}

u32 PANEL_CALL PanelSystem::Services::install(panel::ElementHeader* r, u32 arg) {
    const ServiceScope in_service;
    auto& ps = active_or_die("InstallElementTree");
    log(ps, panel::kInstallElementTree, "InstallElementTree", {reinterpret_cast<u32>(r), arg});
    Gauge* g = ps.current_;
    if (!g) {
        fault(ps, "InstallElementTree called outside a gauge's install routine");
        return 0;
    }
    if (auto t = ps.tree_for_root(r)) {
        ++t->instances;
        g->tree_ = t;
        return 1;
    }
    auto t = std::make_shared<Gauge::Tree>();
    t->module = g->module_;
    t->root = r;
    std::string err = build_tree(*g, *t);
    if (!err.empty()) {
        fault(ps, g->module_->path().string() + ": gauge " + g->name() + ": " + err);
        return 0;
    }
    // The panel system's record for the root image, whose address the root's first host
    // word carries from now until the tree is killed.
    t->image_record = std::make_unique<HostImageRecord>();
    reinterpret_cast<u32*>(r)[15] = reinterpret_cast<u32>(t->image_record.get());
    t->instances = 1;
    ps.trees_[r] = t;
    g->tree_ = t;
    ps.refresh_failures(*t);
    return 1;
}

// Walks the tree from t.root: the root, then each next list depth-first in list order.
u32 PANEL_CALL PanelSystem::Services::initialise(panel::ElementHeader* r) {
    const ServiceScope in_service;
    auto& ps = active_or_die("InitialiseElementTree");
    log(ps, panel::kInitialiseElementTree, "InitialiseElementTree", {reinterpret_cast<u32>(r)});
    if (!ps.tree_for_root(r)) fault(ps, "InitialiseElementTree on a tree not installed");
    return 0;
}

u32 PANEL_CALL PanelSystem::Services::update(panel::ElementHeader* r) {
    const ServiceScope in_service;
    auto& ps = active_or_die("UpdateElementTree");
    log(ps, panel::kUpdateElementTree, "UpdateElementTree", {reinterpret_cast<u32>(r)});
    auto t = ps.tree_for_root(r);
    if (!t) {
        fault(ps, "UpdateElementTree on a tree not installed");
        return 0;
    }
    ps.update_tree(*t);
    return 0;
}

u32 PANEL_CALL PanelSystem::Services::generate(panel::ElementHeader* r, u32 arg) {
    const ServiceScope in_service;
    auto& ps = active_or_die("GenerateElementTree");
    log(ps, panel::kGenerateElementTree, "GenerateElementTree", {reinterpret_cast<u32>(r), arg});
    if (!ps.tree_for_root(r)) fault(ps, "GenerateElementTree on a tree not installed");
    return 0;
}

u32 PANEL_CALL PanelSystem::Services::draw(panel::ElementHeader* r) {
    const ServiceScope in_service;
    auto& ps = active_or_die("DrawElementTree");
    log(ps, panel::kDrawElementTree, "DrawElementTree", {reinterpret_cast<u32>(r)});
    auto t = ps.tree_for_root(r);
    if (!t) {
        fault(ps, "DrawElementTree on a tree not installed");
        return 0;
    }
    ++t->draws;
    return 0;
}

u32 PANEL_CALL PanelSystem::Services::kill(panel::ElementHeader* r) {
    const ServiceScope in_service;
    auto& ps = active_or_die("KillElementTree");
    log(ps, panel::kKillElementTree, "KillElementTree", {reinterpret_cast<u32>(r)});
    auto t = ps.tree_for_root(r);
    if (!t) {
        fault(ps, "KillElementTree on a tree not installed");
        return 0;
    }
    if (ps.current_ && ps.current_->tree_ == t) {
        if (ps.current_->released_) return 0; // this instance gave its tree back already
        ps.current_->released_ = true;
    }
    if (--t->instances == 0) {
        reinterpret_cast<u32*>(r)[15] = 0; // the image record goes with the tree
        ps.trees_.erase(r);
    }
    return 0;
}

u32 PANEL_CALL PanelSystem::Services::fire_key_event(u32 id, u32 value) {
    const ServiceScope in_service;
    auto& ps = active_or_die("FireKeyEvent");
    log(ps, panel::kFireKeyEvent, "FireKeyEvent", {id, value});
    if (ps.key_events_.size() >= 2 * key_events_kept) { // the oldest go, in one move
        const std::size_t drop = ps.key_events_.size() - key_events_kept;
        ps.key_events_.erase(ps.key_events_.begin(),
                             ps.key_events_.begin() + static_cast<std::ptrdiff_t>(drop));
        ps.key_events_dropped_ += drop;
    }
    ps.key_events_.push_back({id, value});
    if (ps.key_listener_) ps.key_listener_(ps.key_events_.back());
    return 1;
}

u32 PANEL_CALL PanelSystem::Services::prepare_variable(panel::ModuleVariable* v) {
    const ServiceScope in_service;
    auto& ps = active_or_die("PrepareModuleVariable");
    log(ps, panel::kPrepareModuleVariable, "PrepareModuleVariable", {reinterpret_cast<u32>(v)});
    return 1;
}

u32 PANEL_CALL PanelSystem::Services::refresh_variable(panel::ModuleVariable* v) {
    const ServiceScope in_service;
    auto& ps = active_or_die("RefreshModuleVariable");
    log(ps, panel::kRefreshModuleVariable, "RefreshModuleVariable", {reinterpret_cast<u32>(v)});
    // The variable is written: it must be the calling module's own memory, writable. Host code
    // calling the service itself (no module call) is trusted.
    char refused[240] = {};
    if (Gauge* g = ps.current_) {
        auto problem = g->module_->access_fault(v, sizeof *v, Module::Access::Write);
        if (!problem.empty()) {
            fault(ps, g->module_->path().string() + ": gauge " + g->name() +
                          ": RefreshModuleVariable: variable " + problem);
            return 0;
        }
    } else if (const Module* m = calling_module()) {
        auto problem = m->access_fault(v, sizeof *v, Module::Access::Write);
        if (!problem.empty())
            std::snprintf(refused, sizeof refused, "RefreshModuleVariable: variable %s",
                          problem.c_str());
    }
    // Outside a gauge's routine nobody would hear of a fault noted for later: the call ends.
    if (refused[0]) detail::refuse_call(refused, __builtin_return_address(0));
    ps.refresh(*v);
    return 1;
}

} // namespace host
