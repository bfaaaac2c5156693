#include "bench/panel/panel.hpp"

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

namespace {

// The names of a module's gauges, read only where the module's memory holds them.
std::vector<std::string> gauge_names(const host::Module& m) {
    std::vector<std::string> names;
    for (const panel::GaugeHeader* h : m.gauges()) {
        std::string name;
        for (std::size_t n = 0; h->name && m.contains(h->name + n, 1) && h->name[n] && n < 256; ++n)
            name += h->name[n];
        names.push_back(name);
    }
    return names;
}

// Checks a .bmp file's header before it is decoded: a BMP, not larger than the bench draws, and
// holding the pixels it declares (so memory follows the file's size, not its header's claims).
// Returns the fault, or an empty string.
std::string check_bmp_header(const std::filesystem::path& file) {
    return host::bitmap_file_fault(file);
}

} // namespace

Image Panel::load_background(const std::filesystem::path& folder) {
    const std::string& name = window_.background;
    if (name.empty()) return {};
    const std::string where = config_.source + ":" + std::to_string(window_.background_line) +
                              ": background " + name + ": ";
    std::string why;
    const auto file = find_background(folder, name, why);
    if (!file) {
        problems_.push_back(where + why);
        return {};
    }
    if (const std::string fault = check_bmp_header(*file); !fault.empty()) {
        problems_.push_back(where + fault);
        return {};
    }
    try {
        return sprite_from_bitmap(host::load_bmp_file(*file));
    } catch (const std::exception& e) {
        std::string what = e.what();
        if (const std::string prefix = file->string() + ": "; what.starts_with(prefix))
            what.erase(0, prefix.size());
        problems_.push_back(where + what);
    }
    return {};
}

