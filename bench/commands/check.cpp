// gaugebench check PANEL [--gauges DIR] [--strict] [--json]: every window of a panel (or of every
// panel of an aircraft folder) loaded as render and serve load it, and what is wrong with it
// printed as "FILE:LINE: fault|warning: ...", each once, in file and line order. The exit status
// is 1 when a fault was found (with --strict, also a warning), so that a designer's own scripts
// can use it as a check.
#include "bench/commands/command.hpp"
#include "bench/panel/panel.hpp"
#include "bench/panel/panel_check.hpp"
#include "bench/panel/panel_files.hpp"
#include "bench/panel/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <span>
#include <stdexcept>

namespace check_command {

namespace fs = std::filesystem;

struct CheckArgs {
    fs::path panel;
    fs::path gauges_dir;
    bool strict = false;
    bool json = false;
};

// The panel.cfg files PANEL names: a file, a folder holding one, or an aircraft folder, whose
// panel folders (panel, panel.alt, ...: every folder in it with an entry named panel.cfg) are all
// checked. A panel.cfg that is no file to read (a FIFO, a folder, a link to nothing) is checked
// too, so that it is a fault naming it, not a panel passed over in silence.
std::vector<fs::path> panels_of(const fs::path& given) {
    std::error_code ec;
    std::string why;
    if (!fs::is_directory(given, ec) || bench::find_ignoring_case(given, "panel.cfg")) {
        const auto one = bench::find_panel_cfg(given, why);
        if (!one) throw std::runtime_error(given.string() + ": " + why);
        return {*one};
    }
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(given, ec))
        if (entry.is_directory(ec))
            if (const auto cfg = bench::find_ignoring_case(entry.path(), "panel.cfg"))
                out.push_back(*cfg);
    if (out.empty())
        throw std::runtime_error(given.string() +
                                 ": no panel.cfg in this folder or in a folder inside it");
    std::sort(out.begin(), out.end());
    return out;
}

// Modules the bench took from its own dist folders for panels outside a simulator's tree (a
// panel inside one gets a warning for each): by file, in the order first met.
using DistModules = std::vector<fs::path>;

// Every window of one panel.cfg, each loaded on its own; the reader's faults once.
void check_panel(const fs::path& file, const CheckArgs& a, std::vector<bench::Finding>& findings,
                 int& windows, DistModules& from_dist) {
    bench::PanelConfig cfg = bench::load_panel_config(file);
    for (const bench::ConfigError& e : cfg.errors)
        findings.push_back({e.file, e.line, bench::Finding::Level::fault, e.message});
    if (cfg.windows.empty() && cfg.errors.empty())
        findings.push_back({cfg.source, 0, bench::Finding::Level::fault, "no [WindowNN] section"});
    cfg.errors.clear(); // reported above, not once per window
    const bench::CheckContext context{a.gauges_dir};
    // As many windows as a panel loads; loading says why the rest are not.
    const auto loaded =
        std::span(cfg.windows)
            .first(std::min(cfg.windows.size(), static_cast<std::size_t>(bench::kMaxPanelWindows)));
    for (const bench::PanelWindow& w : loaded) {
        bench::PanelOptions options;
        options.gauges_dir = a.gauges_dir;
        options.with_model = false;
        options.window = std::to_string(w.number);
        ++windows;
        try {
            const auto panel = bench::Panel::from_config(cfg, file.parent_path(), options);
            for (bench::Finding& f : bench::window_findings(*panel, context))
                findings.push_back(std::move(f));
            if (!bench::simulator_gauges_dir(panel->folder()))
                for (fs::path& m :
                     bench::modules_from_bench_dist(*panel, panel->shown_index(), context))
                    if (std::find(from_dist.begin(), from_dist.end(), m) == from_dist.end())
                        from_dist.push_back(std::move(m));
        } catch (const bench::PanelError& e) {
            for (const std::string& p : e.problems)
                findings.push_back(bench::finding_from_problem(p, cfg.source));
            findings.push_back(bench::finding_from_problem(e.what(), cfg.source));
            for (bench::Finding& f : bench::gauge_gap_findings(cfg, w))
                findings.push_back(std::move(f));
        }
    }
}

