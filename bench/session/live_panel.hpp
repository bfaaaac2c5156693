// What the web server needs from a running panel: its layout, one update step, a picture, mouse
// actions, the key event log, the model's readings, the token store and the failure keys. The
// bench's panel implements it; the server holds it behind one lock and calls it from its threads
// one at a time.
#pragma once

#include "bench/draw/box.hpp"
#include "bench/panel/module_list.hpp"
#include "model/readings.hpp"
#include "panel/panel.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace bench {

class Panel;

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
    int window = 0; // NN of the [WindowNN] it sits in
    // A gauge line the bench cannot run, drawn as a box in its place: no mouse areas, no
    // elements, its own size its place's; it is moved and resized in the editor like any gauge,
    // but takes no mouse action. `guessed`: its line gives no size and the box's is a guess.
    bool placeholder = false;
    bool guessed = false;
};

// What is wrong with the panel, as `gaugebench check` reports it.
struct PanelFinding {
    int line = 0; // of the panel.cfg; 0: the file as a whole
    bool fault = true;
    std::string text; // "FILE:LINE: fault|warning: ..."
    int window = -1;  // NN of the [WindowNN] it concerns; -1: the file as a whole
};

// Where the panel shown comes from, for the page and for a scenario that loads it again.
struct PanelSource {
    std::string file;           // the panel.cfg read, as its messages name it
    bool default_panel = false; // the bench's own panel (no file was given)
    std::string window;         // NN of the window shown
    std::string gauges_dir;     // the folder modules were asked to be taken from first; empty: none
    // The faults the panel reader reported for the window shown ("FILE:LINE: fault"); the rest
    // of the panel loaded.
    std::vector<std::string> problems;
    // What the checks find in every window of the panel, shown or not (the reader's faults,
    // gauges outside their window or overlapping, gaps in the gaugeNN numbering, modules the
    // simulator would not find), each once, in line order, each with its window.
    std::vector<PanelFinding> findings;
    // Problems and findings are listed up to findings_kept each, and the rest counted: a file
    // of thousands of bad lines is told by its first few hundred (all of them took seconds and
    // a hundred megabytes an answer).
    static constexpr std::size_t findings_kept = 200;
    std::size_t more_problems = 0, more_findings = 0;
    // Updates the panel makes by itself when it loads (reset() and show_window() included), so
    // that a replay makes them too.
    int load_updates = 0;
    // False when the panel cannot be loaded again by a scenario (a test's stand-in panel).
    bool replayable = false;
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

struct MouseOutcome {
    bool hit = false; // a child answering the action lay under the point and ran
    int cursor = -1;
    std::uint32_t help_id = 0;
};

class LivePanel {
  public:
    virtual ~LivePanel() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;
    // The window shown's gauges in drawing order, then its placeholders in line order.
    virtual std::vector<GaugeView> layout() const = 0;

    // One update at 18 Hz: every gauge, then the model.
    virtual void update() = 0;
    // Brings `frame` up to date with the panel's picture at `scale` (the panel's size times the
    // scale, rounded). The caller keeps a frame for each scale it shows and passes it every time.
    // Only what changed since the panel last drew into that frame is drawn into it; all of it
    // when the panel drew another frame at that scale since (a snapshot), after a reset, and
    // the first time. Returns false, frame untouched, when nothing it shows changed; otherwise
    // true, with `dirty` the boxes that changed: one per gauge drawn again, boxes that overlap
    // merged (the whole frame when drawn afresh). Throws std::runtime_error when the panel is
    // too large to draw at that scale.
    virtual bool render(double scale, Frame& frame, std::vector<Rect>& dirty) = 0;
    // A mouse action at (x, y) in gauge `gauge`'s own pixels; the caller has checked both (and
    // that it is no placeholder).
    virtual MouseOutcome mouse(std::size_t gauge, int x, int y, std::uint32_t flags) = 0;

    // Key events sent since the panel was loaded, and the newest of those numbered above
    // `after`, at most `limit` of them, oldest first.
    virtual std::uint64_t event_count() const = 0;
    virtual std::vector<KeyEventEntry> events(std::uint64_t after, std::size_t limit) const = 0;
    virtual std::vector<Reading> readings() const = 0;
    virtual std::vector<TokenEntry> tokens() const = 0;
    // False when the token is not one the panel knows.
    virtual bool set_token(std::uint32_t id, double value) = 0;
    // Lets the panel's own logic write a token set by hand again; false when it was not.
    virtual bool release_token(std::uint32_t id) = 0;

