// gaugebench bench: how long loading the four .gau files takes, and one frame of the default
// panel (model tick, every gauge updated, the gauges that changed drawn and placed on the panel;
// with --full every gauge), beside a plain copy of the frame's pixels, the floor of a frame.
// With --serve: the frames a page of `gaugebench serve` gets, through the server's own stream.
#include "bench/commands/command.hpp"
#include "bench/panel/panel.hpp"
#include "bench/server/serve.hpp"
#include "bench/server/stream_client.hpp"
#include "bench/session/bench_panel.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace benchmark_command {

using Clock = std::chrono::steady_clock;

double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct BenchArgs {
    int frames = 2000, loads = 20;
    double scale = 1.0;
    bool full = false;
    bool serve = false;
    double seconds = 10;
    std::string encoding = "raw";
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
        const std::optional<std::filesystem::path> file = bench::find_module(dirs, name);
        if (!file)
            throw std::runtime_error(
                std::string("no ") + name + ".gau in " +
                (dirs.empty() ? std::string("any folder") : bench::folder_list(dirs)));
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
    // The floor a frame is measured against: a plain copy of the frame's pixels, timed in the
    // same run so that both see the same machine and the same load. After one frame in 25 only:
    // a copy pushes the panel's layers out of the processor's caches, and the frame after it is
    // slower for that.
    constexpr int kCopyEvery = 25;
    std::vector<std::uint32_t> copy(panel->render(scale).pixels().size());
    std::vector<double> frame_times, copy_times;
    frame_times.reserve(std::min(frames, 100000));
    for (int i = 0; i < frames; ++i) {
        const auto t0 = Clock::now();
        aircraft.key_event(65697, throttle(i));
        panel->tick();
        if (full) panel->invalidate();
        const bench::Image& picture = panel->render(scale);
        const auto t1 = Clock::now();
        frame_times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        if (i % kCopyEvery != kCopyEvery - 1 && i != frames - 1) continue;
        std::memcpy(copy.data(), picture.pixels().data(), copy.size() * sizeof copy[0]);
        asm volatile("" : : "r"(copy.data()) : "memory"); // the copy is kept, not optimised away
        copy_times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
    }
    const double load = median_ms(load_times), frame = median_ms(frame_times);
    const double floor = median_ms(copy_times);
    std::printf("load the four .gau files (and decode their bitmaps): median %.2f ms over %d\n",
                load, loads);
    std::printf("default panel frame at %gx (%dx%d, %zu gauges, update + %s): median %.3f ms "
                "over %d frames, %.0f frames per second\n",
                scale, static_cast<int>(panel->width() * scale),
                static_cast<int>(panel->height() * scale), panel->gauges().size(),
                full ? "every gauge drawn again" : "gauges drawn when they change", frame, frames,
                1000.0 / frame);
    std::printf("a plain copy of the frame's pixels (%.1f MB) in the same run: median %.3f ms; the "
                "frame takes %.2fx the copy\n",
                double(copy.size() * sizeof copy[0]) / 1e6, floor, frame / floor);
    return 0;
}

// ---- the served page's frames ----------------------------------------------------------------

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The server's API as the benchmark uses it.
struct Api {
    int port;
    httplib::Client client{"127.0.0.1", port};

