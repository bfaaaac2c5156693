/*
 * Builds a panel from a panel configuration by taking the first visible window that has gauges,
 * loading each module it names once from the search folders, attaching it to one shared panel
 * system and installing each placed gauge with its size on the panel. Problems are collected as
 * text instead of thrown, so a panel is returned even when parts fail. Each tick advances the
 * aircraft model when enabled, publishes its tokens and the pinned ones, then updates every placed
 * gauge. Rendering draws each gauge into its own cached image and scales that onto the panel.
 * Destruction kills the gauges, detaches the modules and then drops the system.
 */
#include "bench/panel.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#ifndef BENCH_DIST_DIR
#define BENCH_DIST_DIR "dist"
#endif

namespace bench {

namespace {

// Lower-cases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Passes the aircraft model's token writes on to the panel system; an integer write first marks
// the token as integer, then sets its value.
struct SystemTokens : model::TokenWriter {
    host::PanelSystem& ps;
    explicit SystemTokens(host::PanelSystem& p) : ps(p) {}
    void write_double(std::uint32_t t, double v) override { ps.set(t, v); }
    void write_int(std::uint32_t t, std::int32_t v) override {
        ps.set_integer_token(t);
        ps.set(t, v);
    }
};

} // namespace

// An empty path opens the built-in default configuration with no search folder, so modules are
// looked for under "./gauges" and then BENCH_DIST_DIR.
std::unique_ptr<Panel> Panel::open(const std::filesystem::path& cfg_path,
                                   const PanelOptions& options) {
    if (cfg_path.empty())
        return from_config(parse_panel_config(default_panel_cfg(), "(default panel)"), {}, options);
    return from_config(load_panel_config(cfg_path), cfg_path.parent_path(), options);
}

std::unique_ptr<Panel> Panel::from_config(PanelConfig cfg, const std::filesystem::path& search_dir,
                                          const PanelOptions& options) {
    std::unique_ptr<Panel> p(new Panel);
    p->with_model_ = options.with_model;
    p->system_ = std::make_unique<host::PanelSystem>();
    for (const auto& e : cfg.errors)
        p->problems_.push_back(e.text());

    // An explicit gauges folder replaces both defaults; otherwise the configuration's own "gauges"
    // subfolder is searched before the distribution folder.
    std::vector<std::filesystem::path> dirs;
    if (!options.gauges_dir.empty()) {
        dirs.push_back(options.gauges_dir);
    } else {
        dirs.push_back((search_dir.empty() ? std::filesystem::path(".") : search_dir) / "gauges");
        dirs.push_back(BENCH_DIST_DIR);
    }

    // Only the first visible window with at least one gauge is loaded; every other window is
    // ignored.
    const PanelWindow* window = nullptr;
    for (const auto& w : cfg.windows)
        if (w.visible && !w.gauges.empty()) {
            window = &w;
            break;
        }
    if (!window) {
        p->problems_.push_back(cfg.source + ": no visible window with gauges");
        return p;
    }
    p->width_ = window->design_width;
    p->height_ = window->design_height;

    for (const auto& place : window->gauges) {
        const std::string where = cfg.source + ":" + std::to_string(place.line) + ": ";
        // Modules are keyed by lower-cased name, so "Foo" and "foo" load once; a failed load is
        // stored as nullptr so later lines naming it are skipped without a second report.
        const std::string key = lower(place.module);
        auto it = p->modules_.find(key);
        if (it == p->modules_.end()) {
            std::optional<std::filesystem::path> file;
            // The first folder that holds the module file wins.
            for (const auto& d : dirs)
                if ((file = find_module_file(d, place.module))) break;
            if (!file) {
                std::string searched;
                for (const auto& d : dirs)
                    searched += (searched.empty() ? "" : ", ") + d.string();
                p->problems_.push_back(where + "module " + place.module + ".gau not found in " +
                                       searched);
                p->modules_.emplace(key, nullptr);
                continue;
            }
            try {
                // If opening or attaching throws, the module is dropped and its key marked failed.
                auto m = host::Module::open(*file);
                p->system_->attach(*m);
                it = p->modules_.emplace(key, std::move(m)).first;
            } catch (const std::exception& e) {
                p->problems_.push_back(where + e.what());
                p->modules_.emplace(key, nullptr);
                continue;
            }
        }
        if (!it->second) continue; // already reported
        host::Module& m = *it->second;
        if (!m.gauge(place.gauge)) {
            p->problems_.push_back(where + "module " + m.name() + " has no gauge \"" + place.gauge +
                                   "\"");
            continue;
        }
        try {
            host::Gauge& g = p->system_->install(m, place.gauge);
            PlacedGauge pg{m.name(), place.gauge, &g, place.x, place.y, 0, 0};
            // Zero sizes count as 1 so the aspect computation below never divides by zero.
            const int w = std::max(g.width(), 1), h = std::max(g.height(), 1);
            pg.width = place.width.value_or(w);
            // Without a given height, a given width keeps the gauge's aspect, rounded to nearest:
            // a 200 x 100 gauge placed 150 wide gets (150*100 + 100) / 200 = 75.
            pg.height = place.height.value_or(place.width ? (*place.width * h + w / 2) / w : h);
            p->placed_.push_back(pg);
        } catch (const std::exception& e) {
            p->problems_.push_back(where + e.what());
        }
    }
    // With no design size, the panel spans from the origin to the far edges of the placed gauges:
    // a gauge at (10, 20) sized 100 x 50 gives 110 x 70; then at least 1 x 1.
    if (p->width_ <= 0 || p->height_ <= 0)
        for (const auto& g : p->placed_) {
            p->width_ = std::max(p->width_, g.x + g.width);
            p->height_ = std::max(p->height_, g.y + g.height);
        }
    p->width_ = std::max(p->width_, 1);
    p->height_ = std::max(p->height_, 1);

    // The listener holds a pointer into this panel, so the destructor drops the system before the
    // panel's members go.
    if (p->with_model_)
        p->system_->set_key_listener(
            [ac = &p->aircraft_](const host::KeyEvent& e) { ac->key_event(e.id, e.value); });
    // Publishes once so the tokens hold the model's and pinned values before the first tick.
    p->publish();
    return p;
}

// The order matters: gauges die before their modules are detached, and the system goes while
// modules_ still holds the modules.
Panel::~Panel() {
    if (!system_) return;
    for (auto& g : placed_)
        system_->kill(*g.gauge);
    placed_.clear();
    for (auto& [name, m] : modules_)
        if (m) system_->detach(*m);
    system_.reset(); // before the modules unload
}

// An exact match anywhere wins over a case-insensitive one; ties go to the earliest placed gauge.
PlacedGauge* Panel::find(std::string_view name) {
    for (auto& g : placed_)
        if (g.name == name) return &g;
    for (auto& g : placed_)
        if (lower(g.name) == lower(name)) return &g;
    return nullptr;
}

// The value is set now and reapplied on every publish after the model writes, so it overrides the
// model until released.
void Panel::pin(std::uint32_t token, double value) {
    pinned_[token] = value;
    system_->set(token, value);
}

// Releasing only stops the reapplying; the token keeps its last value until something else writes
// it.
void Panel::release(std::uint32_t token) {
    pinned_.erase(token);
}

void Panel::publish() {
    if (with_model_) {
        SystemTokens out(*system_);
        aircraft_.publish(out);
    }
    for (const auto& [t, v] : pinned_)
        system_->set(t, v);
}

// The model advances, tokens are published, and only then do the gauges update, so they read this
// tick's values.
void Panel::tick() {
    if (with_model_) aircraft_.tick();
    publish();
    for (auto& g : placed_)
        system_->update(*g.gauge);
    ++ticks_;
}

std::optional<std::uint32_t> Panel::click(PlacedGauge& g, int x, int y, std::uint32_t flags) {
    return system_->click(*g.gauge, x, y, flags);
}

// Each gauge has a cached image of its own size (at least 1 x 1), keyed by gauge, cleared and
// redrawn on every call; the result is always a new image, at scale 1 a copy, otherwise resized
// with rounding, e.g. 200 x 100 at 1.5 becomes 300 x 150.
Image Panel::render_gauge(const PlacedGauge& g, double scale) {
    Image& own =
        gauge_images_
            .try_emplace(g.gauge, std::max(g.gauge->width(), 1), std::max(g.gauge->height(), 1))
            .first->second;
    own.clear();
    renderer_.draw(own, *g.gauge);
    if (scale == 1.0) {
        Image out(own.width(), own.height());
        composite(out, own, 0, 0);
        return out;
    }
    const int w = std::max(1, static_cast<int>(std::lround(own.width() * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(own.height() * scale)));
    Image out(w, h);
    composite_scaled(out, own, 0, 0, w, h);
    return out;
}

Image Panel::render(double scale) {
    const int w = std::max(1, static_cast<int>(std::lround(width_ * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(height_ * scale)));
    Image out(w, h);
    out.clear(0xFF202428); // the panel's own face behind the gauges
    for (const auto& g : placed_) {
        Image& own =
            gauge_images_
                .try_emplace(g.gauge, std::max(g.gauge->width(), 1), std::max(g.gauge->height(), 1))
                .first->second;
        own.clear();
        renderer_.draw(own, *g.gauge);
        // Both edges are rounded separately so neighbouring gauges meet without gaps: x 10, width
        // 15 at scale 1.5 gives x0 15 and x1 lround(37.5) = 38, so 23 wide; the gauge image is
        // stretched to its placed box.
        const int x0 = static_cast<int>(std::lround(g.x * scale));
        const int y0 = static_cast<int>(std::lround(g.y * scale));
        const int x1 = static_cast<int>(std::lround((g.x + g.width) * scale));
        const int y1 = static_cast<int>(std::lround((g.y + g.height) * scale));
        composite_scaled(out, own, x0, y0, std::max(x1 - x0, 1), std::max(y1 - y0, 1));
    }
    return out;
}

} // namespace bench
