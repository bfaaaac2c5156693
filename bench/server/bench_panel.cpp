/*
 * Builds the live panel the server drives: one window of a panel.cfg, whose gauges are installed
 * from module files into a host::PanelSystem and fed by a model::Aircraft. open_bench_panel reads
 * the given config, or a built-in one, and constructs BenchPanel. Its load opens each module once,
 * installs and places every gauge and runs one update; unload kills the gauges before it detaches
 * the modules, and reset runs both. update steps the gauges and the model, then publishes model
 * tokens through PinnedWriter, which skips tokens set by hand. render redraws a gauge only when
 * its elements' values change, and recomposes the panel only when a gauge was redrawn.
 */
#include "bench/server/bench_panel.hpp"

#include "bench/raster.hpp"
#include "host/module.hpp"
#include "host/panel_system.hpp"
#include "model/aircraft.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <stdexcept>

#ifndef GAUGE_DIST_DIR
// The gauges folder used when no config file is given and no gauges folder is set in the options.
#define GAUGE_DIST_DIR "dist"
#endif

namespace bench {

namespace {

// Module names are keyed in lower case in modules_, so placements that spell one module in
// different case share a single opened module; the cast to unsigned char keeps tolower defined for
// bytes above 127.
std::string lower(std::string s) {
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The model's tokens go to the panel system, except those a person has set by hand: those keep
// the hand-set value until the panel is reset.
struct PinnedWriter : model::TokenWriter {
    // Both members are references, so a writer must not outlive the panel system or the pin set;
    // publish makes a fresh one on the stack for each call.
    host::PanelSystem& ps;
    const std::set<std::uint32_t>& pinned;
    PinnedWriter(host::PanelSystem& p, const std::set<std::uint32_t>& k) : ps(p), pinned(k) {}
    // A pinned token is skipped here, so its hand-set value survives every publish until load
    // clears pinned_.
    void write_double(std::uint32_t token, double value) override {
        if (!pinned.contains(token)) ps.set(token, value);
    }
    void write_int(std::uint32_t token, std::int32_t value) override {
        if (!pinned.contains(token)) ps.set(token, value);
    }
};

class BenchPanel : public LivePanel {
  public:
    // Config errors become warnings. The first visible window is chosen, or the first window when
    // none is visible; a config with no windows throws before anything is loaded.
    BenchPanel(PanelConfig config, std::filesystem::path gauges_dir, std::filesystem::path cfg_dir,
               std::vector<std::string>& warnings)
        : config_(std::move(config)), gauges_dir_(std::move(gauges_dir)),
          cfg_dir_(std::move(cfg_dir)) {
        for (const ConfigError& e : config_.errors)
            warnings.push_back(e.text());
        auto it =
            std::ranges::find_if(config_.windows, [](const PanelWindow& w) { return w.visible; });
        if (it == config_.windows.end()) it = config_.windows.begin();
        if (it == config_.windows.end())
            throw std::runtime_error(config_.source + ": no [WindowNN] section with gauges");
        // A copy of the window is kept, so each reset reloads the same window from the same
        // placements.
        window_ = *it;
        load(&warnings);
    }
    ~BenchPanel() override { unload(); }

    int width() const override { return width_; }
    int height() const override { return height_; }

    std::vector<GaugeView> layout() const override {
        std::vector<GaugeView> out;
        for (const Placed& p : placed_)
            out.push_back(p.view);
        return out;
    }

    // Gauges are stepped before the model ticks, and publish then writes the new model state into
    // the panel system for the next update and render.
    void update() override {
        for (Placed& p : placed_)
            ps_->update(*p.gauge);
        aircraft_.tick();
        publish();
    }

    bool render(Frame& frame) override {
        // Each gauge is drawn and scaled again only when what its elements show changed; the
        // panel is composed again only when a gauge did.
        bool dirty = !composed_;
        for (Placed& p : placed_) {
            // Two doubles per element, its shown value and its failed flag; a gauge is redrawn
            // when it has never been scaled or when any of these differ from the last draw.
            std::vector<double> sig;
            for (const host::ElementState& e : p.gauge->elements()) {
                sig.push_back(e.shown);
                sig.push_back(e.failed);
            }
            if (p.scaled && sig == p.signature) continue;
            p.signature = std::move(sig);
            // Drawn at the gauge's own size, then scaled into the view's width and height.
            Image own = draw_gauge(*p.gauge);
            p.scaled = std::make_unique<Image>(p.view.w, p.view.h);
            composite_scaled(*p.scaled, own, 0, 0, p.view.w, p.view.h);
            dirty = true;
        }
        if (!dirty) return false;
        Image canvas(width_, height_);
        // Opaque black first, then the background stretched over the whole window, then the gauges
        // in placement order, so a later placement covers an earlier one where they overlap.
        canvas.clear(0xFF000000);
        if (background_) composite_scaled(canvas, *background_, 0, 0, width_, height_);
        for (const Placed& p : placed_)
            composite(canvas, *p.scaled, p.view.x, p.view.y);
        frame.width = width_;
        frame.height = height_;
        frame.rgba.resize(static_cast<std::size_t>(width_) * height_ * 4);
        std::uint8_t* out = frame.rgba.data();
        // Canvas pixels are ARGB words and are unpacked to RGBA bytes with alpha forced opaque:
        // 0xFF102030 becomes 0x10, 0x20, 0x30, 255.
        for (std::uint32_t argb : canvas.pixels()) {
            *out++ = static_cast<std::uint8_t>(argb >> 16);
            *out++ = static_cast<std::uint8_t>(argb >> 8);
            *out++ = static_cast<std::uint8_t>(argb);
            *out++ = 255;
        }
        composed_ = true;
        return true;
    }

    // gauge indexes placed_, and at() throws std::out_of_range for a bad index. The hit is read
    // before the click runs, and publish afterwards pushes any model change the click's key events
    // made through the listener.
    MouseOutcome mouse(std::size_t gauge, int x, int y, std::uint32_t flags) override {
        host::Gauge& g = *placed_.at(gauge).gauge;
        const host::MouseHit hit = ps_->hit(g, x, y);
        const bool ran = ps_->click(g, x, y, flags).has_value();
        publish();
        ps_->clear_calls();
        return {ran, hit.cursor, hit.help_id};
    }

    std::uint64_t event_count() const override { return ps_->key_events().size(); }

    // Entry i of the log carries number i + 1, so after is the last number the caller has seen;
    // when more than limit remain, only the newest limit are returned. A log of 10 with after 2
    // and limit 3 gives first 7, so numbers 8, 9 and 10.
    std::vector<KeyEventEntry> events(std::uint64_t after, std::size_t limit) const override {
        const auto& log = ps_->key_events();
        std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(after, log.size()));
        if (log.size() - first > limit) first = log.size() - limit;
        std::vector<KeyEventEntry> out;
        for (std::size_t i = first; i < log.size(); ++i)
            out.push_back({i + 1, log[i].id, log[i].value});
        return out;
    }

    // Converts model units for display: pressures from psf to bar (fuel pressure in mbar), fuel
    // from gallons to litres, flap position scaled so that 8192 reads about 15.0°, and control
    // fractions to percent, 0.75 giving 75%.
    std::vector<Reading> readings() const override {
        const model::State& s = aircraft_.state();
        constexpr double litres_per_gallon = 3.785411784;
        constexpr double psf_per_bar = 2088.543;
        constexpr double full_flap_degrees = 30.0;
        return {
            {"Engine speed", s.rpm, "rpm"},
            {"Oil temperature", s.oil_temp_c, "°C"},
            {"Oil pressure", s.oil_pressure_psf / psf_per_bar, "bar"},
            {"Cylinder head temperature", s.cht_c, "°C"},
            {"Fuel pressure", s.fuel_pressure_psf / psf_per_bar * 1000.0, "mbar"},
            {"Fuel left tank", s.left_tank_gal * litres_per_gallon, "l"},
            {"Fuel right tank", s.right_tank_gal * litres_per_gallon, "l"},
            {"Bus voltage", s.bus_volts, "V"},
            {"Flaps", s.flap_position / 16383.0 * full_flap_degrees, "°"},
            {"Throttle", s.throttle * 100.0, "%"},
            {"Propeller", s.propeller * 100.0, "%"},
            {"Mixture", s.mixture * 100.0, "%"},
        };
    }

    // Every token in token_ids_, with its name from the model's table or empty when the table
    // lacks it, and a mark when it is pinned.
    std::vector<TokenEntry> tokens() const override {
        std::vector<TokenEntry> out;
        for (std::uint32_t id : token_ids_) {
            const model::TokenInfo* info = model::find_token(id);
            std::string name = info ? std::string(info->name) : std::string();
            // Without a name, the mark stands alone with no leading space.
            if (pinned_.contains(id)) name += name.empty() ? "(set by hand)" : " (set by hand)";
            out.push_back({id, ps_->get(id), name, ps_->is_integer_token(id)});
        }
        return out;
    }

    // Only tokens in token_ids_ can be set; pinning one stops publish from overwriting it until
    // reset, since load clears pinned_.
    bool set_token(std::uint32_t id, double value) override {
        if (!token_ids_.contains(id)) return false;
        pinned_.insert(id);
        ps_->set(id, value);
        return true;
    }

    std::vector<std::uint32_t> failure_keys() const override {
        return {failure_keys_.begin(), failure_keys_.end()};
    }
    std::vector<std::uint32_t> failures() const override {
        std::vector<std::uint32_t> out;
        for (std::uint32_t k : failure_keys_)
            if (ps_->failure(k)) out.push_back(k);
        return out;
    }
    // The key is passed on without being checked against failure_keys_.
    void set_failure(std::uint32_t key, bool on) override { ps_->set_failure(key, on); }

    // No warnings are collected on reset; the panel system, model and pins are all rebuilt from
    // window_.
    void reset() override {
        unload();
        load(nullptr);
    }

  private:
    struct Placed {
        host::Gauge* gauge = nullptr;
        GaugeView view;
        std::vector<double> signature; // what the elements showed when last drawn
        std::unique_ptr<Image> scaled; // the gauge as last drawn, at its panel size
    };

    // With a gauges folder given, only that folder is searched; otherwise the config's gauges
    // subfolder, then the config's own folder.
    std::optional<std::filesystem::path> module_file(const std::string& module) const {
        if (!gauges_dir_.empty()) return find_module_file(gauges_dir_, module);
        if (auto f = find_module_file(cfg_dir_ / "gauges", module)) return f;
        return find_module_file(cfg_dir_, module);
    }

    // Opens the modules, installs every gauge of the window, starts a fresh model.
    void load(std::vector<std::string>* warnings) {
        auto warn = [&](const std::string& s) {
            if (warnings) warnings->push_back(s);
        };
        // A new panel system each load, and composed_ false forces a full composition on the next
        // render.
        ps_ = std::make_unique<host::PanelSystem>();
        composed_ = false;
        aircraft_ = model::Aircraft();
        pinned_.clear();
        // Key events from the gauges drive the model, and publishing before any gauge is installed
        // puts the model's starting values in place first.
        ps_->set_key_listener(
            [this](const host::KeyEvent& e) { aircraft_.key_event(e.id, e.value); });
        publish();

        // A window without a positive design size falls back to 640 x 480.
        width_ = window_.design_width > 0 ? window_.design_width : 640;
        height_ = window_.design_height > 0 ? window_.design_height : 480;
        background_.reset();
        // A background that cannot be loaded only warns; the window is drawn without one.
        if (!window_.background.empty()) {
            try {
                background_ = std::make_unique<Image>(
                    sprite_from_bitmap(host::load_bmp_file(cfg_dir_ / window_.background)));
            } catch (const std::exception& e) {
                warn(config_.source + ":" + std::to_string(window_.line) + ": " + e.what());
            }
        }

        // Each placement has its own try, so a failing gauge is skipped with a warning naming its
        // config line while the rest still load.
        for (const GaugePlacement& gp : window_.gauges) {
            const std::string where = config_.source + ":" + std::to_string(gp.line) + ": ";
            try {
                const std::string key = lower(gp.module);
                // A module is opened and attached only the first time its lower-case name appears.
                if (!modules_.contains(key)) {
                    auto file = module_file(gp.module);
                    if (!file) {
                        warn(where + "no module file " + gp.module + ".gau");
                        continue;
                    }
                    auto m = host::Module::open(*file);
                    ps_->attach(*m);
                    modules_.emplace(key, std::move(m));
                }
                host::Module& m = *modules_.at(key);
                host::Gauge& g = ps_->install(m, gp.gauge);
                Placed p;
                p.gauge = &g;
                p.view.name = gp.gauge;
                p.view.module = m.name();
                // Own sizes are kept at least 1, so the aspect division below never divides by
                // zero.
                p.view.own_w = std::max(1, g.width());
                p.view.own_h = std::max(1, g.height());
                p.view.x = gp.x;
                p.view.y = gp.y;
                // A width without a height keeps the gauge's aspect in integer arithmetic: own 200
                // x 100 with width 150 gives height 150 * 100 / 200 = 75; with neither given, the
                // own size is used.
                p.view.w = gp.width.value_or(p.view.own_w);
                p.view.h = gp.height.value_or(gp.width ? *gp.width * p.view.own_h / p.view.own_w
                                                       : p.view.own_h);
                p.view.areas = areas(g, p.view.own_w, p.view.own_h);
                collect_tokens(g);
                placed_.push_back(std::move(p));
            } catch (const std::exception& e) {
                warn(where + e.what());
            }
        }
        // Every token in the model's table is added, along with those the elements read.
        for (const model::TokenInfo& t : model::token_table())
            token_ids_.insert(t.id);
        // One update so that every element shows its value from the first frame on.
        update();
    }

    // The null check makes a second unload do nothing. sprites_ is keyed by module address, so it
    // is emptied before the modules are freed.
    void unload() {
        if (!ps_) return;
        for (Placed& p : placed_)
            ps_->kill(*p.gauge);
        placed_.clear();
        for (auto& [name, m] : modules_)
            ps_->detach(*m);
        sprites_.clear(); // keyed by module, which goes now
        modules_.clear();
        ps_.reset();
    }

    void publish() {
        PinnedWriter w(*ps_, pinned_);
        aircraft_.publish(w);
    }

    // Tokens the elements read and failure keys they carry.
    void collect_tokens(const host::Gauge& g) {
        for (const host::ElementState& e : g.elements()) {
            if (e.variable && e.variable->token) token_ids_.insert(e.variable->token);
            const panel::FailurePair* f = e.record->failure_list;
            // Reads at most 16 pairs, stopping at a null list, a zero key, or an entry that lies
            // outside the module's memory.
            for (int i = 0; f && i < 16 && g.module().contains(f + i, sizeof *f) && f[i].key; ++i)
                failure_keys_.insert(f[i].key);
        }
    }

    static std::vector<MouseArea> areas(const host::Gauge& g, int own_w, int own_h) {
        std::vector<MouseArea> out;
        const auto& boxes = g.mouse_boxes();
        for (const host::MouseBox& b : boxes) {
            MouseArea a;
            a.x = b.x, a.y = b.y, a.w = b.width, a.h = b.height;
            // A top-level box with zero width and height covers the whole gauge at its own size.
            if (b.depth == 0 && b.width == 0 && b.height == 0) a.w = own_w, a.h = own_h;
            a.cursor = b.rect->cursor;
            a.child = b.type == panel::kMouseChild;
            a.flags = a.child ? b.rect->mouse_flags : 0;
            a.depth = b.depth;
            // A child's tooltip is its nearest enclosing parent's that has one.
            std::uint32_t help = b.rect->help_id;
            // Walks up through the parent indices until a help id is found or the index goes
            // negative.
            for (int p = b.parent; !help && p >= 0; p = boxes[p].parent)
                help = boxes[p].rect->help_id;
            a.help_id = help;
            out.push_back(a);
        }
        return out;
    }

    // The gauge at its own size, as its elements show their values.
    Image draw_gauge(const host::Gauge& g) {
        // Opaque black under the elements, at least one pixel each way.
        Image img(std::max(1, g.width()), std::max(1, g.height()));
        img.clear(0xFF000000);
        const host::Module& m = g.module();
        for (const host::ElementState& e : g.elements()) {
            const panel::ElementHeader& h = *e.record;
            std::uint32_t id = h.bitmap_id;
            double dy = 0;
            // An icon shows the bitmap offset by the floor of its value, clamped to the image
            // count: shown 2.7 with 4 images uses bitmap_id + 2.
            if (e.kind == panel::kIcon) {
                const auto* icon = reinterpret_cast<const panel::Icon700*>(&h);
                const double v =
                    std::clamp(std::floor(e.shown), 0.0, std::max(0, icon->image_count - 1) * 1.0);
                id += static_cast<std::uint32_t>(v);
            } else if (e.kind == panel::kSlider) {
                const auto* s = reinterpret_cast<const panel::Slider700*>(&h);
                // A slider moves its bitmap down by the value times its vertical scale, rounded.
                dy = std::round(e.shown * s->vertical_scale);
            }
            // Elements whose bitmap the module does not hold are left undrawn.
            if (!m.has_bitmap(id)) continue;
            const Image& sprite = sprite_for(m, id);
            if (e.kind == panel::kNeedle) {
                const auto* n = reinterpret_cast<const panel::Needle610*>(&h);
                double angle = e.shown;
                // With a table, the angle comes from a point interpolated between entries, not
                // from the value itself. With entries 0 at (100,50) and 10 at (50,100) and the
                // element at (50,50), shown 5 gives (75,75) and 45°; a value below the first entry
                // keeps the first point.
                if (n->table && n->table_count > 0) {
                    const panel::NonlinearityEntry* t = n->table;
                    const std::uint32_t count = std::min<std::uint32_t>(n->table_count, 64);
                    double px = t[0].x, py = t[0].y;
                    if (e.shown >= t[count - 1].value) {
                        px = t[count - 1].x, py = t[count - 1].y;
                    } else {
                        for (std::uint32_t i = 0; i + 1 < count; ++i) {
                            if (e.shown >= t[i].value && e.shown <= t[i + 1].value) {
                                const double span = t[i + 1].value - t[i].value;
                                // A zero span takes the lower point instead of dividing by zero.
                                const double f = span != 0 ? (e.shown - t[i].value) / span : 0;
                                px = t[i].x + f * (t[i + 1].x - t[i].x);
                                py = t[i].y + f * (t[i + 1].y - t[i].y);
                                break;
                            }
                        }
                    }
                    angle = std::atan2(py - h.y, px - h.x) * 180.0 / std::numbers::pi;
                }
                composite_rotated(img, sprite, h.image_offset_x, h.image_offset_y, h.x, h.y, angle);
            } else {
                composite(img, sprite, h.x, h.y + static_cast<int>(dy));
            }
        }
        return img;
    }

    // Each bitmap is converted once per module and id and kept until unload clears the cache.
    const Image& sprite_for(const host::Module& m, std::uint32_t id) {
        auto key = std::make_pair(&m, id);
        auto it = sprites_.find(key);
        if (it == sprites_.end())
            it = sprites_.emplace(key, sprite_from_bitmap(m.bitmap(id))).first;
        return it->second;
    }

    PanelConfig config_;
    PanelWindow window_;
    std::filesystem::path gauges_dir_, cfg_dir_;
    int width_ = 0, height_ = 0;
    std::unique_ptr<Image> background_;
    // Whether a frame has been composed since the last load.
    bool composed_ = false;

    std::unique_ptr<host::PanelSystem> ps_;
    std::map<std::string, std::unique_ptr<host::Module>> modules_;
    std::vector<Placed> placed_;
    model::Aircraft aircraft_;
    // Tokens set by hand through set_token; cleared by each load.
    std::set<std::uint32_t> pinned_;
    std::set<std::uint32_t> token_ids_;
    std::set<std::uint32_t> failure_keys_;
    std::map<std::pair<const host::Module*, std::uint32_t>, Image> sprites_;
};

} // namespace

// With a config file, its folder is the config folder, "." for a bare file name, and the gauges
// folder stays as given. Without one, the built-in config is parsed and the gauges folder defaults
// to GAUGE_DIST_DIR.
std::unique_ptr<LivePanel> open_bench_panel(const BenchPanelOptions& options,
                                            std::vector<std::string>& warnings) {
    PanelConfig config;
    std::filesystem::path cfg_dir;
    std::filesystem::path gauges = options.gauges_dir;
    if (options.config) {
        config = load_panel_config(*options.config);
        cfg_dir = options.config->parent_path();
        if (cfg_dir.empty()) cfg_dir = ".";
    } else {
        config = parse_panel_config(default_panel_cfg(), "default panel");
        if (gauges.empty()) gauges = GAUGE_DIST_DIR;
    }
    return std::make_unique<BenchPanel>(std::move(config), gauges, cfg_dir, warnings);
}

} // namespace bench