    void click(const std::string& gauge, int x, int y) {
        const auto r = client.Post("/api/mouse?gauge=" + gauge + "&x=" + std::to_string(x) +
                                   "&y=" + std::to_string(y) + "&action=click");
        if (!r || r->status != 200)
            throw std::runtime_error("click on " + gauge + " refused" +
                                     (r ? ": " + r->body : std::string()));
    }
    // The panel's update count.
    unsigned long long tick() {
        const auto r = client.Get("/api/state?after=1000000000");
        if (!r || r->status != 200) throw std::runtime_error("no answer from /api/state");
        const auto at = r->body.find("\"tick\":");
        return at == std::string::npos ? 0ull : std::stoull(r->body.substr(at + 7));
    }
    // A start from cold by clicks, as docs/serve.md tells a person to do it.
    void start_engine() {
        click("Master_Switches", 30, 50);  // battery
        click("Master_Switches", 120, 50); // alternator
        click("Fuel_Switch", 20, 75);      // left tank
        click("Quadrant", 95, 10);         // mixture rich
        click("Quadrant", 38, 60);         // throttle cracked open
        for (int i = 0; i < 4; ++i) {      // the key through both magnetos to start
            click("Magneto_Switch", 80, 40);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        std::this_thread::sleep_for(std::chrono::seconds(2)); // the engine catches
    }
};

// The throttle moving all the while, a click on its lever's travel every 100 ms, until it goes
// out of scope.
class MovingThrottle {
  public:
    explicit MovingThrottle(int port)
        : thread_([this, port] {
              httplib::Client c("127.0.0.1", port);
              for (int i = 0; moving_; ++i) {
                  const int y = 20 + (i % 40 < 20 ? i % 20 : 20 - i % 20) * 2;
                  c.Post("/api/mouse?gauge=Quadrant&x=38&y=" + std::to_string(y) + "&action=click");
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          }) {}
    ~MovingThrottle() {
        moving_ = false;
        thread_.join();
    }

  private:
    std::atomic<bool> moving_ = true;
    std::thread thread_;
};

// One page's stream of the window shown: its first, whole frame, then the frames it gets.
void page_figures(const BenchArgs& a, Api& api, const std::string& path) {
    const auto opened = Clock::now();
    bench::StreamClient page(api.port, path);
    bench::StreamMessage message;
    if (!page.next_frame(message)) throw std::runtime_error("no first frame on the stream");
    const double first_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - opened).count();
    const std::size_t first_bytes = message.bytes;

