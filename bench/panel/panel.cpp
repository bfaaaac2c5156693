#include "bench/panel/panel.hpp"

#include "bench/panel/module_list.hpp"
#include "bench/panel/panel_check.hpp"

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

std::unique_ptr<Panel> Panel::open(const std::filesystem::path& cfg_path,
                                   const PanelOptions& options) {
    std::string why;
    std::optional<PanelConfig> cfg = read_panel_cfg(cfg_path, why);
    if (!cfg) throw PanelError(why);
    if (cfg->windows.empty() && cfg->errors.size() == 1 && cfg->errors[0].line == 0)
        throw PanelError(cfg->errors[0].text()); // the file could not be read
    const std::filesystem::path folder = cfg->path.parent_path();
    return from_config(std::move(*cfg), folder, options);
}

std::string LoadedWindow::number() const {
    return window_key(config.number);
}

Image Panel::load_background(LoadedWindow& w) {
    const std::string& name = w.config.background;
    if (name.empty()) return {};
    const std::string where = config_.source + ":" + std::to_string(w.config.background_line) +
                              ": background " + name + ": ";
    std::string why;
    const auto file = find_background(folder_, name, why);
    if (!file) {
        w.problems.push_back(where + why);
        return {};
    }
    try {
        // Judged (a regular file, its headers within the limits and backed by the file) on the
        // handle its pixels are then read from.
        return sprite_from_bitmap(host::load_bmp_file(*file));
    } catch (const std::exception& e) {
        std::string what = e.what();
        if (const std::string prefix = file->string() + ": "; what.starts_with(prefix))
            what.erase(0, prefix.size());
        w.problems.push_back(where + what);
    }
    return {};
}

void Panel::load_window(LoadedWindow& w, const std::vector<std::filesystem::path>& dirs) {
    const PanelWindow& win = w.config;
    Image background = load_background(w);
    if (win.gauges.size() > static_cast<std::size_t>(kMaxWindowGauges))
        w.problems.push_back(
            config_.source + ":" + std::to_string(win.gauges[kMaxWindowGauges].line) + ": window " +
            std::to_string(win.number) + " has " + std::to_string(win.gauges.size()) +
            " gauges, more than the " + std::to_string(kMaxWindowGauges) +
            " the bench places; the rest from here on are not placed");
    for (const auto& place :
         std::span(win.gauges)
             .first(std::min(win.gauges.size(), static_cast<std::size_t>(kMaxWindowGauges))))
        place_gauge(w, place, dirs);
    size_window(w, std::move(background));
}

host::Module* Panel::module_for(const GaugePlacement& place,
                                const std::vector<std::filesystem::path>& dirs,
                                std::string& fault) {
    const std::string key = lower(place.module);
    auto it = modules_.find(key);
    if (it == modules_.end()) {
        // Each module file is loaded and attached once for the whole panel.
        const std::optional<std::filesystem::path> file = find_module(dirs, place.module);
        std::string why;
        if (!file) {
            why = "module " + place.module + ".gau not found in " + folder_list(dirs) +
                  cabinet_note(dirs, place.module);
        } else {
            try {
                // Stamped before it is read: a change while it loads is a change next time.
                module_files_[key] = {*file, file_stamp(*file)};
                auto m = host::Module::open(*file);
                system_->attach(*m);
                it = modules_.emplace(key, std::move(m)).first;
            } catch (const std::exception& e) {
                why = e.what();
            }
        }
        if (!why.empty()) {
            module_faults_[key] = why;
            it = modules_.emplace(key, nullptr).first;
        }
    }
    if (!it->second) fault = module_faults_[key];
    return it->second.get();
}

namespace {

// A placeholder's size when its line gives none: a square about the size of a small instrument.
constexpr int kGuessedSide = 64;

} // namespace

