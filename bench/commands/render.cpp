// gaugebench render: a PNG of the whole panel or one gauge, at given token values and scale.
#include "bench/commands/command.hpp"
#include "bench/panel/panel.hpp"

#include <cstdio>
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
        } else {
            throw bench::UsageError();
        }
    }
    auto panel = bench::Panel::open(cfg, options);
    for (const auto& p : panel->problems())
        std::fprintf(stderr, "%s\n", p.c_str());
    if (panel->gauges().empty()) throw std::runtime_error("the panel has no gauge to draw");
    for (const auto& [t, v] : sets)
        panel->pin(t, v);
    for (int i = 0; i < ticks; ++i)
        panel->tick();
    if (gauge.empty()) {
        bench::write_png(panel->render(scale), out);
    } else {
        const bench::PlacedGauge* g = panel->find(gauge);
        if (!g) throw std::runtime_error("no gauge \"" + gauge + "\" on the panel");
        bench::write_png(panel->render_gauge(*g, scale), out);
    }
    for (const auto& p : panel->renderer().problems())
        std::fprintf(stderr, "%s\n", p.c_str());
    std::printf("%s\n", out.string().c_str());
    return 0;
}

const bench::RegisterCommand reg{
    {"render",
     "[--panel CFG] [--gauge NAME] [--set T=V]... [--scale S] [--ticks N] [--gauges DIR] "
     "[--no-model] [-o OUT.png]",
     "draw the panel or one gauge to a PNG", run_render}};

} // namespace
