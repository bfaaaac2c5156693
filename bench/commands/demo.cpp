// gaugebench demo: the default panel through a start from cold, by clicks only, with the aircraft
// model answering. Writes numbered frames, a contact sheet, an animation of the whole run and a
// chart of the engine's readings; logs the clicks, the key events and the engine speed, and checks
// that the engine ran and the instruments moved.
#include "bench/commands/command.hpp"
#include "bench/draw/animation.hpp"
#include "bench/draw/chart.hpp"
#include "bench/panel/text.hpp"
#include "bench/session/bench_panel.hpp"
#include "bench/session/session.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

struct Action {
    double at;         // seconds of simulated time
    const char* gauge; // where to click
    int x, y;          // gauge pixel
    const char* what;  // for the log
};

// What a pilot does, in order. Every action is a click through the module's mouse function.
constexpr Action kActions[] = {
    {1.0, "Master_Switches", 30, 50, "battery on"},
    {2.0, "Master_Switches", 120, 50, "alternator on"},
    {3.0, "Fuel_Switch", 20, 75, "fuel selector to the left tank"},
    {4.0, "Quadrant", 95, 10, "mixture fully rich"},
    {4.5, "Quadrant", 38, 60, "throttle cracked open"},
    {5.5, "Misc_Switches", 230, 10, "beacon on"},
    {6.0, "Magneto_Switch", 80, 40, "key to right magneto"},
    {6.5, "Magneto_Switch", 80, 40, "key to left magneto"},
    {7.0, "Magneto_Switch", 80, 40, "key to both"},
    {7.5, "Magneto_Switch", 80, 40, "key to start"},
    {25.0, "Quadrant", 38, 30, "throttle to about half"},
    {40.0, "Flaps", 20, 60, "flaps to the first detent"},
    {55.0, "PanelLight_Switch", 15, 15, "panel lights"},
    {70.0, "Flaps", 20, 25, "flaps up"},
    {90.0, "Quadrant", 38, 18, "throttle to climb power"},
};

// The window shown, drawn whole at `scale`.
bench::Image picture(bench::Session& session, double scale) {
    return session.panel().picture(session.shown_window(), std::nullopt, scale);
}

// What the log and the chart follow, from the readings the page shows.
struct Readings {
    double rpm = 0, cht_c = 0, oil_c = 0, bus_volts = 0;
};

Readings readings(const bench::Session& session) {
    Readings out;
    for (const bench::Reading& r : session.readings()) {
        if (r.name == "Engine speed") out.rpm = r.value;
        if (r.name == "Cylinder head temperature") out.cht_c = r.value;
        if (r.name == "Oil temperature") out.oil_c = r.value;
        if (r.name == "Bus voltage") out.bus_volts = r.value;
    }
    return out;
}

std::string clock(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%3d:%02d", static_cast<int>(seconds) / 60,
                  static_cast<int>(seconds) % 60);
    return buf;
}

struct DemoArgs {
    std::filesystem::path out = "dist/demo";
    std::filesystem::path gauges_dir;
    double seconds = 180, frame_every = 5, scale = 0.5;
};

// The key events as they come: an event the same as the one before (the key's running check
// sends one every update) is counted, not logged; the count is printed when a different event
// comes.
struct EventLog {
    const bench::Session& session;
    std::uint64_t seen = 0; // key events logged
    std::uint32_t last_id = 0, last_value = 0;
    int repeats = 0;
    bool any = false;

    void flush() {
        if (repeats > 0)
            std::printf("          (and %d more of event %u=%d)\n", repeats, last_id,
                        static_cast<std::int32_t>(last_value));
        repeats = 0;
    }
    void print_new(double t) {
        const bench::KeyEvents events = session.panel().events(seen, ~std::size_t{0});
        seen = events.count;
        for (const bench::KeyEventEntry& e : events) {
            if (any && e.id == last_id && e.value == last_value) {
                ++repeats;
                continue;
            }
            flush();
            std::printf("%s   event %u=%d\n", clock(t).c_str(), e.id,
                        static_cast<std::int32_t>(e.value));
            last_id = e.id;
            last_value = e.value;
            any = true;
        }
    }
};

