// What the session needs from a running panel: its windows and layout, one update step, pictures,
// mouse actions, the key event log, the model's readings, the token store and the failure keys.
// The bench's panel implements it (bench_panel), the tests' stand-ins too; the session is its one
// caller, and the server calls it through the session under one lock, one call at a time.
#pragma once

#include "bench/draw/box.hpp"
#include "bench/draw/raster.hpp"
#include "bench/panel/gauge_address.hpp"
#include "bench/panel/module_list.hpp"
#include "model/readings.hpp"
#include "panel/panel.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// The mouse actions the page sends: the panel interface's own flags.
inline constexpr std::uint32_t mouse_click = panel::kMouseLeftSingle; // button pressed
inline constexpr std::uint32_t mouse_held = panel::kMouseLeftDrag;    // held down (dragging)

// One box of a gauge's mouse rectangle list, in the gauge's own pixels, with the box already
// placed inside its parents.
struct MouseArea {
    int x = 0, y = 0, w = 0, h = 0;
    int cursor = -1;           // the cursor number; -1 none
    std::uint32_t help_id = 0; // this box's help id (parents) or the enclosing parent's (children)
    std::uint32_t flags = 0;   // mouse actions a child answers; 0 on parents
    bool child = false;
    int depth = 0; // nesting level: 0 for the outermost parent
};

// One element of a gauge's tree, in tree order: what it is, the token its module variable reads
// (0: none, as for a static image) and the failure keys its failure list names.
struct ElementView {
    std::uint32_t kind = 0; // panel::ElementKind: 0 static image, 1 needle, 3 slider, 4 icon
    std::uint32_t token = 0;
    std::vector<std::uint32_t> failure_keys;
};

struct GaugeView {
    std::string name;               // as the panel names it, e.g. "Master_Switches"
    std::string module;             // e.g. "Calvet"
    int key = -1;                   // NN of its gaugeNN line; -1 when not from a panel.cfg
    int line = 0;                   // that line of the panel.cfg
    int x = 0, y = 0, w = 0, h = 0; // where the panel draws it, in panel pixels
    int own_w = 0, own_h = 0;       // its own size (its background bitmap), mouse coordinates
    std::vector<MouseArea> areas;
    std::vector<ElementView> elements;
    int window = 0;        // NN of the [WindowNN] it sits in
    std::size_t index = 0; // its place in that window's layout (the session's count): with
                           // `window`, its address
    // A gauge line the bench cannot run, drawn as a box in its place: no mouse areas, no
    // elements, its own size its place's; it is moved and resized in the editor like any gauge,
    // but takes no mouse action. `guessed`: its line gives no size and the box's is a guess.
    bool placeholder = false;
    bool guessed = false;

    GaugeAddress address() const { return {window, index}; }
};

// What is wrong with the panel, as `gaugebench check` reports it.
struct PanelFinding {
    int line = 0; // of the panel.cfg; 0: the file as a whole
    bool fault = true;
    std::string text; // "FILE:LINE: fault|warning: ..."
    int window = -1;  // NN of the [WindowNN] it concerns; -1: the file as a whole
};

// Where the panel comes from, for the page and for a scenario that loads it again. Cheap to
// ask: what the checks find is findings().
struct PanelSource {
    std::string file;           // the panel.cfg read, as its messages name it
    bool default_panel = false; // the bench's own panel (no file was given)
    std::string window;         // NN of the window shown
    std::string gauges_dir;     // the folder modules were asked to be taken from first; empty: none
    // The faults the panel reader reported for the window shown ("FILE:LINE: fault"); the rest
    // of the panel loaded.
    std::vector<std::string> problems;
    // Problems are listed up to findings_kept, and the rest counted: a file of thousands of bad
    // lines is told by its first few hundred (all of them took seconds and a hundred megabytes
    // an answer).
    static constexpr std::size_t findings_kept = 200;
    std::size_t more_problems = 0;
    // Updates the panel makes by itself when it loads (a reload and a window shown included), so
    // that a replay makes them too.
    int load_updates = 0;
    // False when the panel cannot be loaded again by a scenario (a test's stand-in panel).
    bool replayable = false;
};

// What the checks find in every window of the panel, shown or not (the reader's faults, gauges
// outside their window or overlapping, gaps in the gaugeNN numbering, modules the simulator would
// not find), each once, in line order, each with its window: the first findings_kept of them,
// and how many more there are.
struct PanelFindings {
    std::vector<PanelFinding> listed;
    std::size_t more = 0;
};

