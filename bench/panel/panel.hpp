// A running panel: every window of a panel.cfg in one panel system, as the simulator runs a
// panel. Each module file is loaded once and attached once, whatever windows its gauges sit in,
// so its gauges share the module's state across windows; there is one token store, one aircraft
// model answering their key events, and one update tick that advances the model and updates the
// gauges of every open window, window by window in panel order. Windows open and close at any
// time without reloading anything. One window is the one shown (the one `render` draws and the
// single-window calls below answer for): the first visible window with gauges, or the one
// named. Problems with the panel (a bad line, a missing module, gauge or background) are
// collected as messages naming file and line; the gauges that can be shown still are. A panel
// that cannot be shown at all (no such file or window, an absurd size of the window shown) is a
// PanelError.
#pragma once

#include "bench/draw/panel_drawing.hpp"
#include "bench/panel/panel_config.hpp"
#include "bench/panel/panel_files.hpp"
#include "host/module.hpp"
#include "host/panel_system.hpp"
#include "model/aircraft.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

struct PlacedGauge {
    std::string module;
    std::string name;
    host::Gauge* gauge = nullptr;
    int x = 0, y = 0, width = 0, height = 0; // design units of the window
    int window = 0;                          // NN of the [WindowNN] it sits in
    int index = 0;                           // NN of its gaugeNN line
    int line = 0;                            // that line of the panel.cfg
};

// A gauge line the bench cannot run: its module is missing, found only as a cabinet of
// text-defined gauges, or does not load, or it has no such gauge. It keeps its place on the
// window as a labelled box, so that a designer still sees where the gauge is and can move it in
// the page's editor; it is not updated, clicked or looked up by name. Its line's fault is among
// the window's problems.
struct Placeholder {
    std::string module;
    std::string name; // the gauge the line names; empty when it names the module alone
    int x = 0, y = 0, width = 0, height = 0; // design units of the window
    bool guessed = false; // the line gave no height: the size is the bench's guess
    int window = 0;       // NN of the [WindowNN] it sits in
    int index = 0;        // NN of its gaugeNN line
    int line = 0;         // that line of the panel.cfg
    std::string label() const { return name.empty() ? module : module + "!" + name; }
};

// One window of the panel as loaded: its definition, its gauges in drawing order, its size in
// design units, whether it is open, and its picture.
struct LoadedWindow {
    PanelWindow config;
    std::vector<PlacedGauge> gauges;
    // Its gauge lines that cannot be run, in line order. Kept apart from `gauges`, which are all
    // running gauges: everything that updates, clicks, finds or reads a gauge works on those
    // alone, and only the drawing, the window's size and the layout take these too.
    std::vector<Placeholder> placeholders;
    // The faults of its own lines (its gauges and background), "FILE:LINE: fault".
    std::vector<std::string> problems;
    // Why it cannot be drawn (larger than the bench draws); empty when it can. Such a window
    // stays closed.
    std::string fault;
    int width = 0, height = 0;
    bool open = false;
    PanelDrawing drawing;
    std::string number() const; // "NN"
};

// A window placed on the screen (window_place.hpp), in screen pixels at the scale asked for.
struct ScreenWindow {
    std::size_t window = 0; // index in Panel::windows()
    Box box;
};

struct PanelOptions {
    // Where Module.gau files are looked for first; after it come the panel.cfg's folder, a
    // "gauges" folder beside it, the simulator tree's Gauges folder and the dist folders of
    // default_module_dirs() (module_search_path).
    std::filesystem::path gauges_dir;
    bool with_model = true; // the aircraft model answers key events and writes tokens
    // The window shown: "NN" of [WindowNN] or an ident=, hidden windows included; empty: the
    // first visible window with gauges.
    std::string window;
};

// A panel that cannot be shown. what() is one line naming the file (and line); `problems` holds
// the faults found before it, one line each, so that nothing is lost.
struct PanelError : std::runtime_error {
    PanelError(const std::string& what, std::vector<std::string> earlier = {})
        : std::runtime_error(what), problems(std::move(earlier)) {}
    std::vector<std::string> problems;
};

class Panel {
  public:
    // cfg_path is a panel.cfg, or a folder find_panel_cfg() finds one in; empty: the default
    // panel. Throws PanelError.
    static std::unique_ptr<Panel> open(const std::filesystem::path& cfg_path,
                                       const PanelOptions& options = {});
    // `folder` is where the panel.cfg lies: its background and modules are looked for there.
    // Throws PanelError.
    static std::unique_ptr<Panel> from_config(PanelConfig cfg, const std::filesystem::path& folder,
                                              const PanelOptions& options = {});
    ~Panel();