void Panel::place_gauge(LoadedWindow& w, const GaugePlacement& place,
                        const std::vector<std::filesystem::path>& dirs) {
    const std::string where = config_.source + ":" + std::to_string(place.line) + ": ";
    // A line whose gauge cannot be run: its fault, and a box in its place. Its size is the
    // line's; without a height (the gauge's own size is not known) a guess: the line's width
    // for both sides, else a small square.
    const auto cannot_run = [&](const std::string& fault) {
        w.problems.push_back(where + fault);
        Placeholder p{place.module,  place.gauge,     place.x,     place.y,   0, 0,
                      !place.height, w.config.number, place.index, place.line};
        p.width = std::max(1, place.width.value_or(kGuessedSide));
        p.height = std::max(1, place.height.value_or(place.width.value_or(kGuessedSide)));
        w.placeholders.push_back(std::move(p));
    };
    std::string fault;
    host::Module* module = module_for(place, dirs, fault);
    if (!module) return cannot_run(fault);
    host::Module& m = *module;
    std::string name = place.gauge;
    if (name.empty()) {
        // The module named alone: its one gauge.
        const auto names = gauge_names(m);
        if (names.size() != 1) {
            std::string list;
            for (const auto& n : names)
                list += (list.empty() ? "" : ", ") + m.name() + "!" + n;
            return cannot_run("module " + m.name() + " has " + std::to_string(names.size()) +
                              " gauges; name one: " + list);
        }
        name = names[0];
    }
    if (!m.gauge(name)) {
        const std::string near = nearest_name(name, gauge_names(m));
        return cannot_run("module " + m.name() + " has no gauge \"" + name + "\"" +
                          (near.empty() ? "" : "; did you mean \"" + near + "\"?"));
    }
    host::Gauge* installed = nullptr;
    try {
        installed = &system_->install(m, name);
    } catch (const std::exception& e) {
        return cannot_run(e.what());
    }
    host::Gauge& g = *installed;
    try {
        PlacedGauge pg{m.name(),        name,        &g,        place.x, place.y, 0, 0,
                       w.config.number, place.index, place.line};
        const std::int64_t gw = std::max(g.width(), 1), gh = std::max(g.height(), 1);
        const std::int64_t width = place.width.value_or(gw);
        const std::int64_t height =
            place.height.value_or(place.width ? (*place.width * gh + gw / 2) / gw : gh);
        if (width > kMaxPanelSide || height > kMaxPanelSide) {
            w.problems.push_back(where + "gauge " + name + " would be " + std::to_string(width) +
                                 " x " + std::to_string(height) + ", more than " +
                                 std::to_string(kMaxPanelSide) + " a side");
            system_->kill(g);
            return;
        }
        pg.width = static_cast<int>(width);
        pg.height = static_cast<int>(height);
        w.gauges.push_back(pg);
    } catch (const std::exception& e) {
        w.problems.push_back(where + e.what());
    }
}

void Panel::size_window(LoadedWindow& w, Image background) {
    const PanelWindow& win = w.config;
    // The window's size: size_mm as given; a width alone takes its height from the background's
    // proportions; no size_mm, the background's own size; without a background, the extent of
    // the gauges (placeholders included).
    std::int64_t width = win.design_width, height = win.design_height;
    std::int64_t extent_w = 0, extent_h = 0;
    const auto extend = [&](int x, int y, int gw, int gh) {
        extent_w = std::max<std::int64_t>(extent_w, std::int64_t(x) + gw);
        extent_h = std::max<std::int64_t>(extent_h, std::int64_t(y) + gh);
    };
    for (const auto& g : w.gauges)
        extend(g.x, g.y, g.width, g.height);
    for (const auto& p : w.placeholders)
        extend(p.x, p.y, p.width, p.height);
    const std::int64_t bw = background.width(), bh = background.height();
    if (width > 0 && height == 0)
        height = bw > 0 ? (width * bh + bw / 2) / bw : extent_h;
    else if (width == 0)
        std::tie(width, height) = bw > 0 ? std::pair(bw, bh) : std::pair(extent_w, extent_h);
    width = std::max<std::int64_t>(width, 1);
    height = std::max<std::int64_t>(height, 1);
    if (width > kMaxPanelSide || height > kMaxPanelSide || width * height > kMaxImagePixels) {
        w.fault = config_.source + ":" + std::to_string(win.line) + ": window " +
                  std::to_string(win.number) + " would be " + std::to_string(width) + " x " +
                  std::to_string(height) + " pixels, more than the bench draws (" +
                  std::to_string(kMaxPanelSide) + " a side, " + std::to_string(kMaxImagePixels) +
                  " in all)";
        return;
    }
    w.width = static_cast<int>(width);
    w.height = static_cast<int>(height);
    std::vector<GaugeSpot> spots;
    for (const auto& g : w.gauges)
        spots.push_back({g.gauge, g.x, g.y, g.width, g.height});
    std::vector<PlaceholderSpot> boxes;
    for (const auto& p : w.placeholders)
        boxes.push_back({p.label(), p.x, p.y, p.width, p.height, p.guessed});
    w.drawing =
        PanelDrawing(std::move(spots), w.width, w.height, std::move(background),
                     config_.source + ": window " + std::to_string(win.number), std::move(boxes));
}

// A panel of more windows than the bench loads keeps the first of them; the first past the
// limit carries the fault.
void limit_windows(PanelConfig& cfg) {
    if (cfg.windows.size() <= static_cast<std::size_t>(kMaxPanelWindows)) return;
    // The first windows by number load; the first past the limit carries the fault.
    const PanelWindow& past = cfg.windows[kMaxPanelWindows];
    cfg.errors.push_back({cfg.source, past.line,
                          "the panel has " + std::to_string(cfg.windows.size()) +
                              " windows, more than the " + std::to_string(kMaxPanelWindows) +
                              " the bench loads; window " + std::to_string(past.number) +
                              " and those after it are not loaded"});
    std::stable_sort(cfg.errors.begin(), cfg.errors.end(),
                     [](const auto& a, const auto& b) { return a.line < b.line; });
    cfg.windows.resize(kMaxPanelWindows);
}

