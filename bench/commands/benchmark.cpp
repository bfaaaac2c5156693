// gaugebench bench: how long loading the four .gau files takes, and one full frame of the default
// panel (model tick, every gauge updated, every gauge drawn and placed on the panel at 1x).
#include "bench/commands/command.hpp"
#include "bench/panel/panel.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct BenchArgs {
    int frames = 2000, loads = 20;
    double scale = 1.0;
    bool full = false;
    std::filesystem::path dir; // empty: bench::default_module_dirs()
};

int run_bench(const BenchArgs& a) {
    const int frames = a.frames, loads = a.loads;
    const double scale = a.scale;
    const bool full = a.full;
    const std::vector<std::filesystem::path> dirs =
        a.dir.empty() ? bench::default_module_dirs() : std::vector{a.dir};

    // The four module files, found once.
    std::vector<std::filesystem::path> files;
    for (const char* name : {"Calvet", "Dunmere", "Pellow", "Wrenfield"}) {
        std::optional<std::filesystem::path> file;
        for (const auto& d : dirs)
            if ((file = bench::find_module_file(d, name))) break;
        if (!file) {
            std::string searched;
            for (const auto& d : dirs)
                searched += (searched.empty() ? "" : ", ") + d.string();
            throw std::runtime_error(std::string("no ") + name + ".gau in " +
                                     (searched.empty() ? std::string("any folder") : searched));
        }
        files.push_back(*file);
    }

    // Loading: open the four modules (map, relocate, read the records) and decode every bitmap.
    std::vector<double> load_times;
    for (int i = 0; i < loads; ++i) {
        const auto t0 = Clock::now();
        for (const auto& file : files) {
            auto m = host::Module::open(file);
            for (auto id : m->bitmap_ids())
                m->bitmap(id);
        }
        load_times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }

    bench::PanelOptions options;
    options.gauges_dir = a.dir;
    auto panel = bench::Panel::open({}, options);
    if (!panel->problems().empty()) throw std::runtime_error(panel->problems().front());
    // A running engine: battery, fuel, mixture and the start straight into the model, then
    // twenty seconds to settle. During the timed frames the throttle moves a little every frame,
    // so the tachometer, the throttle knob and the temperature needles keep moving.
    auto& aircraft = panel->aircraft();
    aircraft.key_event(66241, 1);
    aircraft.key_event(66242, 1);
    aircraft.key_event(65957, 0);
    aircraft.key_event(65773, 16384);
    aircraft.key_event(65931, 0);
    for (int i = 0; i < 20 * 18; ++i) { // also warms up: sprites decoded, buffers made
        panel->tick();
        panel->render(scale);
    }
    auto throttle = [](int i) {
        const int phase = i % 400;
        return static_cast<std::uint32_t>(4000 + 40 * (phase < 200 ? phase : 400 - phase));
    };
    std::vector<double> frame_times;
    frame_times.reserve(std::min(frames, 100000));
    for (int i = 0; i < frames; ++i) {
        const auto t0 = Clock::now();
        aircraft.key_event(65697, throttle(i));
        panel->tick();
        if (full) panel->invalidate();
        panel->render(scale);
        frame_times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const double load = median_ms(load_times), frame = median_ms(frame_times);
    std::printf("load the four .gau files (and decode their bitmaps): median %.2f ms over %d\n",
                load, loads);
    std::printf("default panel frame at %gx (%dx%d, %zu gauges, update + %s): median %.3f ms "
                "over %d frames, %.0f frames per second\n",
                scale, static_cast<int>(panel->width() * scale),
                static_cast<int>(panel->height() * scale), panel->gauges().size(),
                full ? "every gauge drawn again" : "gauges drawn when they change", frame, frames,
                1000.0 / frame);
    return 0;
}

std::function<int()> declare(CLI::App& cmd) {
    auto a = std::make_shared<BenchArgs>();
    bench::add_whole(cmd, "--frames", a->frames, 10, std::numeric_limits<int>::max(),
                     "frames to time");
    bench::add_whole(cmd, "--loads", a->loads, 1, std::numeric_limits<int>::max(),
                     "times to load the four modules");
    bench::add_number(cmd, "--scale", a->scale, {0, 4, true}, "pixels per design unit");
    cmd.add_flag("--full", a->full, "draw every gauge again each frame");
    cmd.add_option("--gauges", a->dir, "where the modules are (Module.gau)")->type_name("DIR");
    return [a] { return run_bench(*a); };
}

const bench::RegisterCommand reg{{"bench", "time module loading and panel frames", declare}};

} // namespace