std::unique_ptr<Panel> Panel::from_config(PanelConfig cfg, const std::filesystem::path& folder,
                                          const PanelOptions& options) {
    std::unique_ptr<Panel> p(new Panel);
    p->with_model_ = options.with_model;
    for (const auto& e : cfg.errors)
        p->problems_.push_back(e.text());

    const PanelWindow* window = nullptr;
    if (options.window.empty()) {
        window = first_shown_window(cfg);
        if (!window)
            throw PanelError(
                cfg.source + ": no visible window with gauges (windows: " + window_list(cfg) + ")",
                p->problems_);
    } else {
        window = find_window(cfg, options.window);
        if (!window)
            throw PanelError(cfg.source + ": no window \"" + options.window +
                                 "\"; the windows are: " + window_list(cfg),
                             p->problems_);
    }
    p->window_ = *window;
    p->config_ = std::move(cfg);
    p->folder_ = folder;
    const PanelConfig& config = p->config_;
    const PanelWindow& win = p->window_;
    p->system_ = std::make_unique<host::PanelSystem>();
    p->system_->record_calls(false); // a running panel reads no call log
    Image background = p->load_background(folder);

    const auto dirs = module_search_path(options.gauges_dir, folder, default_module_dirs());
    if (win.gauges.size() > static_cast<std::size_t>(kMaxWindowGauges))
        p->problems_.push_back(
            config.source + ":" + std::to_string(win.gauges[kMaxWindowGauges].line) + ": window " +
            std::to_string(win.number) + " has " + std::to_string(win.gauges.size()) +
            " gauges, more than the " + std::to_string(kMaxWindowGauges) +
            " the bench places; the rest from here on are not placed");
    for (const auto& place :
         std::span(win.gauges)
             .first(std::min(win.gauges.size(), static_cast<std::size_t>(kMaxWindowGauges)))) {
        const std::string where = config.source + ":" + std::to_string(place.line) + ": ";
        const std::string key = lower(place.module);
        auto it = p->modules_.find(key);
        if (it == p->modules_.end()) {
            const std::optional<std::filesystem::path> file = find_module(dirs, place.module);
            if (!file) {
                p->problems_.push_back(where + "module " + place.module + ".gau not found in " +
                                       folder_list(dirs));
                p->modules_.emplace(key, nullptr);
                continue;
            }
            try {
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
        std::string name = place.gauge;
        if (name.empty()) {
            // The module named alone: its one gauge.
            const auto names = gauge_names(m);
            if (names.size() != 1) {
                std::string list;
                for (const auto& n : names)
                    list += (list.empty() ? "" : ", ") + m.name() + "!" + n;
                p->problems_.push_back(where + "module " + m.name() + " has " +
                                       std::to_string(names.size()) + " gauges; name one: " + list);
                continue;
            }
            name = names[0];
        }
        if (!m.gauge(name)) {
            p->problems_.push_back(where + "module " + m.name() + " has no gauge \"" + name + "\"");
            continue;
        }
        try {
            host::Gauge& g = p->system_->install(m, name);
            PlacedGauge pg{m.name(), name, &g, place.x, place.y, 0, 0};
            const std::int64_t w = std::max(g.width(), 1), h = std::max(g.height(), 1);
            const std::int64_t width = place.width.value_or(w);
            const std::int64_t height =
                place.height.value_or(place.width ? (*place.width * h + w / 2) / w : h);
            if (width > kMaxPanelSide || height > kMaxPanelSide) {
                p->problems_.push_back(where + "gauge " + name + " would be " +
                                       std::to_string(width) + " x " + std::to_string(height) +
                                       ", more than " + std::to_string(kMaxPanelSide) + " a side");
                p->system_->kill(g);
                continue;
            }
            pg.width = static_cast<int>(width);
            pg.height = static_cast<int>(height);
            p->placed_.push_back(pg);
        } catch (const std::exception& e) {
            p->problems_.push_back(where + e.what());
        }
    }

    // The window's size: size_mm as given; a width alone takes its height from the background's
    // proportions; no size_mm, the background's own size; without a background, the extent of
    // the gauges.
    std::int64_t width = win.design_width, height = win.design_height;
    std::int64_t extent_w = 0, extent_h = 0;
    for (const auto& g : p->placed_) {
        extent_w = std::max<std::int64_t>(extent_w, std::int64_t(g.x) + g.width);
        extent_h = std::max<std::int64_t>(extent_h, std::int64_t(g.y) + g.height);
    }
    const std::int64_t bw = background.width(), bh = background.height();
    if (width > 0 && height == 0)
        height = bw > 0 ? (width * bh + bw / 2) / bw : extent_h;
    else if (width == 0)
        std::tie(width, height) = bw > 0 ? std::pair(bw, bh) : std::pair(extent_w, extent_h);
    width = std::max<std::int64_t>(width, 1);
    height = std::max<std::int64_t>(height, 1);
    if (width > kMaxPanelSide || height > kMaxPanelSide || width * height > kMaxImagePixels)
        throw PanelError(config.source + ":" + std::to_string(win.line) + ": window " +
                             std::to_string(win.number) + " would be " + std::to_string(width) +
                             " x " + std::to_string(height) +
                             " pixels, more than the bench draws (" +
                             std::to_string(kMaxPanelSide) + " a side, " +
                             std::to_string(kMaxImagePixels) + " in all)",
                         p->problems_);
    p->width_ = static_cast<int>(width);
    p->height_ = static_cast<int>(height);
    std::vector<GaugeSpot> spots;
    for (const auto& g : p->placed_)
        spots.push_back({g.gauge, g.x, g.y, g.width, g.height});
    p->drawing_ = PanelDrawing(std::move(spots), p->width_, p->height_, std::move(background),
                               config.source + ": window " + std::to_string(win.number));

    if (p->with_model_)
        p->system_->set_key_listener(
            [ac = &p->aircraft_](const host::KeyEvent& e) { ac->key_event(e.id, e.value); });
    p->publish();
    return p;
}

Panel::~Panel() {
    if (!system_) return;
    for (auto& g : placed_) {
        try {
            system_->kill(*g.gauge);
        } catch (const host::ModuleError& e) {
            report_fault(e.what());
        }
    }
    placed_.clear();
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

PlacedGauge* Panel::find(std::string_view name) {
    for (auto& g : placed_)
        if (g.name == name) return &g;
    for (auto& g : placed_)
        if (lower(g.name) == lower(name)) return &g;
    return nullptr;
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
    for (auto& g : placed_) {
        try {
            system_->update(*g.gauge);
        } catch (const host::ModuleFault& e) {
            report_fault(e.what());
        }
    }
    ++ticks_;
}

std::optional<std::uint32_t> Panel::click(PlacedGauge& g, int x, int y, std::uint32_t flags) {
    try {
        return system_->click(*g.gauge, x, y, flags);
    } catch (const host::ModuleFault& e) {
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
        out.push_back((w.number < 10 ? "0" : "") + std::to_string(w.number));
    return out;
}

} // namespace bench
