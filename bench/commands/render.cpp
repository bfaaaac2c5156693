// gaugebench render: a PNG of the whole panel or one gauge, at given token values and scale.
#include "bench/commands/command.hpp"
#include "bench/panel/panel.hpp"
#include "bench/panel/panel_check.hpp"
#include "bench/panel/text.hpp"
#include "bench/panel/window_place.hpp"

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <tuple>

namespace render_command {

struct RenderArgs {
    std::filesystem::path cfg, out; // out empty: named after what was drawn
    bench::PanelOptions options;
    std::string gauge;
    bool all_windows = false;
    bool screen = false;
    int screen_w = 0, screen_h = 0; // --screen WxH; 0: as wide as the widest window, 3/4 tall
    double scale = 1.0;
    int ticks = 1;
    std::vector<std::pair<std::uint32_t, double>> sets;
};

// TOKEN=VALUE: a token id (a whole number that fits 32 bits) and any number.
std::pair<std::uint32_t, double> token_setting(const std::string& s) {
    const auto eq = s.find('=');
    const auto token = bench::parse_whole(std::string_view(s).substr(0, eq));
    if (eq == std::string::npos || !token || *token < 0 ||
        *token > std::numeric_limits<std::uint32_t>::max())
        bench::bad_value("--set", "TOKEN=VALUE with a token id from 0 to 4294967295", s);
    const auto value = bench::parse_number(std::string_view(s).substr(eq + 1));
    if (!value) bench::bad_value("--set", "TOKEN=VALUE with a number for VALUE", s);
    return {static_cast<std::uint32_t>(*token), *value};
}

// --screen WxH: two whole numbers of pixels, each from 1 to the largest side the bench draws.
std::pair<int, int> screen_setting(const std::string& s) {
    const auto size = bench::parse_screen_size(s);
    if (!size)
        bench::bad_value(
            "--screen",
            "WIDTHxHEIGHT in pixels, each from 1 to " + std::to_string(bench::kMaxPanelSide), s);
    return {(*size)[0], (*size)[1]};
}

// A gauge's name as a file name in the current folder: a character that a file name cannot
// hold, or that would make it a path, is written as '_'.
std::string file_name_for(const std::string& name) {
    std::string out;
    for (const char c : name)
        out += (c >= 0 && c < 0x20) ||
                       std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos
                   ? '_'
                   : c;
    if (out.empty() || out == "." || out == "..") out = "gauge";
    return out;
}

int render(RenderArgs& a) {
    // What is wrong with the panel, as `check` reports it: each finding once, in line order;
    // every window's for the screen and --all-windows, else the window drawn's.
    std::vector<bench::Finding> findings;
    const auto report = [&] {
        bench::order_findings(findings);
        for (const bench::Finding& f : findings)
            std::fprintf(stderr, "%s\n", bench::shown_line(f.text()).c_str());
        std::fflush(stderr);
        findings.clear();
    };
    // One load of the whole panel, whatever is drawn from it.
    std::unique_ptr<bench::Panel> panel;
    try {
        panel = bench::Panel::open(a.cfg, a.options);
    } catch (const bench::PanelError& e) {
        for (const std::string& p : e.problems)
            findings.push_back(bench::finding_from_problem(p, {}));
        report();
        throw;
    }
    const bench::CheckContext context{a.options.gauges_dir};
    findings = a.screen || a.all_windows ? bench::panel_findings(*panel, context)
                                         : bench::window_findings(*panel, context);
    report();
    for (const auto& [t, v] : a.sets)
        panel->pin(t, v);
    for (int i = 0; i < a.ticks; ++i)
        panel->tick();
    const auto written = [&](const std::filesystem::path& file) {
        for (const auto& p : panel->drawing_problems())
            std::fprintf(stderr, "%s\n", bench::shown_line(p).c_str());
        std::printf("%s\n", bench::shown_line(file.string()).c_str());
    };
    if (a.screen) {
        bench::write_png(panel->render_screen(a.scale, a.screen_w, a.screen_h), a.out);
        written(a.out);
        return 0;
    }
    if (!a.all_windows) {
        if (panel->gauges().empty() && panel->placeholders().empty() && !panel->has_background())
            throw std::runtime_error("the panel has no gauge to draw");
        if (a.gauge.empty()) {
            if (a.out.empty())
                a.out = "window" + panel->windows()[panel->shown_index()]->number() + ".png";
            bench::write_png(panel->render(a.scale), a.out);
        } else {
            const bench::PlacedGauge* g = panel->find(a.gauge);
            if (!g) throw std::runtime_error("no gauge \"" + a.gauge + "\" on the panel");
            if (a.out.empty()) a.out = file_name_for(g->name) + ".png";
            bench::write_png(panel->render_gauge(*g, a.scale), a.out);
        }
        written(a.out);
        return 0;
    }
    // One PNG per window into the folder -o names, each window opened in turn (its gauges then
    // show the panel's state); a window that cannot be drawn is reported and the others still
    // are.
    std::filesystem::create_directories(a.out);
    int status = 0;
    for (std::size_t i = 0; i < panel->windows().size(); ++i) {
        const bench::LoadedWindow& w = *panel->windows()[i];
        const std::filesystem::path file = a.out / ("window" + w.number() + ".png");
        try {
            if (!w.fault.empty()) { // reported with the panel's faults above
                status = 1;
                continue;
            }
            if (w.gauges.empty() && w.placeholders.empty() && !w.drawing.has_background())
                throw std::runtime_error("the window has no gauge to draw");
            panel->set_open(i, true);
            bench::write_png(panel->render_window(i, a.scale), file);
            written(file);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "gaugebench: window %s: %s\n", w.number().c_str(),
                         bench::shown_line(e.what()).c_str());
            status = 1;
        }
    }
    return status;
}