    // The panel reader's faults and those of the window shown's lines; all_problems() has every
    // window's, in panel order.
    const std::vector<std::string>& problems() const { return problems_; }
    std::vector<std::string> all_problems() const;
    const PanelConfig& config() const { return config_; }
    const std::filesystem::path& folder() const { return folder_; }
    const PanelWindow& window() const { return shown().config; }
    bool has_background() const { return shown().drawing.has_background(); }
    // Faults of module code while the panel ran ("FILE: gauge NAME: ROUTINE at ... faulted:
    // REASON"), in order; each is also written to stderr as it happens. The gauge stays on the
    // panel, drawn crossed out, and is no longer called.
    const std::vector<std::string>& faults() const { return faults_; }
    // The gauges of the window shown.
    const std::vector<PlacedGauge>& gauges() const { return shown().gauges; }
    // The window shown's gauge lines that cannot be run, drawn as boxes in their place.
    const std::vector<Placeholder>& placeholders() const { return shown().placeholders; }
    // A gauge by name: "NN/NAME" or "IDENT/NAME" is the gauge of that name in that window; a
    // name alone is the window shown's gauge of that name, else the one gauge of that name in
    // the other windows (none when several have it). Exact names first, then ignoring case.
    PlacedGauge* find(std::string_view name);
    // The name find() takes back to this gauge: its own when that finds it, else "NN/NAME".
    std::string name_of(const PlacedGauge& g);
    int width() const { return shown().width; }
    int height() const { return shown().height; }
    int ticks() const { return ticks_; }

    // ---- windows ---------------------------------------------------------------------------
    // Every window of the panel, in panel order (hidden ones too).
    const std::vector<std::unique_ptr<LoadedWindow>>& windows() const { return windows_; }
    std::size_t shown_index() const { return shown_; }
    // The window "NN" or an ident names (as --window does), or nothing.
    std::optional<std::size_t> window_index(std::string_view which) const;
    // Opens or closes a window. A window that opens has its gauges updated at once, so that it
    // shows their current state. Opening a window that cannot be drawn throws PanelError.
    void set_open(std::size_t index, bool open);
    // Makes a window the one shown, opening it; throws PanelError when it cannot be drawn.
    void select(std::size_t index);
    // A window's picture (see PanelDrawing::render).
    const Image& render_window(std::size_t index, double scale = 1.0,
                               std::vector<Box>* drawn = nullptr) {
        return windows_.at(index)->drawing.render(scale, drawn);
    }
    // The screen at a scale: as wide as the widest window and three quarters as tall (or
    // width x height pixels when given), and where each open window lies on it, in drawing
    // order (zorder, then panel order).
    std::array<int, 2> screen_size(double scale = 1.0) const;
    std::vector<ScreenWindow> screen_layout(double scale = 1.0, int width = 0,
                                            int height = 0) const;
    // The screen with every open window drawn in place over the bench's backdrop.
    Image render_screen(double scale = 1.0, int width = 0, int height = 0);

    host::PanelSystem& system() { return *system_; }
    model::Aircraft& aircraft() { return aircraft_; }

    // Pins a token to a value (the model no longer writes it) or releases it again.
    void pin(std::uint32_t token, double value);
    void release(std::uint32_t token);
    bool pinned(std::uint32_t token) const { return pinned_.contains(token); }

    // One update tick: the model advances and publishes, pinned tokens are written, and the
    // gauges of every open window are updated, window by window in panel order (a gauge that
    // faults is reported and the others go on). The gauges of closed windows are not updated.
    void tick();
    // Writes the model's tokens and the pinned ones without advancing (before the first tick).
    void publish();

    // What relayout() did beyond placing the gauges again.
    struct Relayout {
        // The modules whose files changed and were loaded again ("Calvet.gau"): their gauges
        // start from their initial positions.
        std::vector<std::string> reloaded;
        // A module loaded again had switches (gauges with mouse functions): the aircraft model
        // started from cold too, so that every switch matches it and the engine can be started
        // again by its clicks.
        bool aircraft_restarted = false;
        // One line for a person, empty when only the layout changed.
        std::string note() const;
    };
    // Places the gauges of `cfg`, the panel.cfg read again, into this running panel: the panel
    // system, every module whose file did not change (with its state: switch positions, the
    // engine's), the aircraft model, the pinned tokens, the key event log and the update count
    // carry on; only the gauges are installed and placed again. A module whose file changed is
    // loaded again beside the one running. The window shown stays shown when `cfg` still has it
    // (else the first visible window with gauges), and each window stays open or closed as it
    // was. `accept` is shown the new panel's problems (as problems() lists them) before anything
    // of the running panel changes; when it throws, or the new layout cannot be shown
    // (PanelError), the panel is left exactly as it was and the exception goes on.
    Relayout relayout(PanelConfig cfg,
                      const std::function<void(const std::vector<std::string>&)>& accept);