int run_check(const CheckArgs& a) {
    const std::vector<fs::path> panels = panels_of(a.panel);
    std::vector<bench::Finding> findings;
    int windows = 0;
    DistModules from_dist;
    for (const fs::path& file : panels)
        check_panel(file, a, findings, windows, from_dist);
    bench::order_findings(findings);
    // Not a finding (the panel works on the bench), but the modules did not come from the
    // aircraft: said once, so that a designer knows what was checked against.
    if (!from_dist.empty()) {
        std::string names;
        std::vector<fs::path> dirs;
        for (const fs::path& m : from_dist) {
            names += (names.empty() ? "" : ", ") + m.stem().string();
            if (std::find(dirs.begin(), dirs.end(), m.parent_path()) == dirs.end())
                dirs.push_back(m.parent_path());
        }
        std::fprintf(stderr,
                     "gaugebench check: modules taken from the bench's dist/: %s (from %s)\n",
                     names.c_str(), bench::folder_list(dirs).c_str());
    }
    const auto faults = std::count_if(findings.begin(), findings.end(),
                                      [](const bench::Finding& f) { return f.fault(); });
    const auto warnings = static_cast<std::ptrdiff_t>(findings.size()) - faults;
    if (a.json) {
        // Written finding by finding, as dump(2) lays the whole out: a file of many thousand
        // findings is not held a second and a third time as one document and its text.
        const auto text = [](const nlohmann::json& j, int indent) {
            std::string out = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
            for (std::size_t at = 0; (at = out.find('\n', at)) != std::string::npos; at += 1)
                out.insert(at + 1, std::string(static_cast<std::size_t>(indent), ' '));
            return out;
        };
        std::printf("{\n  \"faults\": %td,\n  \"findings\": [", faults);
        for (std::size_t i = 0; i < findings.size(); ++i) {
            const bench::Finding& f = findings[i];
            const nlohmann::json item = {{"file", f.file},
                                         {"line", f.line},
                                         {"level", f.fault() ? "fault" : "warning"},
                                         // As the text output shows it; the file as it is,
                                         // for a program to open.
                                         {"message", bench::shown_line(f.message)}};
            std::printf("%s\n    %s", i ? "," : "", text(item, 4).c_str());
        }
        nlohmann::json files = nlohmann::json::array();
        for (const fs::path& p : panels)
            files.push_back(p.string());
        std::printf("%s],\n  \"panels\": %s,\n  \"warnings\": %td,\n  \"windows\": %d\n}\n",
                    findings.empty() ? "" : "\n  ", text(files, 2).c_str(), warnings, windows);
    } else {
        // Names and paths from outside are escaped here, where they are shown, once.
        for (const bench::Finding& f : findings)
            std::printf("%s\n", bench::shown_line(f.text()).c_str());
        std::fprintf(stderr, "%td fault%s, %td warning%s in %d window%s of %zu panel.cfg\n", faults,
                     faults == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s", windows,
                     windows == 1 ? "" : "s", panels.size());
    }
    return faults > 0 || (a.strict && warnings > 0) ? 1 : 0;
}

std::function<int()> declare(CLI::App& cmd) {
    auto a = std::make_shared<CheckArgs>();
    cmd.add_option("PANEL", a->panel,
                   "the panel.cfg, its folder, or an aircraft folder (every panel in it)")
        ->required()
        ->type_name("");
    cmd.add_option("--gauges", a->gauges_dir, "where the modules are (Module.gau)")
        ->type_name("DIR");
    cmd.add_flag("--strict", a->strict, "exit status 1 on a warning too, not only on a fault");
    cmd.add_flag("--json", a->json, "the findings as JSON on standard output");
    return [a] { return run_check(*a); };
}

const bench::RegisterCommand reg{
    {"check", "check every window of a panel: faults and warnings by file and line", declare}};

} // namespace check_command