struct KeyEventEntry {
    std::uint64_t seq = 0; // 1 for the first event since the panel was loaded
    std::uint32_t id = 0;
    std::uint32_t value = 0;
    std::string meaning; // what the panel's model does with it; empty if nothing
};

// A value of the aircraft as the gauges see it (the model's readings table).
using Reading = model::Reading;

struct TokenEntry {
    std::uint32_t id = 0;
    double value = 0;
    std::string name;     // what the token stands for, empty if unknown
    bool integer = false; // stored as a 32-bit integer (e.g. the fuel selector)
    bool pinned = false;  // set by hand: the model does not write it (the session marks it)
    std::string unit;     // its unit, or what its values mean ("0 off, 1 on")
    std::string range;    // the values it takes, as the token table gives them
    // The whole numbers an integer token takes by hand.
    std::int32_t least = std::numeric_limits<std::int32_t>::min();
    std::int32_t most = std::numeric_limits<std::int32_t>::max();
};

struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba; // top row first, 4 bytes per pixel
    // Set by the panel that draws into it: whether the frame still holds the last picture that
    // panel drew (0: never drawn into).
    std::uint64_t stamp = 0;
};

// A box of panel pixels (see bench/draw/box.hpp: unite, overlap, merge_overlapping).
using Rect = Box;

// One window of the panel.cfg, as the page lists them to switch between.
struct WindowEntry {
    int number = 0; // NN of [WindowNN]
    std::string title;
    std::string ident;
    bool visible = true;
    bool shown = false;        // the window the panel shows now
    bool open = false;         // its gauges are updated and drawn
    int width = 0, height = 0; // its design size, panel pixels at scale 1
    // Where it lies on the screen at scale 1 (window_place.hpp); empty when it cannot be drawn.
    Rect place{};
    int zorder = 0; // a higher one lies over a lower one, equal ones in panel order
};

// An element of a gauge as it is drawn now: the value it shows (none for a static image), the
// bitmap it draws, where its top-left corner stands (a needle's pivot) in the gauge's pixels and,
// for a needle, its bearing in degrees clockwise from straight up.
struct ElementReading {
    bool has_value = false;
    double shown = 0;
    std::uint32_t bitmap_id = 0;
    int x = 0, y = 0;
    double bearing = 0;
};

struct MouseOutcome {
    bool hit = false; // a child answering the action lay under the point and ran
    int cursor = -1;
    std::uint32_t help_id = 0;
};

// The panel's windows in panel order, placed on a screen of `screen` pixels at scale 1.
struct WindowList : std::vector<WindowEntry> {
    std::array<int, 2> screen{};
};

// Some of the key events, oldest first, and how many were sent since the panel was loaded.
struct KeyEvents : std::vector<KeyEventEntry> {
    std::uint64_t count = 0;
};

// A failure key a gauge carries, and whether it is set.
struct FailureKey {
    std::uint32_t key = 0;
    bool on = false;
    bool operator==(const FailureKey&) const = default;
};

// What a window is asked to do.
enum class WindowChange { open, close, show };

// How a panel is loaded again: afresh (modules, aircraft and event log new: Reset), or in place
// after one of its files changed (the gauges placed anew, the aircraft and every module whose
// file did not change carrying on).
enum class Reload { afresh, in_place };

// The running panel as the session drives it. Every window of the panel is reached through the
// same calls: a gauge by its address (window number and index), a picture by its window's
// number; which window is shown is the front-ends' matter (WindowEntry::shown), not a second set
// of calls.
class LivePanel {
  public:
    virtual ~LivePanel() = default;

    // ---- what it is ------------------------------------------------------------------------
    virtual PanelSource source() const = 0;
    // Computed when asked, and kept until the panel loads again.
    virtual PanelFindings findings() const { return {}; }
    // The files the panel was loaded from (its panel.cfg, backgrounds, modules), to watch.
    virtual std::vector<std::string> files() const { return {}; }
    // The folders its modules are looked for in (module_search_path()) and the modules found
    // there with their gauges (list_modules()), for the page's palette; none for a panel not
    // loaded from files.
    virtual ModuleList modules() { return {}; }
    // The panel.cfg's bytes as the panel was loaded from them (empty for a stand-in), for edits
    // saved over it: a save is refused when the file no longer holds them.
    virtual std::string config_bytes() const { return {}; }
    // Faults of module code since the panel was loaded, one line each; the gauge is drawn
    // crossed out and no longer called.
    virtual std::vector<std::string> faults() const { return {}; }

