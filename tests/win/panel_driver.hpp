// A panel system of the Windows test program's own: a service table, element trees updated
// through their module variables and callbacks, mouse lists and clicks, a token store and a key
// event log. Of the bench's panel system (host/) it shares only the reading of an element record
// by its kind (host/element_kinds.hpp) and the call thunk (host/call_thunk.hpp); its services,
// trees and mouse lists are its own, so that where the two disagree about a module, one of the
// two test runs notices.
//
// Every call into module code goes through one checked call, which runs each routine through
// the thunk with the processor as the process left it (the Windows process's own x87 control
// word included) and reports a routine that changes the control word, leaves x87 registers
// behind (an update callback's one result apart), leaves the direction flag set, removes the
// wrong number of argument bytes or changes ebx, esi or edi.
//
// The same code is built into loadgau.exe (the modules loaded by Windows) and into a host test
// (the modules loaded by the bench's loaders), so that it is checked on machines without Wine too.
#pragma once

#include "panel/panel.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace driver {

using panel::u32;

struct KeyEvent {
    u32 id = 0;
    u32 value = 0;
    bool operator==(const KeyEvent&) const = default;
};
using Events = std::vector<KeyEvent>;

struct ServiceCall {
    u32 offset = 0; // byte offset in the service table
    std::vector<u32> args;
};

// The failures of a run, one line each, prefixed with the context they were found in
// ("Calvet.gau: gauge Flaps: ...").
class Report {
  public:
    class Scope {
      public:
        Scope(Report& r, std::string what) : r_(r) { r_.context_.push_back(std::move(what)); }
        ~Scope() { r_.context_.pop_back(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        Report& r_;
    };
    void fail(const std::string& what);
    const std::vector<std::string>& failures() const { return failures_; }

  private:
    std::vector<std::string> context_;
    std::vector<std::string> failures_;
};

std::string hex(u32 v);
std::string number(double v); // every digit a double holds
std::string describe(const Events& events);

// The two exported records of a loaded module.
struct ModuleRecords {
    panel::ImportTableRecord* import_table = nullptr;
    void* linkage = nullptr;
};

// Loads a module afresh and unloads it: by the Windows loader in loadgau.exe, by the bench's
// loaders in the host test.
class ModuleLoader {
  public:
    virtual ~ModuleLoader() = default;
    virtual ModuleRecords load() = 0;
    virtual void unload() = 0;
};

class Panel {
  public:
    struct Element {
        panel::ElementHeader* record = nullptr;
        u32 kind = 0;
        panel::ModuleVariable* variable = nullptr;
        panel::UpdateCallback callback = nullptr;
        bool has_value = false;
        double shown = 0; // the callback's result, else the variable's value
    };
    struct Box {
        const panel::MouseRect* rect = nullptr;
        int x = 0, y = 0; // gauge coordinates
    };
    struct Gauge {
        panel::GaugeHeader* header = nullptr;
        std::string name;
        panel::ElementHeader* root = nullptr;
        std::vector<Element> elements; // tree order: the root, then each next list depth-first
        const panel::MouseRect* list = nullptr;
        bool armed = false;
        std::vector<Box> boxes;
        // This panel's record for the root image; its address goes into the root's first host
        // word at install, and a version-610 gauge hands back the address of words[1].
        u32 image_record[8] = {};
        bool killed = false;
    };

    explicit Panel(Report& report);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    // Writes the service table's address into ImportTable and runs the initialisation routine;
    // detach runs the shutdown routine.
    void attach(const ModuleRecords& records);
    void detach();
    const std::vector<panel::GaugeHeader*>& headers() const { return headers_; }
    panel::ModuleRoutine initialise_routine() const { return initialise_; }
    panel::ModuleRoutine shutdown_routine() const { return shutdown_; }

    // The lifecycle routines, each checked for the service calls it makes and for its result
    // (the result of the last service it called). install also runs the initialise routine.
    Gauge& install(const std::string& name, u32 arg = 0);
    void query(Gauge& g);
    void update(Gauge& g);
    void generate(Gauge& g, u32 arg);
    void draw(Gauge& g);
    void kill(Gauge& g);
    const std::vector<std::unique_ptr<Gauge>>& gauges() const { return gauges_; }

    // A click at a gauge pixel: the first child box holding it that answers the action runs its
    // mouse function. Empty when no function ran.
    std::optional<u32> click(Gauge& g, int x, int y, u32 flags = panel::kMouseLeftSingle);
    // A mouse function called directly with a point, as the panel system may call it.
    u32 call_mouse_function(panel::MouseFunction f, panel::MousePoint point, u32 flags);

    void set(u32 token, double value);
    double shown(const Gauge& g, std::size_t index) const;
    Events take_events();
    void clear_calls() { calls_.clear(); }
    // The module variable services called (offset and token), in order.
    std::vector<std::pair<u32, u32>> variable_reads() const;

    // Every module routine run so far.
    const std::set<const void*>& routines_run() const { return routines_; }

  private:
    struct Services;
    friend struct Services;

    // Runs module code through the checked call. Returns eax; an update callback's result is
    // stored in *result.
    u32 call(const char* what, const void* routine, std::initializer_list<u32> args,
             double* result = nullptr);
    // Runs one lifecycle routine of g (r0, or r1 with its argument) and compares the tree and
    // mouse list services it called with `want`, asked once the routine has returned.
    void lifecycle(Gauge& g, const char* what, panel::LifecycleRoutine r0,
                   panel::LifecycleArgRoutine r1, u32 arg,
                   const std::function<std::vector<ServiceCall>()>& want);
    Gauge* gauge_for_root(const panel::ElementHeader* root);
    void refresh(panel::ModuleVariable& v) const;
    void update_tree(Gauge& g);
    void layout(Gauge& g, const panel::MouseRect* list);

    Report& report_;
    panel::ImportTableRecord* import_table_ = nullptr;
    panel::ModuleRoutine initialise_ = nullptr;
    panel::ModuleRoutine shutdown_ = nullptr;
    std::vector<panel::GaugeHeader*> headers_;
    std::vector<std::unique_ptr<Gauge>> gauges_;
    Gauge* current_ = nullptr; // the gauge whose lifecycle routine runs
    std::vector<std::pair<u32, double>> tokens_;
    Events events_;
    std::vector<ServiceCall> calls_;
    std::set<const void*> routines_;
};

// The cookie each service returns: a lifecycle routine must hand back the last one it got.
constexpr u32 service_result(u32 offset) {
    return 0x5E000000u | offset;
}

} // namespace driver
