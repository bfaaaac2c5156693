// Fuzz target: the web server's request handling alone, fast. Each input is answered as the bytes
// a connection sent, in memory (LiveServer::answer): cpp-httplib's parsing, the server's policy
// (Host and Origin checks, methods, bodies, parameters), its routes and every API handler, over a
// stand-in panel whose answers cost nothing: three windows, four gauges, tokens, readings,
// failure keys, key events, pictures of a few hundred pixels, a panel.cfg to edit and save, and a
// reset that fails while failure key 20 is on. No update loop or renderer runs, so a frame stream
// sends its two idle messages and ends. `serve` runs the real panel behind a real socket for
// reach; this target is for speed. A crash, a sanitizer report or a handler's exception (answered
// 500 and logged) is a finding.
#include "bench/panel/panel.hpp"
#include "bench/server/serve.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace bench;

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "serve_api_fuzz: %s\n", why.c_str());
    std::abort();
}

const fs::path& panel_dir() {
    static const fs::path dir =
        fs::temp_directory_path() / ("serve_api_fuzz_" + std::to_string(getpid()));
    return dir;
}

// The panel.cfg the stand-in was "loaded" from; a save writes over it and a reload reads it.
constexpr std::string_view config_text = "[Window Titles]\nWindow00=Main Panel\n"
                                         "Window01=Engine Gauges\nWindow02=Flap Control\n\n"
                                         "[Window00]\nsize_mm=200,100\nvisible=1\n"
                                         "ident=MAIN_PANEL\n"
                                         "gauge00=Calvet!Master_Switches, 4, 2, 20, 10\n"
                                         "gauge01=Dunmere!dunmere, 30, 2, 40, 40\n\n"
                                         "[Window01]\nsize_mm=100,50\nvisible=0\n"
                                         "ident=ENGINE_GAUGES\n"
                                         "gauge00=Dunmere!dunmere, 0, 0, 50, 50\n\n"
                                         "[Window02]\nsize_mm=60,40\nvisible=1\n"
                                         "ident=FLAP_CONTROL\ngauge00=Calvet!Flaps, 5, 5\n";

struct StandInWindow {
    WindowEntry entry;
    std::vector<GaugeView> gauges;
};

GaugeView gauge(const char* name, const char* module, int window, int key, int line, Rect at,
                int own_w, int own_h) {
    GaugeView g;
    g.name = name;
    g.module = module;
    g.window = window, g.key = key, g.line = line;
    g.x = at.x, g.y = at.y, g.w = at.w, g.h = at.h, g.own_w = own_w, g.own_h = own_h;
    return g;
}

std::vector<StandInWindow> standin_windows() {
    GaugeView master = gauge("Master_Switches", "Calvet", 0, 0, 10, {4, 2, 20, 10}, 164, 116);
    master.areas = {{0, 33, 76, 82, -1, 0xab13, 0, false, 0},
                    {13, 36, 53, 38, 5, 0xab13, mouse_click, true, 1}};
    master.elements = {{0, 0, {}}, {4, 364, {1}}, {1, 415, {1, 20}}};
    GaugeView dunmere = gauge("dunmere", "Dunmere", 0, 1, 11, {30, 2, 40, 40}, 113, 111);
    dunmere.elements = {{0, 0, {}}, {1, 415, {20}}};
    GaugeView engine = gauge("dunmere", "Dunmere", 1, 0, 16, {0, 0, 50, 50}, 113, 111);
    engine.elements = dunmere.elements;
    GaugeView flaps = gauge("Flaps", "Calvet", 2, 0, 20, {5, 5, 30, 25}, 30, 25);
    flaps.areas = {{0, 0, 30, 25, 2, 0xab20, 0, false, 0},
                   {0, 0, 30, 12, 3, 0xab20, mouse_click | mouse_held, true, 1}};
    flaps.elements = {{3, 500, {}}};
    return {
        {{0, "Main Panel", "MAIN_PANEL", true, true, true, 200, 100, {0, 0, 200, 100}, 0},
         {master, dunmere}},
        {{1, "Engine Gauges", "ENGINE_GAUGES", false, false, false, 100, 50, {50, 25, 100, 50}, 1},
         {engine}},
        {{2, "Flap Control", "FLAP_CONTROL", true, false, true, 60, 40, {140, 0, 60, 40}, 1},
         {flaps}}};
}

// A panel that answers as the bench's does, from a few fixed values.
class StandIn final : public LivePanel {
  public:
    StandIn() : windows_(standin_windows()) {}

    std::vector<GaugeView> layout() const override {
        std::vector<GaugeView> all;
        for (const StandInWindow& w : windows_)
            all.insert(all.end(), w.gauges.begin(), w.gauges.end());
        return all;
    }