// What the run leaves behind: numbered frames with their thumbnails, the animation (a frame
// every half second of simulated time, shown for a tenth of a second: five times real speed)
// and the chart's readings and clicks at the same times.
struct DemoPictures {
    static constexpr int kAnimationTicks = 9, kAnimationFrameMs = 100;
    std::vector<bench::Image> thumbs;
    std::vector<double> thumb_times;
    bench::Animation animation;
    std::vector<bench::ChartSample> readings;
    std::vector<bench::ChartMark> marks;

    DemoPictures(const bench::WindowEntry& window, double scale)
        : animation(std::max(1, static_cast<int>(std::lround(window.width * scale))),
                    std::max(1, static_cast<int>(std::lround(window.height * scale)))) {}

    void frame(bench::Session& session, double t, double scale, const std::filesystem::path& out) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04zu.png", thumbs.size());
        const bench::Image frame = picture(session, scale);
        bench::write_png(frame, out / name);
        const bench::WindowEntry shown = session.window(session.shown_window());
        const int tw = std::max(1, shown.width / 4), th = std::max(1, shown.height / 4);
        bench::Image thumb(tw, th);
        bench::composite_scaled(thumb, frame, 0, 0, tw, th);
        thumbs.push_back(std::move(thumb));
        thumb_times.push_back(t);
    }

    // The contact sheet: every frame, six to a row.
    void write_sheet(const std::filesystem::path& file) const {
        const int cols = 6, tw = thumbs.front().width(), th = thumbs.front().height(), gap = 4;
        const int rows = static_cast<int>((thumbs.size() + cols - 1) / cols);
        bench::Image sheet(cols * (tw + gap) + gap, rows * (th + gap) + gap);
        sheet.clear(0xFF101010);
        for (std::size_t i = 0; i < thumbs.size(); ++i) {
            const int x = gap + static_cast<int>(i % cols) * (tw + gap);
            const int y = gap + static_cast<int>(i / cols) * (th + gap);
            bench::composite(sheet, thumbs[i], x, y);
            std::string when = clock(thumb_times[i]);
            when.erase(0, when.find_first_not_of(' '));
            bench::draw_label(sheet, x + 2, y + 2, when, 11);
        }
        bench::write_png(sheet, file);
    }
};

// The default panel, complete, and an output folder without the pictures of an earlier run. It
// runs as the page and a scenario run it, through a session, and updates when the demo says.
std::unique_ptr<bench::Session> open_demo(const DemoArgs& a) {
    bench::BenchPanelOptions options;
    options.gauges_dir = a.gauges_dir;
    options.settle = false;
    std::vector<std::string> problems;
    auto session = std::make_unique<bench::Session>(bench::open_bench_panel(options, problems));
    if (!problems.empty()) {
        for (const auto& p : problems)
            std::fprintf(stderr, "%s\n", bench::shown_line(p).c_str());
        throw std::runtime_error("the default panel is incomplete");
    }
    std::filesystem::create_directories(a.out);
    for (const auto& entry : std::filesystem::directory_iterator(a.out))
        if (entry.path().extension() == ".png" || entry.path().extension() == ".webp")
            std::filesystem::remove(entry.path());
    return session;
}

// The pilot's clicks due by time t, logged with what they sent.
void click_due(bench::Session& session, double t, std::size_t& next, DemoPictures& pictures,
               EventLog& events) {
    while (next < std::size(kActions) && kActions[next].at <= t) {
        const Action& a = kActions[next++];
        const bench::MouseOutcome result =
            session.mouse(session.find_gauge(a.gauge), a.x, a.y, bench::mouse_click);
        std::printf("%s click %s (%d, %d): %s%s\n", clock(t).c_str(), a.gauge, a.x, a.y, a.what,
                    result.hit ? "" : " -- no mouse function there");
        pictures.marks.push_back({t, a.what});
        events.print_new(t);
    }
}

