// What the panel system's own sources share and nothing outside them needs: the installed
// element tree, the services' declarations, the record limits and the routine driver.
#pragma once

#include "host/module_call.hpp"
#include "host/panel_system.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace host {

namespace detail {

using panel::u32;

constexpr std::size_t kTableWords = 64;
// A tree or list longer than this is taken for a record that does not end.
constexpr std::size_t kMaxElements = 1024;
constexpr std::size_t kMaxMouseRects = 4096;
constexpr std::size_t kMaxFailurePairs = 256;

// Prints one line to stderr and aborts.
[[noreturn]] void die(const char* what);
// For a call a service can neither answer nor return from (its stdcall stack cannot be
// unwound): ends the module call in progress as a fault, "... faulted: WHAT (called from
// FILE+0xOFFSET)"; outside any module call, dies with "a module WHAT".
[[noreturn]] void refuse_call(const char* what, const void* called_from);
PanelSystem& active_or_die(const char* service);

// A service table whose every slot refuses the call, naming its offset (refuse_call).
std::vector<u32> misuse_table();

std::string layout_mouse_list(const Module& m, const panel::MouseRect* list,
                              std::vector<MouseBox>& out);

// "" when a needle's nonlinearity table, if it has one, lies whole in memory the module lets the
// host read; else why not, "nonlinearity table lies outside the module".
std::string needle_table_fault(const Module& m, const panel::Needle610& n);

// One of a gauge's routines as call_module calls it.
inline CallSite routine_site(const Gauge& g, const char* what, const void* routine) {
    return CallSite{what, routine, &g.module(), g.module().place()};
}

// "" when routine `r` lies in code of the module; else why not.
template <class R> std::string routine_fault(const Module& m, R r) {
    return r ? m.access_fault(reinterpret_cast<const void*>(r), 1, Module::Access::Execute)
             : "lies outside the module";
}

template <class R> R checked_routine(const Module& m, R r, const char* which) {
    const std::string fault = routine_fault(m, r);
    if (!fault.empty())
        throw ModuleError(m.path().string() + ": gauge header's " + which + " routine " + fault);
    return r;
}

} // namespace detail

// Makes `ps` the panel system the services answer on this thread (PanelSystem::active) while a
// call into a module it drives runs; nests, and gives the one before back at the end.
class SystemScope {
  public:
    explicit SystemScope(PanelSystem& ps);
    ~SystemScope();
    SystemScope(const SystemScope&) = delete;
    SystemScope& operator=(const SystemScope&) = delete;

  private:
    PanelSystem* saved_;
};

// Runs one of the gauge's routines with `g` as the gauge being driven, then reports a fault the
// services noticed on the way. A routine that faults (ModuleFault) marks the gauge faulted: the
// fault is thrown again as "FILE: gauge NAME: ROUTINE at ... faulted: REASON". So does a fault a
// service noticed during the routine (a variable outside the module passed to
// RefreshModuleVariable: "FILE: gauge NAME: RefreshModuleVariable: variable lies outside the
// module"), and a routine that leaves a record the panel system reads later pointing outside
// the module ("FILE: gauge NAME: element 1: nonlinearity table lies outside the module"): each
// is the gauge's own fault, and calling the gauge again would only repeat it.
template <class Fn> void PanelSystem::drive(Gauge& g, Fn&& fn) {
    const SystemScope scope(*this);
    Gauge* saved = current_;
    current_ = &g;
    fault_.clear();
    try {
        fn();
    } catch (const ModuleFault& e) {
        current_ = saved;
        fault_.clear();
        g.fault_ = g.module_->path().string() + ": gauge " + g.name() + ": " + e.what();
        throw ModuleFault(g.fault_);
    }
    current_ = saved;
    if (!fault_.empty()) {
        std::string f = std::move(fault_);
        fault_.clear();
        fail(g, std::move(f));
    }
    if (std::string f = check_tables(g); !f.empty())
        fail(g, g.module_->path().string() + ": gauge " + g.name() + ": " + f);
}

struct Gauge::Tree {
    Module* module = nullptr;
    panel::ElementHeader* root = nullptr;
    std::vector<ElementState> elements;
    std::vector<std::vector<panel::u32>> failure_keys; // per element
    std::unique_ptr<HostImageRecord> image_record;
    int instances = 0;
    const panel::MouseRect* attached_list = nullptr; // version 610
    bool armed = false;
    std::vector<MouseBox> boxes;
    int updates = 0;
    int draws = 0;
};

struct PanelSystem::Services {
    using u32 = panel::u32;
    static void log(PanelSystem& ps, u32 offset, const char* name, std::vector<u32> args);
    static void fault(PanelSystem& ps, std::string what);

    // Element trees (services.cpp); the walk that checks and records a tree (element_engine.cpp).
    static u32 PANEL_CALL query(panel::ElementHeader* r);
    static u32 PANEL_CALL install(panel::ElementHeader* r, u32 arg);
    static std::string build_tree(Gauge& g, Gauge::Tree& t);
    // Records element e and, depth first, the elements of its next list.
    static std::string visit_element(const Module& m, u32 version, Gauge::Tree& t,
                                     panel::ElementHeader* e, int depth, int parent);
    static u32 PANEL_CALL initialise(panel::ElementHeader* r);
    static u32 PANEL_CALL update(panel::ElementHeader* r);
    static u32 PANEL_CALL generate(panel::ElementHeader* r, u32 arg);
    static u32 PANEL_CALL draw(panel::ElementHeader* r);
    static u32 PANEL_CALL kill(panel::ElementHeader* r);

    // Mouse lists (mouse.cpp).
    static Gauge::Tree* mouse_tree(PanelSystem& ps, const char* service, panel::GaugeHeader* h);
    static u32 PANEL_CALL attach_mouse(panel::MouseRect* list, panel::GaugeHeader* h, u32 p);
    static u32 PANEL_CALL arm_mouse(panel::MouseRect* list, panel::GaugeHeader* h);
    static u32 PANEL_CALL detach_mouse(panel::MouseRect* list, panel::GaugeHeader* h);

    // Key events and module variables (services.cpp).
    static u32 PANEL_CALL fire_key_event(u32 id, u32 value);
    static u32 PANEL_CALL prepare_variable(panel::ModuleVariable* v);
    static u32 PANEL_CALL refresh_variable(panel::ModuleVariable* v);
};

} // namespace host
