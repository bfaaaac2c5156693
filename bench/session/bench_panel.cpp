#include "bench/session/bench_panel.hpp"

#include "bench/draw/raster.hpp"
#include "bench/panel/panel.hpp"
#include "host/panel_system.hpp"
#include "model/aircraft.hpp"
#include "model/readings.hpp"
#include "panel/panel.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace bench {

namespace {

std::string meaning(std::uint32_t event) {
    for (const model::EventInfo& e : model::event_table())
        if (e.id == event) return std::string(e.effect);
    return {};
}

class BenchPanel : public LivePanel {
  public:
    BenchPanel(BenchPanelOptions options, std::vector<std::string>& warnings)
        : options_(std::move(options)) {
        PanelOptions po;
        po.gauges_dir = options_.gauges_dir;
        po.window = options_.window;
        po.with_model = options_.with_model;
        // Read once: Reset and the window switch reload the panel from what was read here.
        auto first = Panel::open(options_.config, po);
        config_ = first->config();
        folder_ = first->folder();
        // Absolute, so that a scenario recorded from this panel loads it from any folder.
        std::error_code ec;
        config_file_ = std::filesystem::absolute(config_.source, ec).lexically_normal();
        if (!options_.gauges_dir.empty())
            gauges_dir_ = std::filesystem::absolute(options_.gauges_dir, ec).lexically_normal();
        window_ = std::to_string(first->window().number);
        load(std::move(first));
        warnings = panel_->problems();
    }

    int width() const override { return panel_->width(); }
    int height() const override { return panel_->height(); }

    std::vector<GaugeView> layout() const override {
        std::vector<GaugeView> out;
        for (const PlacedGauge& g : panel_->gauges()) {
            GaugeView v;
            v.name = g.name;
            v.module = g.gauge->module().name();
            v.x = g.x, v.y = g.y, v.w = std::max(1, g.width), v.h = std::max(1, g.height);
            v.own_w = std::max(1, g.gauge->width());
            v.own_h = std::max(1, g.gauge->height());
            v.areas = areas(*g.gauge, v.own_w, v.own_h);
            for (const host::ElementState& e : g.gauge->elements()) {
                ElementView ev;
                ev.kind = e.kind;
                ev.token = e.variable ? e.variable->token : 0;
                ev.failure_keys = element_failure_keys(*g.gauge, e);
                v.elements.push_back(std::move(ev));
            }
            out.push_back(std::move(v));
        }
        return out;
    }

    void update() override { panel_->tick(); }

    bool render(double scale, Frame& frame, std::vector<Rect>& dirty) override {
        // The panel draws again only the gauges whose elements moved, and of those only the
        // boxes the moved elements left and now cover; only those boxes are converted here.
        std::vector<Box> drawn;
        const Image& picture = panel_->render(scale, &drawn);
        const Rect whole{0, 0, picture.width(), picture.height()};
        // The panel goes on at each scale from where it last drew at it, so only the frame last
        // drawn into at this scale can take what it drew since.
        std::uint64_t& last = stamps_[scale];
        const bool afresh = frame.stamp == 0 || frame.stamp != last || frame.width != whole.w ||
                            frame.height != whole.h;
        dirty.clear();
        if (afresh) {
            frame.width = whole.w;
            frame.height = whole.h;
            frame.rgba.resize(static_cast<std::size_t>(whole.w) * whole.h * 4);
            dirty.push_back(whole);
        } else {
            dirty = std::move(drawn);
            if (dirty.empty()) return false;
            merge_overlapping(dirty);
        }
        for (const Rect& r : dirty)
            for (int y = r.y; y < r.y + r.h; ++y) {
                const std::uint32_t* in = &picture.pixels()[static_cast<std::size_t>(y) * whole.w];
                std::uint8_t* out =
                    frame.rgba.data() + (static_cast<std::size_t>(y) * whole.w + r.x) * 4;
                for (int x = r.x; x < r.x + r.w; ++x) { // opaque: the backdrop is under all
                    const std::uint32_t argb = in[x];
                    *out++ = static_cast<std::uint8_t>(argb >> 16);
                    *out++ = static_cast<std::uint8_t>(argb >> 8);
                    *out++ = static_cast<std::uint8_t>(argb);
                    *out++ = 255;
                }
            }
        frame.stamp = last = ++stamped_;
        return true;
    }

