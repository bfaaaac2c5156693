/*
 * Runs a panel of several windows, each LoadedWindow holding its gauges, problems, fault text,
 * open state and drawing cache, over one panel system shared by all modules. A tick advances the
 * model, publishes tokens and updates only the open windows' gauges; a ModuleError from any gauge
 * call is caught, printed and kept in faults_, so one gauge cannot stop the rest. Gauge and window
 * names are resolved through the gauge address rules with the shown window looked in first. The
 * screen composes open, unfaulted windows by z-order over a dark backdrop, within fixed size
 * limits.
 */
#include "bench/panel/panel.hpp"

#include "bench/panel/module_list.hpp"

#include "host/module_call.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <span>
#include <tuple>

namespace bench {

namespace {

// What the screen shows where no window is: darker than a window's own backdrop.
constexpr std::uint32_t kScreenBackdrop = 0xFF101214;

// Passes the model's token writes to the panel system; an integer write marks the token integer
// before setting it.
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

std::string LoadedWindow::number() const {
    return window_key(config.number);
}

// Each gauge is killed on its own so one faulting kill does not stop the rest; each window's gauge
// list is emptied afterwards.
void Panel::kill_gauges(std::vector<std::unique_ptr<LoadedWindow>>& windows) {
    for (auto& w : windows) {
        for (auto& g : w->gauges) {
            try {
                system_->kill(*g.gauge);
            } catch (const host::ModuleError& e) {
                report_fault(e.what());
            }
        }
        w->gauges.clear();
    }
}

// Gauges die before their modules are detached, and the system goes while modules_ still holds the
// modules.
Panel::~Panel() {
    if (!system_) return;
    kill_gauges(windows_);
    for (auto& [name, m] : modules_) {
        try {
            if (m) system_->detach(*m);
        } catch (const host::ModuleError& e) {
            report_fault(e.what());
        }
    }
    system_.reset(); // before the modules unload
}

// Printed and flushed at once so the message shows even if the process stops soon after.
void Panel::report_fault(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::fflush(stderr);
    faults_.push_back(what);
}

// Config errors, then every window's problems in window order, unlike problems_, which holds only
// the shown window's.
std::vector<std::string> Panel::all_problems() const {
    std::vector<std::string> out;
    for (const auto& e : config_.errors)
        out.push_back(e.text());
    for (const auto& w : windows_)
        out.insert(out.end(), w->problems.begin(), w->problems.end());
    return out;
}

namespace {

std::vector<WindowName> window_names(const std::vector<std::unique_ptr<LoadedWindow>>& windows) {
    std::vector<WindowName> out;
    for (const auto& w : windows)
        out.push_back({w->config.number, w->config.ident});
    return out;
}

} // namespace

std::optional<std::size_t> Panel::window_index(std::string_view which) const {
    return resolve_window(window_names(windows_), which);
}

// The shown window is searched first, then names held by one other window; the index found is a
// position in that window's gauges, which the list is built to match.
PlacedGauge* Panel::find(std::string_view name) {
    // The gauges that run, by name: a placeholder is no PlacedGauge.
    std::vector<GaugeName> names;
    for (const auto& w : windows_)
        for (const PlacedGauge& g : w->gauges)
            names.push_back({w->config.number, g.name});
    const auto found =
        resolve_gauge(names, window_names(windows_), name, {shown().config.number, true});
    if (!found) return nullptr;
    for (const auto& w : windows_)
        if (w->config.number == found->window) return &w->gauges[found->index];
    return nullptr;
}

// The bare name when it finds this very gauge from the shown window, otherwise qualified with the
// window key, e.g. a gauge of window 2 as "02/" and its name.
std::string Panel::name_of(const PlacedGauge& g) {
    if (find(g.name) == &g) return g.name;
    return window_key(g.window) + "/" + g.name;
}

void Panel::update_window(LoadedWindow& w) {
    for (auto& g : w.gauges) {
        try {
            system_->update(*g.gauge);
        } catch (const host::ModuleError& e) {
            // Whatever a gauge's routine ends in marks that gauge faulted: it is not called again.
            report_fault(e.what());
        }
    }
}

// A faulted window may be closed but not opened: opening throws its fault. On reopening, gauges
// update before the drawing is invalidated so the next draw shows the present state.
void Panel::set_open(std::size_t index, bool open) {
    LoadedWindow& w = *windows_.at(index);
    if (open && !w.fault.empty()) throw PanelError(w.fault);
    if (open == w.open) return;
    w.open = open;
    if (open) {
        // Its gauges were not updated while it was closed: they show the panel's state now.
        update_window(w);
        w.drawing.invalidate();
    }
}

// set_open throws before shown_ changes, so a failed select leaves the shown window as it was.
void Panel::select(std::size_t index) {
    set_open(index, true);
    shown_ = index;
    collect_problems();
}

void Panel::collect_problems() {
    problems_.clear();
    for (const auto& e : config_.errors)
        problems_.push_back(e.text());
    problems_.insert(problems_.end(), shown().problems.begin(), shown().problems.end());
}

void Panel::invalidate() {
    for (auto& w : windows_)
        if (w->fault.empty()) w->drawing.invalidate();
}

// Draws with the cache of the gauge's own window, falling back to the shown window's.
Image Panel::render_gauge(const PlacedGauge& g, double scale) {
    for (auto& w : windows_)
        if (w->config.number == g.window) return w->drawing.render_gauge(*g.gauge, scale);
    return shown().drawing.render_gauge(*g.gauge, scale);
}

std::vector<std::string> Panel::drawing_problems() {
    std::vector<std::string> out;
    for (auto& w : windows_)
        if (w->fault.empty())
            for (const auto& p : w->drawing.renderer().problems())
                out.push_back(p);
    return out;
}

// Every unfaulted window counts, closed ones too, so the screen size does not change as windows
// open and close; scaled, rounded, at least 1.
std::array<int, 2> Panel::screen_size(double scale) const {
    std::vector<std::array<int, 2>> sizes;
    for (const auto& w : windows_)
        if (w->fault.empty()) sizes.push_back({w->width, w->height});
    const auto [sw, sh] = bench::screen_size(sizes);
    return {std::max(1, static_cast<int>(std::lround(sw * scale))),
            std::max(1, static_cast<int>(std::lround(sh * scale)))};
}

std::vector<ScreenWindow> Panel::screen_layout(double scale, int width, int height) const {
    auto [sw, sh] = screen_size(scale);
    // Only when both width and height are positive do they replace the computed size.
    if (width > 0 && height > 0) sw = width, sh = height;
    std::vector<ScreenWindow> out;
    for (std::size_t i = 0; i < windows_.size(); ++i) {
        const LoadedWindow& w = *windows_[i];
        if (!w.open || !w.fault.empty()) continue;
        const int ww = std::max(1, static_cast<int>(std::lround(w.width * scale)));
        const int wh = std::max(1, static_cast<int>(std::lround(w.height * scale)));
        out.push_back({i, place_window(w.config.place, ww, wh, sw, sh)});
    }
    // The stable sort keeps window order among equal z-orders; lower z-orders come first and are
    // drawn underneath.
    std::stable_sort(out.begin(), out.end(), [this](const ScreenWindow& a, const ScreenWindow& b) {
        return windows_[a.window]->config.place.zorder < windows_[b.window]->config.place.zorder;
    });
    return out;
}

Image Panel::render_screen(double scale, int width, int height) {
    auto [sw, sh] = screen_size(scale);
    if (width > 0 && height > 0) sw = width, sh = height;
    // Limits are checked before allocating; the 64-bit product keeps width x height from
    // overflowing int.
    if (sw > kMaxPanelSide || sh > kMaxPanelSide ||
        static_cast<std::int64_t>(sw) * sh > kMaxImagePixels)
        throw std::runtime_error(config_.source + ": the screen would be " + std::to_string(sw) +
                                 " x " + std::to_string(sh) +
                                 " pixels, more than the bench draws (" +
                                 std::to_string(kMaxPanelSide) + " a side, " +
                                 std::to_string(kMaxImagePixels) + " in all)");
    Image screen(sw, sh);
    screen.clear(kScreenBackdrop);
    for (const ScreenWindow& s : screen_layout(scale, sw, sh)) {
        const Image& picture = render_window(s.window, scale);
        // A picture already the box's size is copied directly; otherwise it is scaled into the
        // box.
        if (picture.width() == s.box.w && picture.height() == s.box.h)
            composite(screen, picture, s.box.x, s.box.y);
        else
            composite_scaled(screen, picture, s.box.x, s.box.y, s.box.w, s.box.h);
    }
    return screen;
}

void Panel::pin(std::uint32_t token, double value) {
    pinned_[token] = value;
    system_->set(token, value);
}

void Panel::release(std::uint32_t token) {
    pinned_.erase(token);
}

void Panel::publish() {
    if (with_model_) {
        SystemTokens out(*system_);
        aircraft_.publish(out);
    }
    // Pinned values go last so they override what the model just wrote.
    for (const auto& [t, v] : pinned_)
        system_->set(t, v);
}

void Panel::tick() {
    if (with_model_) aircraft_.tick();
    publish();
    for (auto& w : windows_)
        if (w->open) update_window(*w);
    ++ticks_;
}

std::optional<std::uint32_t> Panel::click(PlacedGauge& g, int x, int y, std::uint32_t flags,
                                          host::MouseHit* hit) {
    try {
        return system_->click(*g.gauge, x, y, flags, hit);
    } catch (const host::ModuleError& e) { // the gauge is marked faulted, as on an update
        report_fault(e.what());
        return std::nullopt;
    }
}

std::unique_ptr<Panel> open_panel(const std::filesystem::path& cfg_path,
                                  const PanelOptions& options, std::ostream& err) {
    try {
        auto panel = Panel::open(cfg_path, options);
        for (const auto& p : panel->problems())
            err << p << "\n";
        return panel;
    } catch (const PanelError& e) {
        for (const auto& p : e.problems)
            err << p << "\n";
        throw;
    }
}

std::vector<std::string> panel_window_numbers(const std::filesystem::path& cfg_path) {
    std::string why;
    const std::optional<PanelConfig> read = read_panel_cfg(cfg_path, why);
    if (!read) throw PanelError(why);
    const PanelConfig& cfg = *read;
    if (cfg.windows.empty())
        throw PanelError(cfg.errors.empty() || cfg.errors[0].line != 0 ? cfg.source + ": no windows"
                                                                       : cfg.errors[0].text());
    std::vector<std::string> out;
    for (const auto& w : cfg.windows)
        out.push_back(window_key(w.number));
    return out;
}

} // namespace bench