    void update() override {
        ++ticks_;
        if (ticks_ % 4 == 0) event(66241, static_cast<std::uint32_t>(ticks_), "");
    }
    bool render(int window, double scale, Frame& frame, std::vector<Rect>& dirty) override {
        const WindowEntry& w = numbered(window).entry;
        return draw(w.width, w.height, scale, frame, dirty);
    }
    Image picture(int window, std::optional<std::size_t>, double scale) override {
        const WindowEntry& w = numbered(window).entry;
        Frame frame;
        std::vector<Rect> dirty;
        draw(w.width, w.height, scale, frame, dirty);
        return Image(std::max(1, frame.width), std::max(1, frame.height));
    }
    bool render_screen(double scale, std::array<int, 2> screen, Frame& frame) override {
        std::vector<Rect> dirty;
        frame.stamp = 0;
        return draw(screen[0], screen[1], scale, frame, dirty);
    }

    MouseOutcome mouse(GaugeAddress gauge, int x, int y, std::uint32_t flags) override {
        return click(numbered(gauge.window).gauges.at(gauge.index), x, y, flags);
    }

    KeyEvents events(std::uint64_t after, std::size_t limit) const override {
        // The newest `limit` of those after `after` (the list is in order of number).
        const auto newer = std::partition_point(
            events_.begin(), events_.end(), [&](const KeyEventEntry& e) { return e.seq <= after; });
        const auto n = std::min(limit, static_cast<std::size_t>(events_.end() - newer));
        KeyEvents out;
        out.count = seq_;
        out.assign(events_.end() - static_cast<std::ptrdiff_t>(n), events_.end());
        return out;
    }
    std::vector<Reading> readings() const override {
        return {{"Engine speed", static_cast<double>(ticks_ % 2700), "rpm", false, true},
                {"Oil temperature", std::numeric_limits<double>::quiet_NaN(), "F"}};
    }
    std::vector<TokenEntry> tokens() const override {
        return {{364, battery_, "battery", false, false, "0 off, 1 on", "0..1", 0, 1},
                {307, selector_, "fuel selector", true, false, "0 off, 2 left, 3 right", "0, 2, 3",
                 0, 3},
                {415, -std::numeric_limits<double>::infinity(), "oil temperature", false, false,
                 "degrees Rankine", "518.67..~850"}};
    }
    bool hold_token(std::uint32_t id, std::optional<double> value) override {
        if (value && id == 364) battery_ = *value;
        if (value && id == 307) selector_ = *value;
        return id == 364 || id == 307;
    }

    std::vector<FailureKey> failures() const override {
        std::vector<FailureKey> out;
        for (std::uint32_t key : {1u, 20u})
            out.push_back(
                {key, std::find(failures_.begin(), failures_.end(), key) != failures_.end()});
        return out;
    }
    void set_failure(std::uint32_t key, bool on) override {
        std::erase(failures_, key);
        if (on) failures_.push_back(key);
    }

    std::string reload(Reload how) override {
        if (how == Reload::afresh) {
            if (loads_fail()) throw PanelError("Dunmere.gau: the module would not load again");
            *this = StandIn();
            return {};
        }
        if (loads_fail()) throw PanelError("panel.cfg:3: fault: a reload that fails");
        windows_ = standin_windows();
        return {};
    }
    std::vector<std::string> files() const override { return {source().file}; }
    ModuleList modules() override {
        ModuleList list;
        list.folders = {panel_dir()};
        list.modules = {{"Calvet",
                         panel_dir() / "Calvet.gau",
                         {{"Master_Switches", 164, 116}, {"Flaps", 30, 25}},
                         ""},
                        {"Dunmere", panel_dir() / "Dunmere.gau", {{"dunmere", 113, 111}}, ""},
                        {"Junk", panel_dir() / "Junk.gau", {}, "not a module"}};
        return list;
    }

    WindowList windows(std::optional<std::array<int, 2>> screen) const override {
        WindowList out;
        out.screen = screen.value_or(std::array<int, 2>{200, 100});
        for (const StandInWindow& w : windows_)
            out.push_back(w.entry);
        if (screen)
            for (WindowEntry& w : out)
                w.place = {std::min(w.place.x, std::max(0, (*screen)[0] - w.width)), w.place.y,
                           w.width, w.height};
        return out;
    }
    bool set_window(int number, WindowChange change) override {
        StandInWindow* w = nullptr;
        for (StandInWindow& each : windows_)
            if (each.entry.number == number) w = &each;
        if (!w) return false;
        if (change == WindowChange::show) {
            for (StandInWindow& other : windows_)
                other.entry.shown = false;
            w->entry.shown = w->entry.open = true;
        } else {
            w->entry.open = change == WindowChange::open || w->entry.shown;
        }
        return true;
    }