    const auto first_tick = api.tick();
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    const auto until = t0 + std::chrono::milliseconds(std::llround(a.seconds * 1000));
    std::vector<std::size_t> sizes;
    int frames = 0, boxes = 0;
    while (Clock::now() < until && page.next(message)) {
        if (message.kind != bench::stream::frame) continue;
        ++frames;
        boxes += static_cast<int>(message.boxes.size());
        sizes.push_back(message.bytes);
    }
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    const auto last_tick = api.tick();
    if (sizes.empty()) throw std::runtime_error("no frames came on the stream");
    std::sort(sizes.begin(), sizes.end());
    std::printf("page: %.1f frames per second delivered, %.1f panel updates per second, median "
                "frame %zu bytes\n",
                frames / took, double(last_tick - first_tick) / took, sizes[sizes.size() / 2]);
    std::printf("(scale %g, %s boxes, %.1f boxes a frame; the server and this client used %.0f %% "
                "of a core; the first, whole frame, %zu bytes, came %.0f ms after the stream "
                "was asked for)\n",
                a.scale, a.encoding.c_str(), double(boxes) / frames, 100.0 * cpu / took,
                first_bytes, first_ms);
}

// Every window of the panel open at once, a stream for each, as the page's screen shows them:
// the frames per second each window delivers.
void window_figures(const BenchArgs& a, Api& api, const std::string& path) {
    const auto list = api.client.Get("/api/windows");
    if (!list || list->status != 200) throw std::runtime_error("no answer from /api/windows");
    struct WindowRun {
        std::string number, title;
        int frames = 0;
        std::size_t bytes = 0;
        bool failed = false;
        // The first frame (the whole window) and when it came; the rate is counted from then,
        // so that the stream's start is given as such and not spread over the rate.
        Clock::time_point first, last;
    };
    std::vector<WindowRun> runs;
    for (const auto& w : nlohmann::json::parse(list->body)) {
        char nn[16];
        std::snprintf(nn, sizeof nn, "%02d", w["number"].get<int>());
        const auto r = api.client.Post(std::string("/api/window?window=") + nn + "&open=1");
        if (!r || r->status != 200)
            throw std::runtime_error(std::string("window ") + nn + " cannot be opened" +
                                     (r ? ": " + r->body : std::string()));
        std::string title = w["title"].get<std::string>();
        if (title.empty()) title = w["ident"].get<std::string>();
        runs.push_back({nn, title, 0, 0, false, {}, {}});
    }
    if (runs.size() < 2) return;
    const auto first_tick = api.tick();
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    const auto until = t0 + std::chrono::milliseconds(std::llround(a.seconds * 1000));
    std::vector<std::thread> readers;
    for (WindowRun& run : runs)
        readers.emplace_back([&, window_path = path + "&window=" + run.number] {
            try {
                bench::StreamClient stream(api.port, window_path);
                bench::StreamMessage m;
                while (Clock::now() < until && stream.next(m))
                    if (m.kind == bench::stream::frame) {
                        run.last = Clock::now();
                        if (run.frames++ == 0) run.first = run.last;
                        run.bytes += m.bytes;
                    }
            } catch (const std::exception&) {
                run.failed = true;
            }
        });
    for (std::thread& t : readers)
        t.join();
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    std::printf("every window open, a stream each (%.1f panel updates per second; the server "
                "and this client used %.0f %% of a core):\n",
                double(api.tick() - first_tick) / took, 100.0 * cpu / took);
    for (const WindowRun& run : runs) {
        const double span = std::chrono::duration<double>(run.last - run.first).count();
        std::printf("  window %s %s: %.1f frames per second delivered, %.0f bytes a frame, the "
                    "first %.0f ms after the start%s\n",
                    run.number.c_str(), run.title.c_str(), span > 0 ? (run.frames - 1) / span : 0.0,
                    run.frames ? double(run.bytes) / run.frames : 0.0,
                    run.frames ? std::chrono::duration<double, std::milli>(run.first - t0).count()
                               : 0.0,
                    run.failed ? " (its stream failed)" : "");
    }
}

int run_serve_bench(const BenchArgs& a) {
    bench::BenchPanelOptions po;
    po.gauges_dir = a.dir;
    std::vector<std::string> warnings;
    auto panel = bench::open_bench_panel(po, warnings);
    for (const auto& w : warnings)
        std::fprintf(stderr, "%s\n", w.c_str());
    bench::LiveServer server(std::move(panel));
    const int port = server.bind("127.0.0.1", 0);
    if (port <= 0) throw std::runtime_error("cannot bind a loopback port");
    std::thread serving([&server] { server.run(); });
    struct Stop {
        bench::LiveServer& server;
        std::thread& serving;
        ~Stop() {
            server.stop();
            serving.join();
        }
    } stop{server, serving};

    Api api{port};
    api.start_engine();
    char path[96];
    std::snprintf(path, sizeof path, "/api/stream?scale=%g&encoding=%s", a.scale,
                  a.encoding.c_str());
    const MovingThrottle throttle(port);
    page_figures(a, api, path);
    window_figures(a, api, path);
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
    cmd.add_flag("--serve", a->serve,
                 "the frames a page gets from `serve` while the engine runs and the throttle "
                 "moves, through the server's own stream (at --scale)");
    bench::add_number(cmd, "--seconds", a->seconds, {1, 600, false},
                      "with --serve: how long to follow the stream");
    cmd.add_option_function<std::string>(
           "--encoding",
           [a](const std::string& e) {
               if (e != "raw" && e != "png") bench::bad_value("--encoding", "raw or png", e);
               a->encoding = e;
           },
           "with --serve: how the boxes are sent (raw RGBA or PNG)")
        ->type_name("raw|png");
    cmd.add_option("--gauges", a->dir, "where the modules are (Module.gau)")->type_name("DIR");
    return [a] { return a->serve ? run_serve_bench(*a) : run_bench(*a); };
}

const bench::RegisterCommand reg{{"bench", "time module loading and panel frames", declare}};

} // namespace benchmark_command