// The pictures written at the end, and the check that the engine ran and the needles moved.
int finish(bench::Session& session, const DemoArgs& a, DemoPictures& pictures, double max_rpm,
           bool progress) {
    const auto& out = a.out;
    pictures.write_sheet(out / "contact_sheet.png");
    bench::write_png(picture(session, 1.0), out / "panel.png");
    const int frames = pictures.animation.frames();
    pictures.animation.write(out / "demo.webp", frames * DemoPictures::kAnimationFrameMs);
    char title[96];
    std::snprintf(title, sizeof title, "Start from cold by clicks: %g s of simulated time",
                  a.seconds);
    bench::write_readings_chart(pictures.readings, pictures.marks, title, out / "readings.png");
    if (progress) std::fprintf(stderr, "%50s\r", "");

    const auto needle = [&session](const char* gauge) {
        return session.panel().elements(session.find_gauge(gauge))[1].shown;
    };
    const double tach_shown = needle("pellow");
    const double cht_shown = needle("dunmere");
    const double oil_shown = needle("Wrenfield");
    std::printf("demo: %zu frames, contact sheet, panel.png, demo.webp (%d frames, %g s) and "
                "readings.png in %s\n",
                pictures.thumbs.size(), frames, frames * DemoPictures::kAnimationFrameMs / 1000.0,
                out.string().c_str());
    std::printf(
        "demo: highest engine speed %.0f rpm; tachometer shows %.0f rpm, CHT needle %.0f C, "
        "oil needle at %+.0f degrees\n",
        max_rpm, tach_shown, cht_shown, oil_shown);
    if (tach_shown <= 1000 || cht_shown <= 0 || oil_shown <= -53) {
        std::fprintf(stderr, "demo: the engine did not run up or the instruments did not move\n");
        return 1;
    }
    return 0;
}

int run_demo(const DemoArgs& a) {
    auto session = open_demo(a);
    const int total = static_cast<int>(std::lround(a.seconds * model::kTicksPerSecond));
    const int frame_ticks = std::max(1, static_cast<int>(std::lround(a.frame_every * 18)));
    // Over black, as the frames are written.
    DemoPictures pictures(session->window(session->shown_window()), a.scale);
    EventLog events{*session};
    // The progress line, on a terminal only (logs get the lines on stdout).
    const bool progress = isatty(STDERR_FILENO);
    std::size_t next_action = 0;
    double max_rpm = 0;

    std::printf("demo: %g s of simulated time, frames every %g s into %s\n", a.seconds,
                a.frame_every, a.out.string().c_str());
    for (int tick = 0; tick <= total; ++tick) {
        const double t = tick / model::kTicksPerSecond;
        click_due(*session, t, next_action, pictures, events);
        if (tick > 0) session->update();
        events.print_new(t);
        const Readings r = readings(*session);
        max_rpm = std::max(max_rpm, r.rpm);
        if (tick % (18 * 10) == 0 && tick > 0)
            std::printf("%s   engine %4.0f rpm, CHT %3.0f C, oil %3.0f C, bus %.1f V\n",
                        clock(t).c_str(), r.rpm, r.cht_c, r.oil_c, r.bus_volts);
        if (tick % DemoPictures::kAnimationTicks == 0) {
            pictures.readings.push_back({t, r.rpm, r.cht_c, r.oil_c, r.bus_volts});
            pictures.animation.add(picture(*session, a.scale),
                                   pictures.animation.frames() * DemoPictures::kAnimationFrameMs);
        }
        if (tick % frame_ticks == 0) pictures.frame(*session, t, a.scale, a.out);
        if (progress && tick % 18 == 0)
            std::fprintf(stderr, "\r[%3d%%] %s of %s  %4.0f rpm  %zu frames ", tick * 100 / total,
                         clock(t).c_str(), clock(a.seconds).c_str(), r.rpm, pictures.thumbs.size());
    }
    if (progress) std::fprintf(stderr, "\r[100%%] writing the pictures%30s\r", "");
    events.flush();
    return finish(*session, a, pictures, max_rpm, progress);
}

std::function<int()> declare(CLI::App& cmd) {
    auto a = std::make_shared<DemoArgs>();
    cmd.add_option("--out", a->out, "where the pictures go")
        ->type_name("DIR")
        ->capture_default_str();
    bench::add_number(cmd, "--seconds", a->seconds, {10, 3600}, "simulated seconds to run");
    bench::add_number(cmd, "--frame-every", a->frame_every, {0.1, 600},
                      "simulated seconds between frames");
    bench::add_number(cmd, "--scale", a->scale, {0, 4, true}, "frame size, pixels per design unit");
    cmd.add_option("--gauges", a->gauges_dir, "where the modules are (Module.gau)")
        ->type_name("DIR");
    return [a] { return run_demo(*a); };
}

const bench::RegisterCommand reg{
    {"demo", "start the default panel's engine from cold by clicks, writing pictures", declare}};

} // namespace
