// The stand-in for the simulator's panel system: the panel service table, the element engine,
// mouse rectangle hit testing and dispatch, the token variable store, the key event log and the
// failure switches.
//
// Typical use:
//
//     host::PanelSystem ps;
//     auto mod = host::Module::open("dist/Dunmere.gau");
//     ps.attach(*mod);                            // service table -> ImportTable, init routine
//     host::Gauge& g = ps.install(*mod, "dunmere");  // install + initialise routines
//     ps.set(415, 800.0);                         // token 415 (degrees Rankine)
//     ps.update(g);                               // update routine -> UpdateElementTree
//     double shown = g.elements()[1].shown;       // the needle's value after its callback
//     ps.kill(g);                                 // kill routine; g is gone afterwards
//
// The services are plain stdcall routines without a context argument, so they find their panel
// system per call: the one whose call into a module runs on this thread (each PanelSystem marks
// itself around every module routine it calls). Several PanelSystems may exist at once (a panel
// loads beside the one it replaces); each has its own table, tokens, trees and key events. A
// module must be attached to the PanelSystem before its gauges are installed; a Module must outlive
// the gauges installed from it (kill them first). A module that calls a slot of the service table
// the panel system does not offer, or a service while no PanelSystem exists, faults: a stdcall
// routine whose argument count is unknown cannot return to it, so its call ends as a fault would
// ("... faulted: called the panel service table at offset 120, which is not a service of the
// panel system"), and the gauge whose routine it was is marked faulted. Only when no module call
// is in progress (host code calling the table itself) does it print one line and abort.
#pragma once

#include "host/module.hpp"
#include "panel/panel.hpp"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// One call a module made into the service table, as recorded for tests. `args` are the 32-bit
// stack arguments in order (pointers as addresses).
struct ServiceCall {
    std::uint32_t offset = 0; // byte offset in the service table (96 ... 160)
    std::string name;         // "InstallElementTree", ...
    std::vector<std::uint32_t> args;
};

struct KeyEvent {
    std::uint32_t id = 0;
    std::uint32_t value = 0;
    bool operator==(const KeyEvent&) const = default;
};

// The panel system's own record for a version-610 root image. InstallElementTree writes its
// address into the root's first host word (offset 60); the module passes the address of `words[1]`
// to AttachMouseList.
struct HostImageRecord {
    std::uint32_t words[8] = {};
};

// One element of an installed gauge, in tree order (the root first, then each next list
// depth-first in list order: an element's children follow it and are drawn over it).
struct ElementState {
    panel::ElementHeader* record = nullptr;
    std::uint32_t kind = 0; // panel::ElementKind
    int depth = 0;          // root 0, its next list 1, ...
    int parent = -1;        // index in Gauge::elements(), -1 for the root
    // The value the element shows after the last update: the callback's result when the element
    // has a callback, else its module variable's value (an integer token read as its unsigned
    // 32-bit integer). Static images have no value (has_value false, shown 0).
    bool has_value = false;
    double shown = 0;
    // A failure key of the element's failure list is active (PanelSystem::set_failure).
    bool failed = false;
    // The element's module variable (needle, icon, slider) or nullptr (static image).
    panel::ModuleVariable* variable = nullptr;
    panel::UpdateCallback callback = nullptr;
    // A needle's nonlinearity table as the panel system last checked it (at install and after
    // each of the gauge's routines): nullptr when it has none, or when the module moved it out of
    // its memory (the gauge is then faulted). What draws a needle reads this, not the record.
    const panel::NonlinearityEntry* table = nullptr;
    std::uint32_t table_count = 0;
};

// A mouse rectangle list laid out in gauge coordinates.
struct MouseBox {
    const panel::MouseRect* rect = nullptr;
    std::uint32_t type = 0;                  // panel::kMouseParent or panel::kMouseChild
    int x = 0, y = 0, width = 0, height = 0; // gauge pixels (parents' offsets added)
    int depth = 0;                           // outermost parent 0
    int parent = -1;                         // index of the enclosing parent box, -1 outermost
    // A point is inside when x <= px < x + width and y <= py < y + height. The outermost parent
    // with its (0, 0, 0, 0) box stands for the whole gauge.
    bool contains(int px, int py) const;
};

// What the mouse is over: the child box hit (if any), its cursor, and the help id of the
// enclosing parent (innermost parent containing the point, or the hit child's parent; walking
// outwards to the first parent that has a help id).
struct MouseHit {
    const panel::MouseRect* child = nullptr;  // nullptr when no child is under the point
    int child_index = -1;                     // index in Gauge::mouse_boxes()
    std::int32_t cursor = -1;                 // the child's cursor, -1 when none
    std::uint32_t help_id = 0;                // 0 when none
    const panel::MouseRect* parent = nullptr; // the parent the help id came from (or innermost)
    // The child a mouse action with the flags asked for runs (see mouse_target), -1 when none.
    int target = -1;
};

