// gaugebench render: a PNG of a panel window or one gauge, at given token values and scale, or one
// PNG per window.
#include "bench/commands/command.hpp"
#include "bench/panel/panel.hpp"

#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace {

double number(const std::string& text, const std::string& what) {
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty())
        throw std::runtime_error(what + ": not a number: \"" + text + "\"");
    return v;
}

int run_render(const std::vector<std::string>& args) {
    std::filesystem::path cfg, out = "gauge.png";
    bench::PanelOptions options;
    std::string gauge;
    bool all_windows = false, out_given = false;
    double scale = 1.0;
    int ticks = 1;
    std::vector<std::pair<std::uint32_t, double>> sets;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::runtime_error(a + ": needs a value");
            return args[++i];
        };
        if (a == "--panel") {
            cfg = value();
        } else if (a == "--gauges") {
            options.gauges_dir = value();
        } else if (a == "--gauge") {
            gauge = value();
        } else if (a == "--window") {
            options.window = value();
        } else if (a == "--all-windows") {
            all_windows = true;
        } else if (a == "--scale") {
            scale = number(value(), "--scale");
            if (!(scale > 0 && scale <= 16))
                throw std::runtime_error("--scale: must be in (0, 16]");
        } else if (a == "--ticks") {
            ticks = static_cast<int>(number(value(), "--ticks"));
        } else if (a == "--no-model") {
            options.with_model = false;
        } else if (a == "--set") {
            const std::string& s = value();
            const auto eq = s.find('=');
            if (eq == std::string::npos)
                throw std::runtime_error("--set: expected TOKEN=VALUE, found \"" + s + "\"");
            const double token = number(s.substr(0, eq), "--set token");
            if (token < 0 || token != static_cast<std::uint32_t>(token))
                throw std::runtime_error("--set: bad token id \"" + s.substr(0, eq) + "\"");
            sets.emplace_back(static_cast<std::uint32_t>(token), number(s.substr(eq + 1), "--set"));
        } else if (a == "-o" || a == "--out") {
            out = value();
            out_given = true;
        } else {
            throw bench::UsageError();
        }
    }
    if (all_windows && (!gauge.empty() || !options.window.empty()))
        throw std::runtime_error("--all-windows: draws whole windows, without --gauge or --window");
    if (all_windows && !out_given) throw std::runtime_error("--all-windows: needs -o DIR");
    auto draw = [&](const std::filesystem::path& file) {
        auto panel = bench::open_panel(cfg, options, std::cerr);
        if (panel->gauges().empty() && !panel->has_background())
            throw std::runtime_error("the panel has no gauge to draw");
        for (const auto& [t, v] : sets)
            panel->pin(t, v);
        for (int i = 0; i < ticks; ++i)
            panel->tick();
        if (gauge.empty()) {
            bench::write_png(panel->render(scale), file);
        } else {
            const bench::PlacedGauge* g = panel->find(gauge);
            if (!g) throw std::runtime_error("no gauge \"" + gauge + "\" on the panel");
            bench::write_png(panel->render_gauge(*g, scale), file);
        }
        for (const auto& p : panel->renderer().problems())
            std::fprintf(stderr, "%s\n", p.c_str());
        std::printf("%s\n", file.string().c_str());
    };
    if (!all_windows) {
        draw(out);
        return 0;
    }
    // One PNG per window into the folder -o names; a window that cannot be drawn is reported and
    // the others still are.
    std::filesystem::create_directories(out);
    int status = 0;
    for (const std::string& number : bench::panel_window_numbers(cfg)) {
        options.window = number;
        try {
            draw(out / ("window" + number + ".png"));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "gaugebench: window %s: %s\n", number.c_str(), e.what());
            status = 1;
        }
    }
    return status;
}

const bench::RegisterCommand reg{
    {"render",
     "[--panel CFG|DIR] [--window N|IDENT | --all-windows] [--gauge NAME] [--set T=V]... "
     "[--scale S] [--ticks N] [--gauges DIR] [--no-model] [-o OUT.png|DIR]",
     "draw a panel window or one gauge to a PNG", run_render}};

} // namespace