std::function<int()> declare(CLI::App& cmd) {
    auto a = std::make_shared<RenderArgs>();
    cmd.add_option("--panel", a->cfg,
                   "the panel.cfg, its folder or an aircraft folder (default: the bench's own)")
        ->type_name("CFG|DIR");
    auto* window =
        cmd.add_option(
               "--window", a->options.window,
               "the window to draw: NN of [WindowNN] or its ident (default: the first shown)")
            ->type_name("N|IDENT");
    auto* all = cmd.add_flag("--all-windows", a->all_windows,
                             "one PNG per window into the folder -o names, from one load");
    auto* screen = cmd.add_option_function<std::vector<std::string>>(
                          "--screen",
                          [a](const std::vector<std::string>& v) {
                              a->screen = true;
                              if (!v.empty() && !v[0].empty())
                                  std::tie(a->screen_w, a->screen_h) = screen_setting(v[0]);
                          },
                          "the screen with every open window in place (default: as wide as "
                          "the widest window, 3/4 as tall)")
                       ->type_name("[WxH]")
                       ->expected(0, 1)
                       ->allow_extra_args(false);
    auto* gauge = cmd.add_option("--gauge", a->gauge, "draw only this gauge, at its own size")
                      ->type_name("NAME");
    cmd.add_option_function<std::vector<std::string>>(
           "--set",
           [a](const std::vector<std::string>& v) {
               for (const auto& s : v)
                   a->sets.push_back(token_setting(s));
           },
           "pin a token to a value over the model (repeatable)")
        ->type_name("TOKEN=VALUE")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    bench::add_number(cmd, "--scale", a->scale, {0, 16, true}, "pixels per design unit");
    bench::add_whole(cmd, "--ticks", a->ticks, 0, 1000000, "update ticks before drawing");
    cmd.add_option("--gauges", a->options.gauges_dir, "where the modules are (Module.gau)")
        ->type_name("DIR");
    cmd.add_flag(
        "--no-model", [a](std::int64_t) { a->options.with_model = false; },
        "no aircraft model: tokens only as --set gives them");
    auto* out =
        cmd.add_option_function<std::string>(
               "-o,--out", [a](const std::string& v) { a->out = v; },
               "the PNG to write (default: windowNN.png, or GAUGE.png with --gauge), or the "
               "folder for --all-windows")
            ->type_name("OUT.png|DIR");
    all->excludes(gauge)->excludes(window)->excludes(screen)->needs(out);
    screen->excludes(gauge)->needs(out);
    return [a] { return render(*a); };
}

const bench::RegisterCommand reg{{"render", "draw the panel or one gauge to a PNG", declare}};

} // namespace render_command