    MouseOutcome mouse(std::size_t gauge, int x, int y, std::uint32_t flags) override {
        PlacedGauge& g = const_cast<PlacedGauge&>(panel_->gauges().at(gauge));
        const host::MouseHit hit = panel_->system().hit(*g.gauge, x, y);
        const bool ran = panel_->click(g, x, y, flags).has_value();
        panel_->system().clear_calls();
        return {ran, hit.cursor, hit.help_id};
    }

    std::uint64_t event_count() const override { return system().key_event_count(); }

    // The panel system keeps the newest events only; older ones than it keeps are not listed.
    std::vector<KeyEventEntry> events(std::uint64_t after, std::size_t limit) const override {
        const auto& log = system().key_events();
        const std::uint64_t dropped = system().key_event_count() - log.size();
        std::size_t first = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::max(after, dropped) - dropped, log.size()));
        if (log.size() - first > limit) first = log.size() - limit;
        std::vector<KeyEventEntry> out;
        for (std::size_t i = first; i < log.size(); ++i)
            out.push_back({dropped + i + 1, log[i].id, log[i].value, meaning(log[i].id)});
        return out;
    }

    // What the gauges show, read from the token store as they read it (held tokens included)
    // and converted to the units shown.
    std::vector<Reading> readings() const override {
        std::vector<Reading> out =
            model::readings([this](std::uint32_t id) { return system().get(id); });
        for (Reading& r : out)
            r.held = std::any_of(r.from.begin(), r.from.end(),
                                 [this](std::uint32_t id) { return panel_->pinned(id); });
        return out;
    }

    std::vector<TokenEntry> tokens() const override {
        std::vector<TokenEntry> out;
        for (std::uint32_t id : token_ids_) {
            TokenEntry e;
            e.id = id;
            e.value = system().get(id);
            e.integer = system().is_integer_token(id);
            e.pinned = panel_->pinned(id);
            if (const model::TokenInfo* info = model::find_token(id)) {
                e.name = info->name;
                e.unit = info->unit;
                e.range = info->range;
                e.least = info->least;
                e.most = info->most;
            }
            out.push_back(std::move(e));
        }
        return out;
    }

    bool set_token(std::uint32_t id, double value) override {
        if (!token_ids_.contains(id)) return false;
        // Pinned: the model no longer writes it, so the value stays until the panel is reset.
        panel_->pin(id, value);
        panel_->publish();
        return true;
    }

    bool release_token(std::uint32_t id) override {
        if (!panel_->pinned(id)) return false;
        panel_->release(id);
        panel_->publish();
        return true;
    }

    std::vector<std::uint32_t> failure_keys() const override {
        return {failure_keys_.begin(), failure_keys_.end()};
    }
    std::vector<std::uint32_t> failures() const override {
        std::vector<std::uint32_t> out;
        for (std::uint32_t k : failure_keys_)
            if (system().failure(k)) out.push_back(k);
        return out;
    }
    void set_failure(std::uint32_t key, bool on) override { system().set_failure(key, on); }

    std::vector<std::string> faults() const override { return panel_->faults(); }
    Panel* bench_panel() override { return panel_.get(); }

    PanelSource source() const override {
        PanelSource s;
        s.file = config_file_.string();
        s.default_panel = options_.config.empty();
        s.window =
            (panel_->window().number < 10 ? "0" : "") + std::to_string(panel_->window().number);
        s.gauges_dir = gauges_dir_.string();
        s.problems = panel_->problems();
        s.load_updates = options_.settle ? 1 : 0; // load() ticks once when settling
        s.replayable = true;
        return s;
    }

    // Loads the window shown afresh beside the running panel, which it replaces only once it has
    // loaded: a PanelError leaves the running panel as it was.
    void reset() override { load(open_window(window_)); }

    std::vector<WindowEntry> windows() const override {
        std::vector<WindowEntry> out;
        for (const PanelWindow& w : config_.windows)
            out.push_back(
                {w.number, w.title, w.ident, w.visible, w.number == panel_->window().number});
        return out;
    }

    // The same for another window: the window shown runs on when the new one cannot load.
    bool show_window(const std::string& which) override {
        const PanelWindow* w = find_window(config_, which);
        if (!w) return false;
        const std::string number = std::to_string(w->number);
        load(open_window(number));
        window_ = number;
        return true;
    }

  private:
    host::PanelSystem& system() const { return panel_->system(); }

    // A window of the config read at the start, loaded beside the running panel (each has its
    // own panel system and its own copies of the modules). Throws PanelError.
    std::unique_ptr<Panel> open_window(const std::string& window) const {
        PanelOptions po;
        po.gauges_dir = options_.gauges_dir;
        po.window = window;
        po.with_model = options_.with_model;
        return Panel::from_config(config_, folder_, po);
    }

    // Puts a panel that has loaded in the running one's place; the running one then unloads.
    void load(std::unique_ptr<Panel> opened) {
        opened->publish();
        if (options_.settle)
            opened->tick(); // every element shows its value from the first frame on
        opened->system().clear_calls();
        panel_ = std::move(opened);
        stamps_.clear(); // a new panel: every frame is drawn afresh
        token_ids_.clear();
        failure_keys_.clear();
        for (const model::TokenInfo& t : model::token_table())
            token_ids_.insert(t.id);
        for (const PlacedGauge& g : panel_->gauges()) {
            for (const host::ElementState& e : g.gauge->elements()) {
                if (e.variable && e.variable->token) token_ids_.insert(e.variable->token);
                for (std::uint32_t key : element_failure_keys(*g.gauge, e))
                    failure_keys_.insert(key);
            }
        }
    }

    // The keys an element's failure list names, read only where the module's memory holds it.
    static std::vector<std::uint32_t> element_failure_keys(const host::Gauge& g,
                                                           const host::ElementState& e) {
        std::vector<std::uint32_t> out;
        const panel::FailurePair* f = e.record->failure_list;
        for (int i = 0; f && i < 16 && g.module().contains(f + i, sizeof *f) && f[i].key; ++i)
            if (std::find(out.begin(), out.end(), f[i].key) == out.end()) out.push_back(f[i].key);
        return out;
    }

    static std::vector<MouseArea> areas(const host::Gauge& g, int own_w, int own_h) {
        std::vector<MouseArea> out;
        const auto& boxes = g.mouse_boxes();
        for (const host::MouseBox& b : boxes) {
            MouseArea a;
            a.x = b.x, a.y = b.y, a.w = b.width, a.h = b.height;
            // The outermost parent's empty box stands for the whole gauge.
            if (b.depth == 0 && b.width == 0 && b.height == 0) a.w = own_w, a.h = own_h;
            a.cursor = b.rect->cursor;
            a.child = b.type == panel::kMouseChild;
            a.flags = a.child ? b.rect->mouse_flags : 0;
            a.depth = b.depth;
            // A child's tooltip is its nearest enclosing parent's that has one.
            std::uint32_t help = b.rect->help_id;
            for (int p = b.parent; !help && p >= 0; p = boxes[p].parent)
                help = boxes[p].rect->help_id;
            a.help_id = help;
            out.push_back(a);
        }
        return out;
    }

    BenchPanelOptions options_;
    PanelConfig config_;
    std::filesystem::path folder_;
    std::filesystem::path config_file_; // the panel.cfg, absolute
    std::filesystem::path gauges_dir_;  // --gauges, absolute; empty when not given
    std::string window_;                // the number of the window shown
    std::unique_ptr<Panel> panel_;
    std::uint64_t stamped_ = 0;              // frames drawn into so far
    std::map<double, std::uint64_t> stamps_; // by scale: the frame drawn into last there
    std::set<std::uint32_t> token_ids_;
    std::set<std::uint32_t> failure_keys_;
};

} // namespace

std::unique_ptr<LivePanel> open_bench_panel(const BenchPanelOptions& options,
                                            std::vector<std::string>& warnings) {
    return std::make_unique<BenchPanel>(options, warnings);
}

} // namespace bench
