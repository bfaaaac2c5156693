// gaugebench render: a PNG of the whole panel or one gauge, at given token values and scale.
#include "bench/commands/command.hpp"
#include "bench/panel/panel.hpp"

#include <cstdio>
#include <limits>
#include <stdexcept>

namespace {

struct RenderArgs {
    std::filesystem::path cfg, out = "gauge.png";
    bench::PanelOptions options;
    std::string gauge;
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

int render(const RenderArgs& a) {
    auto panel = bench::Panel::open(a.cfg, a.options);
    for (const auto& p : panel->problems())
        std::fprintf(stderr, "%s\n", p.c_str());
    if (panel->gauges().empty()) throw std::runtime_error("the panel has no gauge to draw");
    for (const auto& [t, v] : a.sets)
        panel->pin(t, v);
    for (int i = 0; i < a.ticks; ++i)
        panel->tick();
    if (a.gauge.empty()) {
        bench::write_png(panel->render(a.scale), a.out);
    } else {
        const bench::PlacedGauge* g = panel->find(a.gauge);
        if (!g) throw std::runtime_error("no gauge \"" + a.gauge + "\" on the panel");
        bench::write_png(panel->render_gauge(*g, a.scale), a.out);
    }
    for (const auto& p : panel->renderer().problems())
        std::fprintf(stderr, "%s\n", p.c_str());
    std::printf("%s\n", a.out.string().c_str());
    return 0;
}

std::function<int()> declare(CLI::App& cmd) {
    auto a = std::make_shared<RenderArgs>();
    cmd.add_option("--panel", a->cfg, "the panel.cfg to draw (default: the bench's own panel)")
        ->type_name("CFG");
    cmd.add_option("--gauge", a->gauge, "draw only this gauge, at its own size")->type_name("NAME");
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
    cmd.add_option("-o,--out", a->out, "the PNG to write")
        ->type_name("OUT.png")
        ->capture_default_str();
    return [a] { return render(*a); };
}

const bench::RegisterCommand reg{{"render", "draw the panel or one gauge to a PNG", declare}};

} // namespace