std::unique_ptr<Panel> Panel::from_config(PanelConfig cfg, const std::filesystem::path& folder,
                                          const PanelOptions& options) {
    std::unique_ptr<Panel> p(new Panel);
    p->with_model_ = options.with_model;
    limit_windows(cfg);
    std::vector<std::string> reader;
    for (const auto& e : cfg.errors)
        reader.push_back(e.text());

    const PanelWindow* window = nullptr;
    if (options.window.empty()) {
        window = first_shown_window(cfg);
        if (!window)
            throw PanelError(
                cfg.source + ": no visible window with gauges (windows: " + window_list(cfg) + ")",
                reader);
    } else {
        window = find_window(cfg, options.window);
        if (!window)
            throw PanelError(cfg.source + ": no window \"" + options.window +
                                 "\"; the windows are: " + window_list(cfg),
                             reader);
    }
    const int shown_number = window->number;
    p->config_ = std::move(cfg);
    p->folder_ = folder;
    p->gauges_dir_ = options.gauges_dir;
    p->system_ = std::make_unique<host::PanelSystem>();
    p->system_->record_calls(false); // a running panel reads no call log

    // Every window, in panel order, into the one panel system.
    const auto dirs = module_search_path(options.gauges_dir, folder, default_module_dirs());
    for (const PanelWindow& config : p->config_.windows) {
        auto w = std::make_unique<LoadedWindow>();
        w->config = config;
        w->open = config.visible;
        p->load_window(*w, dirs);
        if (config.number == shown_number) {
            p->shown_ = p->windows_.size();
            if (!w->fault.empty()) {
                std::vector<std::string> earlier = reader;
                earlier.insert(earlier.end(), w->problems.begin(), w->problems.end());
                p->windows_.push_back(std::move(w)); // its gauges go with the panel
                throw PanelError(p->windows_.back()->fault, earlier);
            }
            w->open = true;
        }
        if (!w->fault.empty()) {
            w->open = false;
            w->problems.push_back(w->fault);
        }
        p->windows_.push_back(std::move(w));
    }
    p->collect_problems();

    if (p->with_model_)
        p->system_->set_key_listener(
            [ac = &p->aircraft_](const host::KeyEvent& e) { ac->key_event(e.id, e.value); });
    p->publish();
    return p;
}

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

void Panel::report_fault(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::fflush(stderr);
    faults_.push_back(what);
}

std::vector<std::string> Panel::all_problems() const {
    std::vector<std::string> out;
    for (const auto& e : config_.errors)
        out.push_back(e.text());
    for (const auto& w : windows_)
        out.insert(out.end(), w->problems.begin(), w->problems.end());
    return out;
}

std::optional<std::size_t> Panel::window_index(std::string_view which) const {
    const PanelWindow* w = find_window(config_, which);
    if (!w) return std::nullopt;
    for (std::size_t i = 0; i < windows_.size(); ++i)
        if (windows_[i]->config.number == w->number) return i;
    return std::nullopt;
}

namespace {

PlacedGauge* named_in(std::vector<PlacedGauge>& gauges, std::string_view name) {
    for (auto& g : gauges)
        if (g.name == name) return &g;
    for (auto& g : gauges)
        if (lower(g.name) == lower(name)) return &g;
    return nullptr;
}

} // namespace

PlacedGauge* Panel::find(std::string_view name) {
    if (const auto slash = name.find('/'); slash != std::string_view::npos) {
        const auto index = window_index(name.substr(0, slash));
        return index ? named_in(windows_[*index]->gauges, name.substr(slash + 1)) : nullptr;
    }
    if (PlacedGauge* g = named_in(shown().gauges, name)) return g;
    // Elsewhere on the panel: only a name that one window has.
    PlacedGauge* found = nullptr;
    for (const bool exact : {true, false}) {
        for (std::size_t i = 0; i < windows_.size(); ++i) {
            if (i == shown_) continue;
            for (auto& g : windows_[i]->gauges) {
                if (exact ? g.name != name : lower(g.name) != lower(name)) continue;
                if (found) return nullptr; // several: it must be named with its window
                found = &g;
                break;
            }
        }
        if (found) return found;
    }
    return nullptr;
}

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
    if (width > 0 && height > 0) sw = width, sh = height;
    std::vector<ScreenWindow> out;
    for (std::size_t i = 0; i < windows_.size(); ++i) {
        const LoadedWindow& w = *windows_[i];
        if (!w.open || !w.fault.empty()) continue;
        const int ww = std::max(1, static_cast<int>(std::lround(w.width * scale)));
        const int wh = std::max(1, static_cast<int>(std::lround(w.height * scale)));
        out.push_back({i, place_window(w.config.place, ww, wh, sw, sh)});
    }
    std::stable_sort(out.begin(), out.end(), [this](const ScreenWindow& a, const ScreenWindow& b) {
        return windows_[a.window]->config.place.zorder < windows_[b.window]->config.place.zorder;
    });
    return out;
}

Image Panel::render_screen(double scale, int width, int height) {
    auto [sw, sh] = screen_size(scale);
    if (width > 0 && height > 0) sw = width, sh = height;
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
