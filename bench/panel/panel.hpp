// A running panel: one window of a panel.cfg, its background and the modules it names loaded and
// attached to the panel system, their gauges installed where the window places them, the
// aircraft model answering their key events, and one update tick that advances the model and
// updates every gauge. Problems with the panel (a bad line, a missing module, gauge or
// background) are collected as messages naming file and line; the gauges that can be shown
// still are. A panel that cannot be shown at all (no such file or window, an absurd size) is a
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
    int index = 0;                           // NN of its gaugeNN line
    int line = 0;                            // that line of the panel.cfg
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

    const std::vector<std::string>& problems() const { return problems_; }
    const PanelConfig& config() const { return config_; }
    const std::filesystem::path& folder() const { return folder_; }
    const PanelWindow& window() const { return window_; }
    bool has_background() const { return drawing_.has_background(); }
    // Faults of module code while the panel ran ("FILE: gauge NAME: ROUTINE at ... faulted:
    // REASON"), in order; each is also written to stderr as it happens. The gauge stays on the
    // panel, drawn crossed out, and is no longer called.
    const std::vector<std::string>& faults() const { return faults_; }
    const std::vector<PlacedGauge>& gauges() const { return placed_; }
    // First gauge with this name (exact, then ignoring case), or nullptr.
    PlacedGauge* find(std::string_view name);
    int width() const { return width_; }
    int height() const { return height_; }
    int ticks() const { return ticks_; }

    host::PanelSystem& system() { return *system_; }
    model::Aircraft& aircraft() { return aircraft_; }

    // Pins a token to a value (the model no longer writes it) or releases it again.
    void pin(std::uint32_t token, double value);
    void release(std::uint32_t token);
    bool pinned(std::uint32_t token) const { return pinned_.contains(token); }

    // One update tick: the model advances and publishes, pinned tokens are written, every gauge
    // is updated in panel order (a gauge that faults is reported and the others go on).
    void tick();
    // Writes the model's tokens and the pinned ones without advancing (before the first tick).
    void publish();

    // A mouse action at gauge pixel (x, y) of a gauge (unscaled gauge coordinates).
    std::optional<std::uint32_t> click(PlacedGauge& g, int x, int y,
                                       std::uint32_t flags = panel::kMouseLeftSingle);

    // The window's picture (see PanelDrawing): render() draws what changed since the last call
    // at that scale; `drawn` lists the boxes drawn again.
    const Image& render(double scale = 1.0, std::vector<Box>* drawn = nullptr) {
        return drawing_.render(scale, drawn);
    }
    const Image& backdrop(double scale = 1.0) { return drawing_.backdrop(scale); }
    void invalidate() { drawing_.invalidate(); }
    // One gauge at its own pixel size times scale.
    Image render_gauge(const PlacedGauge& g, double scale = 1.0) {
        return drawing_.render_gauge(*g.gauge, scale);
    }
    GaugeRenderer& renderer() { return drawing_.renderer(); }

  private:
    Panel() = default;
    std::unique_ptr<host::PanelSystem> system_;
    std::map<std::string, std::unique_ptr<host::Module>> modules_; // by lower-case name
    PanelConfig config_;
    std::filesystem::path folder_;
    PanelWindow window_;
    std::vector<PlacedGauge> placed_;
    std::vector<std::string> problems_;
    std::vector<std::string> faults_;
    void report_fault(const std::string& what);
    std::map<std::uint32_t, double> pinned_;
    model::Aircraft aircraft_;
    bool with_model_ = true;
    int width_ = 0, height_ = 0;
    int ticks_ = 0;
    // The window's background bitmap as a sprite; empty when none. Problems go to problems_.
    Image load_background(const std::filesystem::path& folder);
    PanelDrawing drawing_;
};

// Panel::open() writing the panel's problems to `err`, one line each, also those found before a
// PanelError, which it then throws on.
std::unique_ptr<Panel> open_panel(const std::filesystem::path& cfg_path,
                                  const PanelOptions& options, std::ostream& err);

// The numbers ("00", "01", ...) of the windows of a panel.cfg or panel folder (the default panel
// when empty), hidden ones included. Throws PanelError when it cannot be read.
std::vector<std::string> panel_window_numbers(const std::filesystem::path& cfg_path);

} // namespace bench