    // Failure keys the gauges carry, and which are set now.
    virtual std::vector<std::uint32_t> failure_keys() const = 0;
    virtual std::vector<std::uint32_t> failures() const = 0;
    virtual void set_failure(std::uint32_t key, bool on) = 0;

    // Unloads and loads the modules again: fresh module state, fresh model, empty event log. A
    // panel loaded from files reads them again. The new panel loads beside the running one and
    // replaces it only once it has loaded; when it cannot load (PanelError), the running panel
    // goes on as it was.
    virtual void reset() = 0;
    // The panel loaded again from its files after one of them changed: the gauges are placed
    // anew while the aircraft model and every module whose file did not change carry on with
    // their state, so a layout change leaves switches and engine as they were. A module whose
    // file changed starts afresh. Returns a line for a person saying what else happened (a
    // module loaded again), empty when only the layout changed. Throws PanelError as reset()
    // does, the running panel going on as it was.
    virtual std::string reload() {
        reset();
        return {};
    }
    // The files the panel was loaded from (its panel.cfg, backgrounds, modules), to watch.
    virtual std::vector<std::string> files() const { return {}; }
    // The folders its modules are looked for in (module_search_path()) and the modules found
    // there with their gauges (list_modules()), for the page's palette; none for a panel not
    // loaded from files.
    virtual ModuleList modules() { return {}; }

    // The panel's windows, and a switch to another one ("NN" or an ident): it becomes the
    // window shown (opened when closed); nothing is loaded again, the aircraft and the modules'
    // state carry on. False, nothing changed, when there is no such window; PanelError when it
    // cannot be drawn. A panel of one window need not offer these.
    virtual std::vector<WindowEntry> windows() const { return {}; }
    virtual bool show_window(const std::string& which) {
        (void)which;
        return false;
    }
    // Opens or closes a window ("NN" or an ident) without reloading anything; a window that
    // opens shows its gauges' state at once. False when there is no such window; PanelError
    // when it cannot be drawn.
    virtual bool set_window_open(const std::string& which, bool open) {
        (void)which, (void)open;
        return false;
    }
    // The gauges of every window, window by window in panel order (GaugeView::window names
    // each one's), and a mouse action on one of them by its index there (never a placeholder).
    // A panel of one window answers with layout() and mouse().
    virtual std::vector<GaugeView> panel_layout() const { return layout(); }
    // The screen the windows are placed on, at scale 1: as wide as the widest window and three
    // quarters as tall. A panel of one window answers with its own size.
    virtual std::array<int, 2> screen_size() const { return {width(), height()}; }
    // The windows as windows() gives them, but placed on a screen of screen[0] x screen[1]
    // pixels at scale 1 instead of the panel's own.
    virtual std::vector<WindowEntry> windows_on(std::array<int, 2> screen) const {
        (void)screen;
        return windows();
    }
    // Draws into `frame`, whole, the screen of screen[0] x screen[1] pixels at scale 1 drawn at
    // `scale`, with every open window in place over the backdrop, as `render --screen` draws
    // it. False, frame untouched, for a panel without windows to place (a stand-in).
    virtual bool render_screen(double scale, std::array<int, 2> screen, Frame& frame) {
        (void)scale, (void)screen, (void)frame;
        return false;
    }
    // Brings `frame` up to date with window `window`'s picture (its index in windows()), as
    // render() does for the window shown. A panel of one window answers with render().
    virtual bool render_window(std::size_t window, double scale, Frame& frame,
                               std::vector<Rect>& dirty) {
        (void)window;
        return render(scale, frame, dirty);
    }
    // The size of window `window`'s picture at scale 1.
    virtual std::array<int, 2> window_size(std::size_t window) const {
        (void)window;
        return {width(), height()};
    }
    virtual MouseOutcome panel_mouse(std::size_t gauge, int x, int y, std::uint32_t flags) {
        return mouse(gauge, x, y, flags);
    }
    // Faults of module code since the panel was loaded, one line each; the gauge is drawn
    // crossed out and no longer called.
    virtual std::vector<std::string> faults() const { return {}; }
    // Where the panel comes from; see PanelSource.
    virtual PanelSource source() const { return {}; }
    // The panel.cfg's bytes as the panel shown was loaded from them (empty for a stand-in), for
    // edits saved over it: a save is refused when the file no longer holds them.
    virtual std::string config_bytes() const { return {}; }
    // The bench's own panel behind this one, for what only it can answer (a scenario's
    // expectations on elements and pictures); null for a stand-in.
    virtual Panel* bench_panel() { return nullptr; }
};

} // namespace bench