    PanelSource source() const override {
        PanelSource s;
        s.file = (panel_dir() / "panel.cfg").string();
        s.window = "0" + std::to_string(shown().entry.number);
        s.problems = {"panel.cfg:12: module Nope.gau not found"};
        s.load_updates = 1;
        s.replayable = true;
        return s;
    }
    PanelFindings findings() const override {
        return {{{12, true, "panel.cfg:12: fault: module Nope.gau not found"},
                 {0, false, "panel.cfg: warning: gauge00 lies partly outside window 00"}},
                0};
    }
    std::string config_bytes() const override { return std::string(config_text); }

  private:
    // Loading again fails while failure key 20 is on.
    bool loads_fail() const {
        return std::find(failures_.begin(), failures_.end(), 20u) != failures_.end();
    }
    const StandInWindow& shown() const {
        for (const StandInWindow& w : windows_)
            if (w.entry.shown) return w;
        return windows_.front();
    }
    const StandInWindow& numbered(int number) const {
        for (const StandInWindow& w : windows_)
            if (w.entry.number == number) return w;
        throw std::out_of_range("no such window");
    }
    void event(std::uint32_t id, std::uint32_t value, std::string meaning) {
        events_.push_back({++seq_, id, value, std::move(meaning)});
        if (events_.size() > 100) events_.erase(events_.begin());
    }
    MouseOutcome click(const GaugeView& g, int x, int y, std::uint32_t flags) {
        for (const MouseArea& a : g.areas)
            if (a.child && (a.flags & flags) && x >= a.x && y >= a.y && x < a.x + a.w &&
                y < a.y + a.h) {
                event(66241, flags, "battery master toggled");
                return {true, a.cursor, a.help_id};
            }
        return {};
    }
    // A picture of the size at the scale, in one shade that follows the updates: drawn afresh
    // when the frame is another size or not yet drawn, unchanged otherwise.
    bool draw(int w, int h, double scale, Frame& frame, std::vector<Rect>& dirty) {
        const int fw = static_cast<int>(std::lround(w * scale));
        const int fh = static_cast<int>(std::lround(h * scale));
        dirty.clear();
        if (frame.stamp == ticks_ + 1 && frame.width == fw && frame.height == fh) return false;
        frame.width = fw, frame.height = fh;
        frame.rgba.assign(static_cast<std::size_t>(fw) * static_cast<std::size_t>(fh) * 4,
                          static_cast<std::uint8_t>(40 + ticks_ % 100));
        frame.stamp = ticks_ + 1;
        dirty.push_back({0, 0, fw, fh});
        return true;
    }

    std::vector<StandInWindow> windows_;
    std::uint64_t ticks_ = 0, seq_ = 0;
    std::vector<KeyEventEntry> events_;
    double battery_ = 0, selector_ = 2;
    std::vector<std::uint32_t> failures_;
};

LiveServer& server() {
    static LiveServer* s = [] {
        fs::create_directories(panel_dir());
        std::ofstream(panel_dir() / "panel.cfg", std::ios::binary) << config_text;
        ServeOptions options;
        // Only a server error is logged here (no request log): a handler's exception.
        options.log = [](const std::string& line) { give_up("the server logged: " + line); };
        options.allow_save = true;
        options.stream_messages = 2;
        options.stream_idle_after = std::chrono::milliseconds(1);
        auto* live = new LiveServer(std::make_unique<StandIn>(), options);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(panel_dir(), ec);
        });
        return live;
    }();
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LiveServer& live = server();
    // Once: requests the server must answer, so that a harness that reaches nothing cannot pass
    // for a server that survives everything.
    static const bool answering = [&] {
        for (const char* probe : {"GET /api/layout HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                  "GET /api/snapshot?scale=2 HTTP/1.1\r\nHost: localhost\r\n\r\n",
                                  "POST /api/step HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  "Content-Length: 0\r\n\r\n"}) {
            const std::string answer = live.answer(probe);
            if (answer.rfind("HTTP/1.1 200", 0) != 0) {
                std::fprintf(stderr, "serve_api_fuzz: %s answered: %.300s\n", probe,
                             answer.c_str());
                return false;
            }
        }
        return true;
    }();
    if (!answering) give_up("the server does not answer its probes");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // A save writes over the panel.cfg; each input starts from the file as loaded, so that the
    // next save is not refused as a file changed on disk.
    if (bytes.find("save") != std::string_view::npos)
        std::ofstream(panel_dir() / "panel.cfg", std::ios::binary) << config_text;
    live.answer(bytes);
    return 0;
}
