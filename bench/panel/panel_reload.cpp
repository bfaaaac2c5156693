// A panel.cfg read again into the running panel: the gauges are placed anew, and everything that
// runs (the panel system, the modules whose files did not change, the aircraft) carries on.
#include "bench/panel/module_list.hpp"
#include "bench/panel/panel.hpp"

#include <iterator>
#include <map>
#include <set>

namespace bench {

namespace {

// Whether any of the module's installed gauges answers the mouse: a switch whose position the
// module keeps, which the aircraft model mirrors.
bool has_switches(const host::PanelSystem& system, const host::Module& m) {
    for (const auto& g : system.gauges())
        if (&g->module() == &m)
            for (const host::MouseBox& b : g->mouse_boxes())
                if (b.type == panel::kMouseChild && b.rect->function) return true;
    return false;
}

} // namespace

std::string Panel::Relayout::note() const {
    if (reloaded.empty()) return {};
    std::string names;
    for (const std::string& n : reloaded)
        names += (names.empty() ? "" : ", ") + n;
    return names + (reloaded.size() == 1 ? " changed and was" : " changed and were") +
           " loaded again: " + (reloaded.size() == 1 ? "its" : "their") +
           " gauges start from their initial positions" +
           (aircraft_restarted ? ", and the aircraft from cold, so that its switches match them"
                               : "");
}

Panel::Relayout
Panel::relayout(PanelConfig cfg,
                const std::function<void(const std::vector<std::string>&)>& accept) {
    limit_windows(cfg);
    const auto dirs = module_search_path(gauges_dir_, folder_, default_module_dirs());
    // The window shown stays shown while the file has it.
    const PanelWindow* show = find_window(cfg, shown().number());
    if (!show) show = first_shown_window(cfg);
    if (!show) throw PanelError(cfg.source + ": no visible window with gauges");
    const int shown_number = show->number;
    std::map<int, bool> was_open;
    for (const auto& w : windows_)
        was_open[w->config.number] = w->open;

    // The modules that stay: loaded, and their file the one the search path finds now, unchanged.
    // The others (changed, gone, or not loaded before) are loaded as the new layout names them.
    std::map<std::string, std::unique_ptr<host::Module>> before = std::move(modules_);
    std::map<std::string, std::string> faults_before = std::move(module_faults_);
    std::map<std::string, std::pair<std::filesystem::path, std::string>> files_before =
        module_files_;
    modules_.clear();
    module_faults_.clear();
    std::set<std::string> kept;
    for (auto& [key, m] : before) {
        if (!m) continue;
        const auto& [file, stamp] = files_before[key];
        const auto now = find_module(dirs, m->name());
        if (now && *now == file && !stamp.empty() && file_stamp(file) == stamp) {
            modules_[key] = std::move(m);
            kept.insert(key);
        }
    }

    std::vector<std::unique_ptr<LoadedWindow>> old_windows = std::move(windows_);
    const std::size_t old_shown = shown_;
    PanelConfig old_config = std::move(config_);
    std::vector<std::string> old_problems = problems_;
    windows_.clear();
    config_ = std::move(cfg);
    // Puts everything back as it was: the new gauges killed, the modules loaded for them detached
    // and unloaded.
    const auto undo = [&] {
        kill_gauges(windows_);
        windows_ = std::move(old_windows);
        for (auto& [key, m] : modules_) {
            if (kept.contains(key)) {
                before[key] = std::move(m);
            } else if (m) {
                try {
                    system_->detach(*m);
                } catch (const host::ModuleError& e) {
                    report_fault(e.what());
                }
            }
        }
        modules_ = std::move(before);
        module_faults_ = std::move(faults_before);
        module_files_ = std::move(files_before);
        config_ = std::move(old_config);
        shown_ = old_shown;
        problems_ = std::move(old_problems);
    };
    try {
        for (const PanelWindow& config : config_.windows) {
            auto w = std::make_unique<LoadedWindow>();
            w->config = config;
            const auto open = was_open.find(config.number);
            w->open = open != was_open.end() ? open->second : config.visible;
            windows_.push_back(std::move(w)); // its gauges go with the others on undo
            LoadedWindow& placed = *windows_.back();
            load_window(placed, dirs);
            if (config.number == shown_number) {
                if (!placed.fault.empty()) throw PanelError(placed.fault);
                shown_ = windows_.size() - 1;
                placed.open = true;
            }
            if (!placed.fault.empty()) {
                placed.open = false;
                placed.problems.push_back(placed.fault);
            }
        }
        collect_problems();
        accept(problems_);
    } catch (...) {
        undo();
        throw;
    }

    // The new layout stands: the gauges before go, then the modules that were loaded again.
    kill_gauges(old_windows);
    Relayout out;
    for (auto& [key, m] : before) {
        if (!m) continue;
        const bool replaced = modules_.contains(key) && modules_[key];
        if (replaced) {
            out.reloaded.push_back(m->path().filename().string());
            if (has_switches(*system_, *modules_[key])) out.aircraft_restarted = true;
        }
        try {
            system_->detach(*m);
        } catch (const host::ModuleError& e) {
            report_fault(e.what());
        }
    }
    before.clear(); // unloads them
    for (auto it = module_files_.begin(); it != module_files_.end();)
        it = modules_.contains(it->first) ? std::next(it) : module_files_.erase(it);
    // The gauges before are gone, and with them the faults they were crossed out for.
    faults_.clear();
    if (out.aircraft_restarted) aircraft_ = model::Aircraft();
    publish();
    // Every open window's gauges show the panel's state from the first picture on.
    for (auto& w : windows_)
        if (w->open) update_window(*w);
    return out;
}

} // namespace bench