// Lays out a mouse rectangle list in gauge coordinates, in list order (parents and children; end
// records are not boxes). `inside(p, n)` says whether n bytes at p may be read (the list's
// module); a list that leaves it, has no end, closes a parent that is not open or holds an
// unknown record type gives an error text, and `out` is then incomplete.
std::string layout_mouse_list(const panel::MouseRect* list, std::vector<MouseBox>& out,
                              const std::function<bool(const void*, std::size_t)>& inside);

// What lies under the point (see MouseHit), and the child an action with `flags` runs, in one
// walk over the boxes.
MouseHit mouse_hit(const std::vector<MouseBox>& boxes, int x, int y, std::uint32_t flags = 0);

// The child a mouse action at (x, y) with these flags runs: the first child in list order that
// contains the point, has a mouse function and whose mouse flags share a bit with `flags`.
// Returns its index in `boxes`, or -1.
int mouse_target(const std::vector<MouseBox>& boxes, int x, int y, std::uint32_t flags);

class PanelSystem;

// A gauge installed by PanelSystem::install: its header, its element tree in tree order with the
// values shown after the last update, and its mouse boxes. Owned by the PanelSystem until killed.
class Gauge {
  public:
    Module& module() const { return *module_; }
    panel::GaugeHeader* header() const { return header_; }
    std::string name() const;
    std::uint32_t version() const;
    panel::ElementHeader* root() const;
    // Size of the root bitmap (the gauge's own pixel size); 0 x 0 when it has no such bitmap.
    int width() const;
    int height() const;

    const std::vector<ElementState>& elements() const;
    // The element state for this record, or nullptr.
    const ElementState* element(const panel::ElementHeader* record) const;

    // The mouse rectangle list in force: version 610 while attached (install to kill), version
    // 700 from the header. nullptr when none. armed(): ArmMouseList was called (always true for
    // version 700).
    const panel::MouseRect* mouse_list() const;
    bool armed() const;
    const std::vector<MouseBox>& mouse_boxes() const;

    // Counts of generic steps the gauge's routines made (for tests and the renderer).
    int updates() const;
    int draws() const;

    // A routine of the gauge faulted ("FILE: gauge NAME: ROUTINE at ... faulted: REASON"; empty
    // while it has not). A faulted gauge's routines are not called again, its kill routine
    // included; its elements keep the values they last showed.
    const std::string& fault() const { return fault_; }
    bool faulted() const { return !fault_.empty(); }

  private:
    friend class PanelSystem;
    struct Tree;
    Gauge(Module& m, panel::GaugeHeader* h) : module_(&m), header_(h) {}
    Module* module_;
    panel::GaugeHeader* header_;
    std::shared_ptr<Tree> tree_;
    bool released_ = false; // its kill routine gave the tree back (KillElementTree)
    std::string fault_;
};

class PanelSystem {
  public:
    PanelSystem();
    ~PanelSystem();
    PanelSystem(const PanelSystem&) = delete;
    PanelSystem& operator=(const PanelSystem&) = delete;

    // The panel system the services answer: the one whose call into a module runs on this
    // thread; outside such a call (host code calling the table itself), the only one there is,
    // or nullptr when there are none or several.
    static PanelSystem* active();

    // The service table: 64 32-bit words; the 13 services at byte offsets 96 ... 160.
    const std::uint32_t* service_table() const;

    // Writes the service table address into the module's ImportTable and calls the module's
    // initialisation routine. detach() calls its shutdown routine (it does not kill gauges).
    // Every module routine runs through call_module (host/module_call.hpp): a routine that
    // faults throws ModuleFault, "FILE: ROUTINE at ... faulted: REASON" here and
    // "FILE: gauge NAME: ROUTINE at ... faulted: REASON" for a gauge's routines (install,
    // initialise, query, update with its callbacks, generate, draw, kill, mouse functions),
    // which also marks the gauge faulted (Gauge::fault): from then on the calls below leave it
    // alone (click returns nothing) and kill only removes it.
    void attach(Module& m);
    void detach(Module& m);

    // ---- Element engine: each call runs the gauge header's routine, which comes back through
    // the service table. install runs the install routine (argument `arg`) and then the
    // initialise routine; it throws ModuleError when the module has no gauge of that name or the
    // install routine did not install the gauge's tree.
    Gauge& install(Module& m, std::string_view gauge_name, std::uint32_t arg = 0);
    void query(Gauge& g);
    void update(Gauge& g);
    void generate(Gauge& g, std::uint32_t arg = 0);
    void draw(Gauge& g);
    void kill(Gauge& g); // runs the kill routine; `g` is destroyed
    const std::list<std::unique_ptr<Gauge>>& gauges() const { return gauges_; }