    // A mouse action at gauge pixel (x, y) of a gauge (unscaled gauge coordinates). With `hit`,
    // what lay under the point is written there (the cursor and help the page shows).
    std::optional<std::uint32_t> click(PlacedGauge& g, int x, int y,
                                       std::uint32_t flags = panel::kMouseLeftSingle,
                                       host::MouseHit* hit = nullptr);

    // The window shown's picture (see PanelDrawing): render() draws what changed since the last
    // call at that scale; `drawn` lists the boxes drawn again.
    const Image& render(double scale = 1.0, std::vector<Box>* drawn = nullptr) {
        return shown().drawing.render(scale, drawn);
    }
    const Image& backdrop(double scale = 1.0) { return shown().drawing.backdrop(scale); }
    void invalidate();
    // One gauge at its own pixel size times scale.
    Image render_gauge(const PlacedGauge& g, double scale = 1.0);
    GaugeRenderer& renderer() { return shown().drawing.renderer(); }
    // What the drawings of every window could not draw as asked, one line each.
    std::vector<std::string> drawing_problems();

  private:
    Panel() = default;
    LoadedWindow& shown() { return *windows_[shown_]; }
    const LoadedWindow& shown() const { return *windows_[shown_]; }
    // Loads one window: its background, its gauges (modules loaded on first use) and its size.
    void load_window(LoadedWindow& w, const std::vector<std::filesystem::path>& dirs);
    // The module a gauge line names, loaded and attached on first use; nullptr, with the reason
    // in `fault`, when it cannot be (reported at every line that names it).
    host::Module* module_for(const GaugePlacement& place,
                             const std::vector<std::filesystem::path>& dirs, std::string& fault);
    // Installs and places the gauge of one gauge line, or adds the reason it cannot be to the
    // window's problems and a placeholder in its place.
    void place_gauge(LoadedWindow& w, const GaugePlacement& place,
                     const std::vector<std::filesystem::path>& dirs);
    // The window's size, and its drawing; the window's fault when it is larger than the bench
    // draws.
    void size_window(LoadedWindow& w, Image background);
    void update_window(LoadedWindow& w);
    // The reader's faults and the window shown's, as problems() gives them.
    void collect_problems();
    // Kills the gauges of `windows`, reporting what their kill routines left.
    void kill_gauges(std::vector<std::unique_ptr<LoadedWindow>>& windows);
    std::unique_ptr<host::PanelSystem> system_;
    std::map<std::string, std::unique_ptr<host::Module>> modules_; // by lower-case name
    std::map<std::string, std::string> module_faults_; // why a module did not load, by name
    // The file each module was loaded from and its stamp then (file_stamp), by lower-case name.
    std::map<std::string, std::pair<std::filesystem::path, std::string>> module_files_;
    std::filesystem::path gauges_dir_; // PanelOptions::gauges_dir
    PanelConfig config_;
    std::filesystem::path folder_;
    std::vector<std::unique_ptr<LoadedWindow>> windows_;
    std::size_t shown_ = 0;
    std::vector<std::string> problems_;
    std::vector<std::string> faults_;
    void report_fault(const std::string& what);
    std::map<std::uint32_t, double> pinned_;
    model::Aircraft aircraft_;
    bool with_model_ = true;
    int ticks_ = 0;
    // A window's background bitmap as a sprite; empty when none. Problems go to its problems.
    Image load_background(LoadedWindow& w);
};

// Cuts a panel of more windows than the bench loads (kMaxPanelWindows) to that many, adding the
// fault to the reader's errors.
void limit_windows(PanelConfig& cfg);

// Panel::open() writing the panel's problems to `err`, one line each, also those found before a
// PanelError, which it then throws on.
std::unique_ptr<Panel> open_panel(const std::filesystem::path& cfg_path,
                                  const PanelOptions& options, std::ostream& err);

// The numbers ("00", "01", ...) of the windows of a panel.cfg or panel folder (the default panel
// when empty), hidden ones included. Throws PanelError when it cannot be read.
std::vector<std::string> panel_window_numbers(const std::filesystem::path& cfg_path);

} // namespace bench
