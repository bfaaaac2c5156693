// A running panel: the modules a panel.cfg names, loaded and attached to the panel system, their
// gauges installed where the panel places them, the aircraft model answering their key events,
// and one update tick that advances the model and updates every gauge. Problems with the panel
// (a bad line, a missing module or gauge) are collected as messages naming file and line; the
// gauges that can be shown still are.
#pragma once

#include "bench/draw/renderer.hpp"
#include "bench/panel/panel_config.hpp"
#include "host/module.hpp"
#include "host/panel_system.hpp"
#include "model/aircraft.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bench {

struct PlacedGauge {
    std::string module;
    std::string name;
    host::Gauge* gauge = nullptr;
    int x = 0, y = 0, width = 0, height = 0; // design units of the window
};

struct PanelOptions {
    // Where Module.gau files are looked for; empty: a "gauges" folder beside the panel.cfg,
    // then the build's dist folder.
    std::filesystem::path gauges_dir;
    bool with_model = true; // the aircraft model answers key events and writes tokens
};

class Panel {
  public:
    // The default panel when cfg_path is empty.
    static std::unique_ptr<Panel> open(const std::filesystem::path& cfg_path,
                                       const PanelOptions& options = {});
    static std::unique_ptr<Panel> from_config(PanelConfig cfg,
                                              const std::filesystem::path& search_dir,
                                              const PanelOptions& options = {});
    ~Panel();

    const std::vector<std::string>& problems() const { return problems_; }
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

    // One update tick: the model advances and publishes, pinned tokens are written, every gauge
    // is updated in panel order (a gauge that faults is reported and the others go on).
    void tick();
    // Writes the model's tokens and the pinned ones without advancing (before the first tick).
    void publish();

    // A mouse action at gauge pixel (x, y) of a gauge (unscaled gauge coordinates).
    std::optional<std::uint32_t> click(PlacedGauge& g, int x, int y,
                                       std::uint32_t flags = panel::kMouseLeftSingle);

    // The whole window at a scale (1 = one pixel per design unit). The frame is kept between
    // calls and, as in the simulator's panel, only gauges whose elements moved since they were
    // last drawn (and gauges overlapping them) are drawn again.
    const Image& render(double scale = 1.0);
    // Makes the next render() draw every gauge.
    void invalidate();
    // One gauge at its own pixel size times scale.
    Image render_gauge(const PlacedGauge& g, double scale = 1.0);
    GaugeRenderer& renderer() { return renderer_; }

  private:
    Panel() = default;
    std::unique_ptr<host::PanelSystem> system_;
    std::map<std::string, std::unique_ptr<host::Module>> modules_; // by lower-case name
    std::vector<PlacedGauge> placed_;
    std::vector<std::string> problems_;
    std::vector<std::string> faults_;
    void report_fault(const std::string& what);
    std::map<std::uint32_t, double> pinned_;
    model::Aircraft aircraft_;
    bool with_model_ = true;
    int width_ = 0, height_ = 0;
    int ticks_ = 0;
    GaugeRenderer renderer_;
    struct GaugeCache {
        Image image; // the gauge at its own size
        std::vector<ElementPlacement> drawn;
        bool valid = false;
        bool crossed = false; // drawn crossed out: its gauge faulted
        // The parts of the gauge that never move, at the size the panel last gave it: `still`
        // is the face with every static image, `under` the face with the static images that
        // come before the first element that moves. Drawing the gauge again copies `still` and
        // draws the moving elements and all that follows them over `under`, inside their boxes.
        Image still, under;
        std::vector<ElementPlacement> statics; // the static images the layers were made from
        std::size_t first_moving = 0;          // index of the first element that is not static
    };
    GaugeCache& cache(const host::Gauge* g);
    // Makes c's layers for the gauge drawn w x h pixels at (sx, sy) with placements now.
    void make_layers(GaugeCache& c, const host::Gauge& g, const std::vector<ElementPlacement>& now,
                     int w, int h, double sx, double sy);
    std::vector<std::array<int, 4>> boxes_; // reused between frames
    std::map<const host::Gauge*, GaugeCache> caches_;
    Image frame_;
    double frame_scale_ = 0;
};

} // namespace bench