    // ---- Mouse. Coordinates are gauge pixels (of the root bitmap, unscaled).
    MouseHit hit(const Gauge& g, int x, int y) const;
    // Runs the mouse function of the first child (list order) that contains the point and whose
    // mouse flags include one of `flags`, passing MousePoint{x, y} and `flags`. Returns the
    // function's result, or nothing when no function ran. A mouse function the module's memory
    // does not hold as code is the gauge's fault, as one that faults is.
    // With `hit`, what lay under the point before the function ran is written there, from the
    // same hit test.
    std::optional<std::uint32_t> click(Gauge& g, int x, int y,
                                       std::uint32_t flags = panel::kMouseLeftSingle,
                                       MouseHit* hit = nullptr);

    // ---- Token variables. Unset tokens read 0. Integer tokens (307, the fuel selector, by
    // default) are written into a module variable as a 32-bit integer in the first four bytes
    // (the value truncated toward zero), the other four bytes zero; all others as a double.
    void set(std::uint32_t token, double value);
    double get(std::uint32_t token) const;
    void set_integer_token(std::uint32_t token, bool integer = true);
    bool is_integer_token(std::uint32_t token) const;
    // Writes the token's current value into a module variable (what refresh does).
    void refresh(panel::ModuleVariable& v) const;

    // ---- Key events sent by the modules (FireKeyEvent), in order. The listener, when set, runs
    // inside FireKeyEvent after the event is logged (the aircraft model reacts there). The log
    // keeps the newest events only, at least key_events_kept and at most twice that many, so
    // that a panel running for days holds no more than a panel running for minutes:
    // key_events() holds events key_event_count() - key_events().size() + 1 up to
    // key_event_count(), numbered from 1 for the first event sent (or since clear_key_events).
    static constexpr std::size_t key_events_kept = 4096;
    const std::vector<KeyEvent>& key_events() const { return key_events_; }
    std::uint64_t key_event_count() const { return key_events_dropped_ + key_events_.size(); }
    void clear_key_events() {
        key_events_.clear();
        key_events_dropped_ = 0;
    }
    void set_key_listener(std::function<void(const KeyEvent&)> listener);

    // ---- Every service call, in order, while recording is on (the default, for tests). A panel
    // that runs for long turns it off so the log does not grow without end.
    const std::vector<ServiceCall>& calls() const { return calls_; }
    void clear_calls() { calls_.clear(); }
    void record_calls(bool on) { record_calls_ = on; }

    // ---- Failures: an element whose failure list names an active key is marked failed.
    void set_failure(std::uint32_t key, bool active = true);
    bool failure(std::uint32_t key) const { return failures_.count(key) != 0; }

    // The services' implementations (called from the service table's routines).
    struct Services;

  private:
    friend struct Services;
    template <class Fn> void drive(Gauge& g, Fn&& fn);
    // Marks `g` faulted with `what` (unless it already is) and throws ModuleFault(what).
    [[noreturn]] static void fail(Gauge& g, std::string what);
    // One of the gauge header's routines, checked to lie in the module's code; one that does
    // not is the gauge's fault (fail).
    template <class R> static R gauge_routine(Gauge& g, R r, const char* which);
    void release_tree(Gauge& g);
    std::shared_ptr<Gauge::Tree> tree_for_root(panel::ElementHeader* root) const;
    void update_tree(Gauge::Tree& t);
    void refresh_failures(Gauge::Tree& t);
    std::string check_tables(Gauge& g);
    Gauge* find_gauge(const panel::GaugeHeader* h) const;

    std::vector<std::uint32_t> table_;
    std::map<std::uint32_t, double> tokens_;
    std::set<std::uint32_t> integer_tokens_;
    std::vector<KeyEvent> key_events_;
    std::uint64_t key_events_dropped_ = 0; // sent before key_events_.front()
    std::function<void(const KeyEvent&)> key_listener_;
    std::vector<ServiceCall> calls_;
    bool record_calls_ = true;
    std::set<std::uint32_t> failures_;
    std::list<std::unique_ptr<Gauge>> gauges_;
    // Installed element trees by root element (instances of one gauge share its static records,
    // and so its tree).
    std::map<panel::ElementHeader*, std::shared_ptr<Gauge::Tree>> trees_;
    Gauge* current_ = nullptr; // the gauge whose routine is running
    std::string fault_;        // what a service found wrong during that routine
};

} // namespace host