    // ---- its windows and gauges ----------------------------------------------------------------
    // The windows, placed on a screen of screen[0] x screen[1] pixels at scale 1, or on the
    // panel's own screen (as wide as the widest window and three quarters as tall); every window
    // its gauges are in is listed, with its size.
    virtual WindowList windows(std::optional<std::array<int, 2>> screen = std::nullopt) const = 0;
    // The gauges of every window, window by window in panel order, each window's gauges in
    // drawing order and then its placeholders in line order: the session numbers each window's
    // in this order (GaugeView::index), and that is their address.
    virtual std::vector<GaugeView> layout() const = 0;
    // Opens, closes or shows window `number` without reloading anything; a window that opens
    // shows its gauges' state at once, a window shown is opened. False, nothing changed, when
    // there is no such window; PanelError when it cannot be drawn.
    virtual bool set_window(int number, WindowChange change) {
        (void)number, (void)change;
        return false;
    }

    // What the elements of a gauge that runs show now, in tree order (none for a placeholder).
    virtual std::vector<ElementReading> elements(GaugeAddress gauge) const {
        (void)gauge;
        return {};
    }
    // A picture drawn whole at `scale`: window `window`, or with `gauge` that gauge of it alone
    // at its own size. std::out_of_range when there is no such window or gauge,
    // std::runtime_error when it is too large to draw.
    virtual Image picture(int window, std::optional<std::size_t> gauge, double scale) = 0;

    // ---- running ---------------------------------------------------------------------------
    // One update at 18 Hz: every gauge, then the model.
    virtual void update() = 0;
    // Brings `frame` up to date with window `window`'s picture at `scale` (its size times the
    // scale, rounded), open or not. The caller keeps a frame for each window and scale it shows
    // and passes it every time. Only what changed since the panel last drew into that frame is
    // drawn into it; all of it when the panel drew another frame of the window at that scale
    // since (a snapshot), after a reload, and the first time. Returns false, frame untouched,
    // when nothing changed; otherwise true, with `dirty` the boxes that changed: one per gauge
    // drawn again, boxes that overlap merged (the whole frame when drawn afresh). Throws
    // std::runtime_error when the window is too large to draw at that scale, std::out_of_range
    // when there is no such window.
    virtual bool render(int window, double scale, Frame& frame, std::vector<Rect>& dirty) = 0;
    // Draws into `frame`, whole, the screen of screen[0] x screen[1] pixels at scale 1 drawn at
    // `scale`, with every open window in place over the backdrop, as `render --screen` draws
    // it. False, frame untouched, for a panel without windows to place (a stand-in).
    virtual bool render_screen(double scale, std::array<int, 2> screen, Frame& frame) {
        (void)scale, (void)screen, (void)frame;
        return false;
    }
    // A mouse action at (x, y) in the gauge's own pixels; the caller has checked both (and that
    // it is no placeholder).
    virtual MouseOutcome mouse(GaugeAddress gauge, int x, int y, std::uint32_t flags) = 0;
    // The newest of the key events numbered above `after`, at most `limit` of them.
    virtual KeyEvents events(std::uint64_t after, std::size_t limit) const = 0;
    virtual std::vector<Reading> readings() const = 0;
    virtual std::vector<TokenEntry> tokens() const = 0;
    // Holds a token at `value` (the panel's own logic no longer writes it), or with none lets
    // the panel write it again. False when the token is not one the panel knows, or when one
    // let go was not held.
    virtual bool hold_token(std::uint32_t id, std::optional<double> value) = 0;
    // The failure keys the gauges carry, and which are set.
    virtual std::vector<FailureKey> failures() const = 0;
    virtual void set_failure(std::uint32_t key, bool on) = 0;
    // Loads the panel again from its files (see Reload). Loaded afresh, the new panel loads
    // beside the running one and replaces it only once it has loaded; when it cannot load
    // (PanelError) the running panel goes on as it was, and so in place. Returns a line for a
    // person saying what else happened (a module loaded again), empty when nothing did.
    virtual std::string reload(Reload how) = 0;
};

} // namespace bench
