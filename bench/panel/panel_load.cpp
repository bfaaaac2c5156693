// Loading a panel: its windows, their backgrounds and sizes, each gauge line placed (or a
// placeholder for one the bench cannot run), every module attached once.
#include "bench/panel/panel.hpp"

#include "bench/panel/module_list.hpp"
#include "bench/panel/panel_names.hpp"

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

} // namespace bench
