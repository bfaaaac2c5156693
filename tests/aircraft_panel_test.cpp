// Panels as aircraft folders hold them: the window's background under the gauges, the window's
// size from size_mm or the background, the module search through the simulator's folders, any
// window by number or ident, and gaugebench itself on such folders.
#include "bench/draw/picture.hpp"
#include "bench/draw/placeholder.hpp"
#include "bench/panel/panel.hpp"
#include "bench/panel/panel_edit.hpp"
#include "bench/server/serve.hpp"
#include "bench/server/stream_client.hpp"
#include "bench/session/bench_panel.hpp"

#include "program_run.hpp"
#include "served.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fresh folder for one test, removed afterwards.
struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& name)
        : path(fs::path(testing::TempDir()) / (name + "_" + std::to_string(getpid()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// The example aircraft served on a free loopback port, with a client for it; stopped when it
// goes, so that a failed assertion ends its test without leaving the server's thread running.
struct ExampleServer {
    std::vector<std::string> warnings;
    bench::LiveServer server{open(warnings)};
    Served served{server};
    int port = served.port;
    httplib::Client client{"127.0.0.1", port};

    static std::unique_ptr<bench::LivePanel> open(std::vector<std::string>& warnings) {
        bench::BenchPanelOptions options;
        options.gauges_dir = DIST_DIR;
        return bench::open_bench_panel(options, warnings);
    }
};

void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

void put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// An uncompressed 24-bit BMP whose pixel (x, y) is colour(x, y) as 0xRRGGBB.
std::string bmp24(int w, int h, const std::function<std::uint32_t(int, int)>& colour) {
    const std::uint32_t stride = (w * 3 + 3) / 4 * 4;
    std::string out = "BM";
    put32(out, 54 + stride * h);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, w);
    put32(out, h);
    put16(out, 1);
    put16(out, 24);
    for (std::uint32_t v : {0u, stride * h, 2835u, 2835u, 0u, 0u})
        put32(out, v);
    for (int y = h - 1; y >= 0; --y) {
        std::string row;
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = colour(x, y);
            row += static_cast<char>(c & 0xFF);
            row += static_cast<char>(c >> 8 & 0xFF);
            row += static_cast<char>(c >> 16 & 0xFF);
        }
        row.resize(stride, '\0');
        out += row;
    }
    return out;
}

constexpr std::uint32_t kBackdrop = 0xFF202428; // what the bench shows where nothing is drawn
constexpr std::uint32_t kPanelGrey = 0x5A646E;

// 100 x 50: a pure black windshield band in rows 0 to 9, the panel's grey below.
std::string windshield_bmp() {
    return bmp24(100, 50, [](int, int y) { return y < 10 ? 0u : kPanelGrey; });
}

bench::PanelOptions real_modules() {
    bench::PanelOptions o;
    o.gauges_dir = DIST_DIR;
    o.with_model = false;
    return o;
}

TEST(AircraftPanel, BackgroundIsDrawnUnderTheGaugesWithoutItsBlack) {
    TempDir t("background");
    write_text(t.path / "bg.BMP", windshield_bmp());
    // One number: the height follows the background's proportions (800 x 400). Dunmere at its
    // own size, so its pixels land one for one; its corners are pure black, not drawn.
    write_text(t.path / "panel.cfg",
               "[Window00]\nfile=BG.bmp\nsize_mm=800\ngauge00=Dunmere!dunmere, 400, 60\n");
    auto panel = bench::Panel::open(t.path, real_modules());
    EXPECT_EQ(panel->problems(), std::vector<std::string>{});
    ASSERT_EQ(panel->gauges().size(), 1u);
    EXPECT_EQ(panel->width(), 800);
    EXPECT_EQ(panel->height(), 400);
    panel->tick();
    const bench::Image& frame = panel->render(1.0);
    ASSERT_EQ(frame.width(), 800);
    ASSERT_EQ(frame.height(), 400);

    // The band (rows 0 to 79 once stretched eight times) shows the backdrop, the rest the grey;
    // rows near the band's edge are blended by the stretch and left out.
    auto under = [](int y) -> std::optional<std::uint32_t> {
        if (y < 72) return kBackdrop;
        if (y >= 88) return 0xFF000000u | kPanelGrey;
        return std::nullopt;
    };
    EXPECT_EQ(frame.pixel(10, 10), kBackdrop);
    EXPECT_EQ(frame.pixel(10, 300), 0xFF000000u | kPanelGrey);

    const bench::PlacedGauge& g = panel->gauges()[0];
    const bench::Image own = panel->renderer().render(*g.gauge);
    ASSERT_EQ(own.width(), g.width);
    int opaque = 0, clear = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x) {
            const std::uint32_t drawn = frame.pixel(g.x + x, g.y + y);
            const std::uint32_t gauge = own.pixel(x, y);
            if (gauge >> 24 == 255) {
                // The needle is drawn by the panel within its box, to the same pixels give or
                // take a step of rounding.
                ++opaque;
                for (int shift : {0, 8, 16, 24})
                    ASSERT_LE(std::abs(int(drawn >> shift & 0xFF) - int(gauge >> shift & 0xFF)), 2)
                        << "gauge pixel " << x << "," << y;
            } else if (gauge == 0 && under(g.y + y)) {
                ++clear;
                ASSERT_EQ(drawn, *under(g.y + y)) << "gauge pixel " << x << "," << y;
            }
        }
    EXPECT_GT(opaque, 50000);
    EXPECT_GT(clear, 1000); // the dial's corners show the background

    // The live page's frames show the same picture (one panel system at a time).
    const std::vector<std::uint32_t> pixels = frame.pixels();
    panel.reset();
    std::vector<std::string> warnings;
    bench::BenchPanelOptions live;
    live.config = t.path / "panel.cfg";
    live.gauges_dir = DIST_DIR;
    auto served = bench::open_bench_panel(live, warnings);
    EXPECT_TRUE(warnings.empty());
    bench::Frame f;
    std::vector<bench::Rect> dirty;
    int shown = 0;
    for (const bench::WindowEntry& w : served->windows())
        if (w.shown) shown = w.number;
    ASSERT_TRUE(served->render(shown, 1.0, f, dirty));
    ASSERT_EQ(f.width, 800);
    for (int y : {10, 75, 300})
        for (int x : {10, 420, 700}) {
            const std::uint8_t* p = &f.rgba[(std::size_t(y) * f.width + x) * 4];
            EXPECT_EQ(std::uint32_t(p[0] << 16 | p[1] << 8 | p[2]),
                      pixels[std::size_t(y) * 800 + x] & 0xFFFFFF)
                << x << "," << y;
        }
}

TEST(AircraftPanel, WindowSizeComesFromSizeMmTheBackgroundOrTheGauges) {
    // Dunmere is 302 x 302 at its own size, placed at (10, 20): its extent is 312 x 322.
    const struct {
        const char* lines;
        bool background; // 100 x 50
        int width, height;
    } cases[] = {
        {"size_mm=800\n", true, 800, 400},
        {"size_mm=640,480\n", true, 640, 480},
        {"", true, 100, 50},
        {"", false, 312, 322},
        {"size_mm=500\n", false, 500, 322},
        {"size_mm=30,40\n", false, 30, 40},
        {"size_mm=333\n", true, 333, 167},
    };
    for (const auto& c : cases) {
        TempDir t("size");
        if (c.background) write_text(t.path / "bg.bmp", windshield_bmp());
        write_text(t.path / "panel.cfg", std::string("[Window00]\n") +
                                             (c.background ? "file=bg.bmp\n" : "") + c.lines +
                                             "gauge00=Dunmere!dunmere, 10, 20\n");
        auto panel = bench::Panel::open(t.path / "panel.cfg", real_modules());
        EXPECT_EQ(panel->problems(), std::vector<std::string>{}) << c.lines;
        EXPECT_EQ(panel->width(), c.width) << c.lines << c.background;
        EXPECT_EQ(panel->height(), c.height) << c.lines << c.background;
    }
}

// Each bad background gives one warning on its file= line; the gauge still loads.
TEST(AircraftPanel, BadBackgroundsGiveOneWarningAndTheGaugesStillDraw) {
    std::string truncated = windshield_bmp();
    truncated.resize(300);
    std::string huge = windshield_bmp();
    huge[18] = 0x20, huge[19] = 0x4E; // 20000 pixels wide
    std::string rle = windshield_bmp();
    rle[28] = 8; // 8 bits a pixel,
    rle[30] = 1; // run-length encoded
    const struct {
        const char* file;    // as file= names it
        const char* on_disk; // the file beside panel.cfg, or nullptr
        std::string content;
        const char* fault;
    } cases[] = {
        {"nothere.bmp", nullptr, "", "background nothere.bmp: not found in "},
        {"notes.bmp", "notes.bmp", "just some text, not a bitmap", "notes.bmp: not a BMP file"},
        {"cut.bmp", "cut.bmp", truncated, "cut.bmp: the file holds fewer pixels than its header"},
        {"huge.bmp", "huge.bmp", huge,
         "huge.bmp: the bitmap is 20000 x 50 pixels, more than 16384"},
        {"rle.bmp", "rle.bmp", rle, "rle.bmp: compressed bitmaps are not supported"},
        {"../bg.bmp", nullptr, "", "../bg.bmp: must name a file in the panel.cfg's folder"},
    };
    for (const auto& c : cases) {
        TempDir t("badbg");
        write_text(t.path / "bg.bmp", windshield_bmp()); // one folder up from the panel
        const fs::path folder = t.path / "panel";
        if (c.on_disk) write_text(folder / c.on_disk, c.content);
        write_text(folder / "panel.cfg", std::string("[Window00]\nfile=") + c.file +
                                             "\nsize_mm=400,300\n"
                                             "gauge00=Dunmere!dunmere, 0, 0, 100\n");
        auto panel = bench::Panel::open(folder / "panel.cfg", real_modules());
        ASSERT_EQ(panel->problems().size(), 1u) << c.file;
        const std::string& p = panel->problems()[0];
        EXPECT_EQ(p.rfind((folder / "panel.cfg").string() + ":2: background ", 0), 0u) << p;
        EXPECT_NE(p.find(c.fault), std::string::npos) << p;
        EXPECT_FALSE(panel->has_background());
        EXPECT_EQ(panel->gauges().size(), 1u) << c.file;
        panel->tick();
        EXPECT_EQ(panel->render(1.0).pixel(399, 299), kBackdrop);
    }
}

// The module search order, each step found by a file that is not a real module (its load error
// names the file taken), removed in turn until nothing is left and the miss lists every folder.
TEST(AircraftPanel, ModulesAreSearchedInTheSimulatorsOrder) {
    TempDir t("search");
    const fs::path sim = t.path / "SIM";
    const fs::path panel = sim / "aircraft" / "Trainer" / "PANEL"; // any case, at every level
    const fs::path extra = t.path / "extra";
    write_text(panel / "Panel.CFG", "[Window00]\nsize_mm=100,100\ngauge00=Probe!probe, 0, 0\n");
    const fs::path steps[] = {
        extra / "PROBE.GAU",            // --gauges DIR
        panel / "probe.gau",            // the panel.cfg's folder
        panel / "Gauges" / "Probe.Gau", // a gauges folder beside it
        sim / "gauges" / "pRoBe.gau",   // the simulator's Gauges folder
    };
    for (const auto& s : steps)
        write_text(s, "not a module");
    bench::PanelOptions options;
    options.gauges_dir = extra;
    for (const auto& s : steps) {
        auto p = bench::Panel::open(sim / "aircraft" / "Trainer", options); // the aircraft folder
        ASSERT_EQ(p->problems().size(), 1u);
        EXPECT_NE(p->problems()[0].find(s.string() + ": "), std::string::npos)
            << "expected " << s << " to be taken: " << p->problems()[0];
        fs::remove(s);
    }
    auto p = bench::Panel::open(panel, options);
    ASSERT_EQ(p->problems().size(), 1u);
    EXPECT_EQ(p->problems()[0], (panel / "Panel.CFG").string() +
                                    ":3: module Probe.gau not found in " + extra.string() + ", " +
                                    panel.string() + ", " + (panel / "Gauges").string() + ", " +
                                    (sim / "gauges").string() + ", " + DIST_DIR);
}

constexpr const char* kThreeWindows = "[Window Titles]\n"
                                      "Window00=Main\n"
                                      "Window01=Radio\n"
                                      "Window02=Popup\n"
                                      "[Window00]\n"
                                      "gauge00=Dunmere, 0, 0, 100\n"
                                      "[Window01]\n"
                                      "ident=10050\n"
                                      "visible=0\n"
                                      "gauge00=Pellow!pellow, 0, 0, 50\n"
                                      "[Window02]\n"
                                      "ident=POPUP\n"
                                      "visible=0\n"
                                      "gauge00=Calvet, 0, 0\n"
                                      "gauge01=Wrenfield!Wrenfield, 0, 0, 60\n";

TEST(AircraftPanel, AnyWindowByNumberOrIdentHiddenOnesIncluded) {
    const struct {
        const char* which;
        int number;        // -1: no such window
        const char* gauge; // its first gauge
    } cases[] = {
        {"", 0, "dunmere"},  {"0", 0, "dunmere"},    {"1", 1, "pellow"},
        {"01", 1, "pellow"}, {"10050", 1, "pellow"}, {"popup", 2, "Wrenfield"},
        {"7", -1, nullptr},  {"MAIN", -1, nullptr},
    };
    for (const auto& c : cases) {
        bench::PanelOptions options = real_modules();
        options.window = c.which;
        const auto cfg = bench::parse_panel_config(kThreeWindows, "w.cfg");
        if (c.number < 0) {
            try {
                bench::Panel::from_config(cfg, {}, options);
                ADD_FAILURE() << c.which << ": no error";
            } catch (const bench::PanelError& e) {
                EXPECT_EQ(std::string(e.what()),
                          std::string("w.cfg: no window \"") + c.which +
                              "\"; the windows are: 00 \"Main\", 01 \"Radio\" (10050) hidden, 02 "
                              "\"Popup\" (POPUP) hidden");
            }
            continue;
        }
        auto panel = bench::Panel::from_config(cfg, {}, options);
        EXPECT_EQ(panel->window().number, c.number) << c.which;
        ASSERT_FALSE(panel->gauges().empty()) << c.which;
        EXPECT_EQ(panel->gauges()[0].name, c.gauge) << c.which;
        if (c.number == 2) {
            // Calvet named alone: it has several gauges, so the line is a fault naming them.
            ASSERT_EQ(panel->problems().size(), 1u);
            EXPECT_EQ(panel->problems()[0].rfind("w.cfg:14: module Calvet has 8 gauges; name one: "
                                                 "Calvet!Master_Switches, Calvet!",
                                                 0),
                      0u)
                << panel->problems()[0];
        } else {
            EXPECT_EQ(panel->problems(), std::vector<std::string>{});
        }
    }
}

// A panel that cannot be shown is one error line; the faults found before it come with it.
TEST(AircraftPanel, PanelsThatCannotBeShownAreOneError) {
    TempDir t("unusable");
    write_text(t.path / "tall.bmp", bmp24(1, 100, [](int, int) { return kPanelGrey; }));
    const struct {
        const char* name;
        std::string cfg;
        const char* error;
        std::vector<std::string> earlier;
    } cases[] = {
        {"NoVisibleWindow",
         "[Window00]\nvisible=0\ngauge00=Dunmere, 0, 0\n",
         "u.cfg: no visible window with gauges (windows: 00 hidden)",
         {}},
        {"NoWindowAtAll",
         "// nothing here\n",
         "u.cfg: no visible window with gauges (windows: none)",
         {}},
        {"OnlyBadGaugeLines",
         "[Window00]\ngauge00=Dunmere!dunmere, 0, 0, 20000000\n",
         "u.cfg: no visible window with gauges (windows: 00)",
         {"u.cfg:2: gauge00: width must be from 1 to 16384, found 20000000"}},
        {"TallBackgroundStretched",
         "[Window00]\nfile=tall.bmp\nsize_mm=16384\ngauge00=Dunmere, 0, 0\n",
         "u.cfg:1: window 0 would be 16384 x 1638400 pixels, more than the bench draws",
         {}},
        {"TooManyPixels",
         "[Window00]\nsize_mm=16384,16384\ngauge00=Dunmere, 0, 0\n",
         "u.cfg:1: window 0 would be 16384 x 16384 pixels, more than the bench draws",
         {}},
    };
    for (const auto& c : cases) {
        try {
            bench::Panel::from_config(bench::parse_panel_config(c.cfg, "u.cfg"), t.path,
                                      real_modules());
            ADD_FAILURE() << c.name << ": no error";
        } catch (const bench::PanelError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << c.name << ": " << e.what();
            EXPECT_EQ(e.problems, c.earlier) << c.name;
        }
    }
    // Drawn too large: a clear error, not an allocation that fails or wraps.
    auto panel = bench::Panel::from_config(
        bench::parse_panel_config("[Window00]\nsize_mm=8000,4000\ngauge00=Dunmere, 0, 0\n",
                                  "u.cfg"),
        t.path, real_modules());
    try {
        panel->render(4.0);
        ADD_FAILURE() << "no error at scale 4";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "u.cfg: window 0 at scale 4 would be 32000 x 16000 pixels, more than "
                     "the bench draws (16384 a side, 67108864 in all)");
    }
}

// The page switches windows through one endpoint: GET lists the example's three windows, POST
// shows another (every window was loaded with the panel), whose first frame is a whole one at its
// own size.
TEST(AircraftPanel, ThePageSwitchesWindows) {
    ExampleServer example;
    EXPECT_TRUE(example.warnings.empty());
    ASSERT_GT(example.port, 0);
    httplib::Client& client = example.client;
    // Each with whether it is open (every window is loaded with the panel).
    const std::string main_panel = "{\"number\":0,\"title\":\"Main Panel\",\"ident\":"
                                   "\"MAIN_PANEL\",\"visible\":true,\"open\":true,";
    const std::string engines = "{\"number\":1,\"title\":\"Engine Gauges\",\"ident\":"
                                "\"ENGINE_GAUGES\",\"visible\":false,\"open\":";
    // The example's third window, visible, since it has one.
    const std::string flaps = "{\"number\":2,\"title\":\"Flap Control\",\"ident\":"
                              "\"FLAP_CONTROL\",\"visible\":true,\"open\":";
    auto list = client.Get("/api/windows");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->body, "[" + main_panel + "\"shown\":true}," + engines +
                              "false,\"shown\":false}," + flaps + "true,\"shown\":false}]");

    const struct {
        const char* query;
        int status;
        const char* body;
    } posts[] = {
        {"window=7", 404, "no window '7' on this panel\n"},
        {"", 400, "missing parameter 'window'\n"},
        {"window=02&open=2", 400, "'open' must be 1 or 0\n"},
        {"window=7&open=1", 404, "no window '7' on this panel\n"},
        {"window=flap_control&open=0", 200, "{\"ok\":true,\"open\":false}"},
        {"window=engine_gauges", 200, "{\"ok\":true}"},
    };
    for (const auto& p : posts) {
        auto r = client.Post(std::string("/api/window?") + p.query, "", "text/plain");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, p.status) << p.query;
        EXPECT_EQ(r->body, p.body) << p.query;
    }
    list = client.Get("/api/windows");
    ASSERT_TRUE(list);
    EXPECT_NE(list->body.find(engines + "true,\"shown\":true}"), std::string::npos) << list->body;
    EXPECT_NE(list->body.find(flaps + "false,\"shown\":false}"), std::string::npos) << list->body;
    auto layout = client.Get("/api/layout");
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->body.rfind("{\"width\":900,\"height\":300,", 0), 0u)
        << layout->body.substr(0, 80);
    {
        bench::StreamClient page(example.port, "/api/stream?scale=1");
        bench::StreamMessage first;
        ASSERT_TRUE(page.next_frame(first));
        ASSERT_EQ(first.boxes.size(), 1u);
        EXPECT_EQ(first.boxes[0].at.w, 900);
        EXPECT_EQ(first.boxes[0].at.h, 300);
        EXPECT_EQ(first.width, 900u);
    }
}

// The page's screen: the layout gives the screen and every window's place on it, a frame stream
// shows any one window (window=, by number or ident), and a mouse action reaches a gauge of any
// window: the battery master in window 00 gates the flap lever in window 02.
TEST(AircraftPanel, ThePageStreamsAndClicksEveryWindow) {
    ExampleServer example;
    ASSERT_GT(example.port, 0);
    httplib::Client& client = example.client;

    auto layout = client.Get("/api/layout");
    ASSERT_TRUE(layout);
    const auto l = nlohmann::json::parse(layout->body);
    EXPECT_EQ(l["screen"], nlohmann::json::parse(R"({"width":1180,"height":885})"));
    ASSERT_EQ(l["windows"].size(), 3u);
    const auto& flaps = l["windows"][2];
    EXPECT_EQ(flaps["title"], "Flap Control");
    EXPECT_EQ(flaps["open"], true);
    // position=2, upper right, at its design size.
    EXPECT_EQ((std::vector<int>{flaps["x"], flaps["y"], flaps["w"], flaps["h"], flaps["width"],
                                flaps["height"]}),
              (std::vector<int>{910, 0, 270, 170, 270, 170}));
    // position=7, lower middle: the main panel's foot on the screen's.
    EXPECT_EQ(l["windows"][0]["y"].get<int>() + l["windows"][0]["h"].get<int>(), 885);
    std::vector<std::string> in_flaps;
    for (const auto& g : l["panel_gauges"])
        if (g["window"] == 2) in_flaps.push_back(g["name"]);
    EXPECT_EQ(in_flaps, (std::vector<std::string>{"Flaps", "Quadrant"}));

    for (const char* which : {"02", "flap_control"}) {
        bench::StreamClient page(example.port, std::string("/api/stream?scale=1&window=") + which);
        bench::StreamMessage first;
        ASSERT_TRUE(page.next_frame(first)) << which;
        EXPECT_EQ(first.width, 270u) << which;
        EXPECT_EQ(first.height, 170u) << which;
    }
    auto none = client.Get("/api/stream?scale=1&window=7");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);
    EXPECT_EQ(none->body, "no window '7' on this panel\n");

    const auto post = [&](const std::string& query) {
        auto r = client.Post("/api/mouse?" + query, "", "text/plain");
        return r ? std::make_pair(r->status, r->body) : std::make_pair(0, std::string());
    };
    const auto flap_events = [&] {
        auto r = client.Get("/api/events?after=0");
        int n = 0;
        for (const auto& run : nlohmann::json::parse(r ? r->body : "[]"))
            if (run["id"] == 65603) n += run["count"].get<int>();
        return n;
    };
    ASSERT_EQ(client.Post("/api/pause?on=1", "", "text/plain")->status, 200);
    const std::string flap_click = "window=02&gauge=Flaps&x=20&y=130&action=click";
    EXPECT_EQ(post(flap_click).first, 200);
    EXPECT_EQ(flap_events(), 0) << "the battery is off";
    EXPECT_EQ(post("window=00&gauge=Master_Switches&x=30&y=50&action=click").first, 200);
    ASSERT_EQ(client.Post("/api/step", "", "text/plain")->status, 200);
    EXPECT_EQ(post(flap_click).first, 200);
    EXPECT_EQ(flap_events(), 1);
    // By its address, its window and its index there, as the page sends it.
    int index = -1;
    for (const auto& g : l["panel_gauges"])
        if (g["window"] == 2 && g["name"] == "Flaps") index = g["index"];
    EXPECT_EQ(post("window=02&gauge=" + std::to_string(index) + "&x=20&y=130&action=click").first,
              200);
    const struct {
        const char* query;
        int status;
        const char* body;
    } refused[] = {
        {"window=02&gauge=Master_Switches&x=1&y=1&action=click", 404,
         "no gauge 'Master_Switches' in window 02\n"},
        {"window=02&gauge=99&x=1&y=1&action=click", 404, "no gauge '99' in window 02\n"},
        {"window=9&gauge=Flaps&x=1&y=1&action=click", 404, "no window '9' on this panel\n"},
        {"window=02&gauge=Flaps&x=900&y=1&action=click", 400, nullptr},
    };
    for (const auto& r : refused) {
        const auto [status, body] = post(r.query);
        EXPECT_EQ(status, r.status) << r.query;
        if (r.body) {
            EXPECT_EQ(body, r.body) << r.query;
        }
    }
}

// The page's screen of another size and its snapshots: layout?screen=WxH places the windows on a
// screen of that size; snapshot?screen=WxH draws that screen with every open window in place, at
// the scale, as `render --screen WxH` does; snapshot?window=NN draws one window, open or not.
TEST(AircraftPanel, ThePagePlacesAndSnapshotsAScreenOfAnySizeOrOneWindow) {
    ExampleServer example;
    ASSERT_GT(example.port, 0);
    httplib::Client& client = example.client;
    ASSERT_EQ(client.Post("/api/pause?on=1", "", "text/plain")->status, 200);
    TempDir t("snapshots");

    // The Flap Control window, position=2, in the upper right corner of a 640 x 480 screen.
    auto layout = client.Get("/api/layout?screen=640x480");
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->status, 200) << layout->body;
    const auto l = nlohmann::json::parse(layout->body);
    EXPECT_EQ(l["screen"], nlohmann::json::parse(R"({"width":640,"height":480})"));
    const auto& flaps = l["windows"][2];
    EXPECT_EQ((std::vector<int>{flaps["x"], flaps["y"], flaps["w"], flaps["h"]}),
              (std::vector<int>{640 - 270, 0, 270, 170}));

    // A screen snapshot draws the windows past where the streams showing them last took their
    // boxes from: a stream's next frame is its whole window again, not only what moved since.
    {
        bench::StreamClient page(example.port, "/api/stream?scale=1&window=02");
        bench::StreamMessage frame;
        ASSERT_TRUE(page.next_frame(frame));
        ASSERT_EQ(client.Get("/api/snapshot?screen=640x480")->status, 200);
        ASSERT_EQ(client.Post("/api/step", "", "text/plain")->status, 200);
        ASSERT_TRUE(page.next_frame(frame));
        ASSERT_EQ(frame.boxes.size(), 1u);
        EXPECT_EQ((std::array{frame.boxes[0].at.x, frame.boxes[0].at.y, frame.boxes[0].at.w,
                              frame.boxes[0].at.h}),
                  (std::array{0, 0, 270, 170}));
    }

    // Each snapshot decodes as a PNG of the size asked for; the pictures by query.
    std::map<std::string, bench::RgbPicture> pictures;
    const struct {
        const char* query;
        int width, height;
        const char* file; // the download's name up to "-update"
    } cases[] = {
        {"screen=640x480", 640, 480, "screen640x480"},
        {"screen=640x480&scale=0.5", 320, 240, "screen640x480"},
        {"screen=1180x885", 1180, 885, "screen1180x885"},
        {"window=02", 270, 170, "window02"},
        {"window=engine_gauges&scale=0.5", 450, 150, "window01"}, // hidden: closed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto r = client.Get(std::string("/api/snapshot?") + c.query);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
        EXPECT_EQ(r->get_header_value("Content-Disposition")
                      .rfind(std::string("attachment; filename=\"") + c.file + "-update", 0),
                  0u)
            << r->get_header_value("Content-Disposition");
        const fs::path file = t.path / "snapshot.png";
        std::ofstream(file, std::ios::binary) << r->body;
        bench::RgbPicture p = bench::read_png(file);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        pictures[c.query] = std::move(p);
    }
    // On the 640 x 480 screen the Flap Control window is drawn in place, as it draws alone; on
    // the panel's own screen the backdrop shows in the upper left corner.
    const bench::RgbPicture& screen = pictures["screen=640x480"];
    const bench::RgbPicture& window = pictures["window=02"];
    ASSERT_EQ(screen.width, 640);
    ASSERT_EQ(window.width, 270);
    int differing = 0;
    for (int y = 0; y < 170; ++y)
        for (int x = 0; x < 270; ++x)
            for (int k = 0; k < 3; ++k)
                differing += screen.rgb[(static_cast<std::size_t>(y) * 640 + 370 + x) * 3 + k] !=
                             window.rgb[(static_cast<std::size_t>(y) * 270 + x) * 3 + k];
    EXPECT_EQ(differing, 0);
    const bench::RgbPicture& own = pictures["screen=1180x885"];
    ASSERT_EQ(own.width, 1180);
    EXPECT_EQ((std::array{own.rgb[0], own.rgb[1], own.rgb[2]}),
              (std::array<std::uint8_t, 3>{0x10, 0x12, 0x14}));

    const struct {
        const char* target;
        int status;
        const char* body;
    } refused[] = {
        {"/api/snapshot?screen=640x", 400,
         "'screen' must be WIDTHxHEIGHT in pixels, each from 1 to 16384, not '640x'\n"},
        {"/api/layout?screen=0x480", 400,
         "'screen' must be WIDTHxHEIGHT in pixels, each from 1 to 16384, not '0x480'\n"},
        {"/api/snapshot?screen=640x480&window=02", 400, "give 'screen' or 'window', not both\n"},
        {"/api/snapshot?window=7", 404, "no window '7' on this panel\n"},
        {"/api/snapshot?screen=16384x16384&scale=2", 400,
         "at scale 2 the screen would be 32768 x 32768 pixels, more than the bench draws\n"},
    };
    for (const auto& r : refused) {
        auto answer = client.Get(r.target);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, r.status) << r.target;
        EXPECT_EQ(answer->body, r.body) << r.target;
    }
}

// ---- gaugebench itself ------------------------------------------------------------------------

testrun::Outcome gaugebench(const std::string& args) {
    return testrun::run(std::string(GAUGEBENCH) + " " + args);
}

TEST(AircraftPanel, GaugebenchRendersAircraftFoldersAndAnyWindow) {
    TempDir t("cli");
    const fs::path aircraft = t.path / "Aircraft" / "Plane";
    write_text(aircraft / "panel" / "panel.cfg", std::string(kThreeWindows) + "\r\n");
    write_text(aircraft / "panel.alt" / "PANEL.CFG",
               "[Window00]\nsize_mm=65536,65537\ngauge00=Dunmere!dunmere, 0, 0, 100\n");
    write_text(t.path / "hidden" / "panel.cfg", "[Window00]\nvisible=0\ngauge00=Dunmere, 0, 0\n");
    const std::string hidden = (t.path / "hidden" / "panel.cfg").string();
    const std::string example = bench::default_panel_path().string();
    const std::string gauges = std::string(" --gauges '") + DIST_DIR + "'";
    const std::string out = (t.path / "out").string();
    const struct {
        std::string args;
        int status;
        std::string err; // the whole of stderr
        std::vector<std::string> files;
    } cases[] = {
        {"render --panel '" + aircraft.string() + "' --all-windows -o '" + out + "'",
         0,
         (aircraft / "panel" / "panel.cfg").string() +
             ":14: fault: module Calvet has 8 gauges; name one: Calvet!Master_Switches, "
             "Calvet!PanelLight_Switch, Calvet!Misc_Switches, Calvet!Misc_Gauges, Calvet!Flaps, "
             "Calvet!Fuel_Switch, Calvet!Magneto_Switch, Calvet!Quadrant\n",
         {"window00.png", "window01.png", "window02.png"}},
        {"render --panel '" + aircraft.string() + "' --window 10050 -o '" + out + "/r.png'",
         0,
         "",
         {"r.png"}},
        {"render --panel '" + aircraft.string() + "' --window 9 -o '" + out + "/x.png'",
         1,
         "gaugebench: " + (aircraft / "panel" / "panel.cfg").string() +
             ": no window \"9\"; the windows are: 00 \"Main\", 01 \"Radio\" (10050) hidden, 02 "
             "\"Popup\" (POPUP) hidden\n",
         {}},
        // A window size that wraps is a fault of its line; the window takes its gauges' extent.
        {"render --panel '" + (aircraft / "panel.alt").string() + "' -o '" + out + "/alt.png'",
         0,
         (aircraft / "panel.alt" / "PANEL.CFG").string() +
             ":2: fault: size_mm width must be from 1 to 16384, found 65536\n",
         {"alt.png"}},
        // More than 16384 pixels a side at the scale asked for: the example's 1180 x 660.
        {"render --scale 16 -o '" + out + "/big.png'",
         1,
         "gaugebench: " + example +
             ": window 0 at scale 16 would be 18880 x 10560 pixels, more than the bench draws "
             "(16384 a side, 67108864 in all)\n",
         {}},
        {"render --panel '" + hidden + "' -o '" + out + "/hidden.png'",
         1,
         "gaugebench: " + hidden + ": no visible window with gauges (windows: 00 hidden)\n",
         {}},
        {"render --panel '" + (t.path / "Aircraft").string() + "' -o '" + out + "/none.png'",
         1,
         "gaugebench: " + (t.path / "Aircraft").string() +
             ": no panel.cfg in this folder or in a panel folder inside it\n",
         {}},
    };
    for (const auto& c : cases) {
        fs::remove_all(out);
        fs::create_directories(out);
        const testrun::Outcome r = gaugebench(c.args + gauges);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err, c.err) << c.args;
        std::vector<std::string> written;
        for (const auto& e : fs::directory_iterator(out)) {
            written.push_back(e.path().filename().string());
            EXPECT_GT(fs::file_size(e.path()), 100u) << c.args << ": " << written.back();
        }
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, c.files) << c.args;
    }
}

// The screen: as wide as the widest window and three quarters as tall, or the size asked for,
// with every open window in place (the example's Flap Control window in the upper right corner,
// nothing in the upper left).
TEST(AircraftPanel, GaugebenchDrawsTheScreen) {
    TempDir t("screen");
    const std::string gauges = std::string(" --gauges '") + DIST_DIR + "'";
    const struct {
        std::string size; // --screen's value
        int width, height;
    } cases[] = {{"", 1180, 885}, {"640x480", 640, 480}};
    for (const auto& c : cases) {
        const fs::path file = t.path / "screen.png";
        const testrun::Outcome r =
            gaugebench("render --screen " + c.size + " -o '" + file.string() + "'" + gauges);
        ASSERT_EQ(r.status, 0) << c.size << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.size;
        const bench::RgbPicture p = bench::read_png(file);
        EXPECT_EQ(p.width, c.width) << c.size;
        EXPECT_EQ(p.height, c.height) << c.size;
        if (c.size.empty()) {
            const auto at = [&](int x, int y) {
                const std::size_t i = (static_cast<std::size_t>(y) * p.width + x) * 3;
                return std::array{p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]};
            };
            EXPECT_EQ(at(5, 5), (std::array<std::uint8_t, 3>{0x10, 0x12, 0x14}));
            EXPECT_NE(at(1180 - 270 + 60, 60), at(5, 5)); // the flap lever's window
        }
    }
    const testrun::Outcome bad = gaugebench("render --screen 8x -o x.png");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "gaugebench render: --screen needs WIDTHxHEIGHT in pixels, each from 1 to "
                       "16384, got '8x' (run 'gaugebench render --help' for the usage)\n");
}

// ---- gauges the bench cannot run ------------------------------------------------------------

// A later aircraft's panel: every gauge in a cabinet of text-defined gauges (radios.CAB, which
// the bench does not run), a background whose name has a blank, and a second window without a
// size, which takes its placeholder's. Lines 7 and 8 are window 00's gauges, line 10 window 01's.
const char* const kCabinetPanel = "[Window Titles]\n"
                                  "Window00=Main Panel\n"
                                  "Window01=Radio Stack\n"
                                  "[Window00]\n"
                                  "file=main panel.bmp\n"
                                  "size_mm=400,300\n"
                                  "gauge00=Radios!nav, 10, 20, 120, 60\n"
                                  "gauge01=Radios!com, 200, 100\n"
                                  "[Window01]\n"
                                  "gauge00=radios!adf, 0, 0, 100, 50\n";

fs::path cabinet_panel(const fs::path& dir) {
    write_text(dir / "panel.cfg", kCabinetPanel);
    write_text(dir / "main panel.bmp", bmp24(200, 150, [](int, int) { return kPanelGrey; }));
    write_text(dir / "radios.CAB", "MSCF");
    return dir / "panel.cfg";
}

// The one line the panel's cabinet gets, counting the gauge lines named in `lines`, as a
// regular expression.
std::string cabinet_fault(const fs::path& cfg, int count, const std::string& lines) {
    std::string file;
    for (const char c : cfg.string())
        file +=
            (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos ? "\\" : "") +
            std::string(1, c);
    return file + ":7: fault: module Radios\\.gau not found in " +
           "[^\n]*radios.CAB is a cabinet of text-defined gauges, which the bench does not run; " +
           std::to_string(count) + " gauge lines name it \\(lines " + lines + "\\)\n";
}

// Each gauge that cannot be run is a box at its place: outlined in amber, the line's size when it
// gives one (a solid outline), else a guessed 64 x 64 (a dashed one); dark inside over the
// background, lettered with its name; the background around it as it is. The cabinet is one
// line on stderr, and the window draws (exit status 0).
TEST(Placeholders, RenderDrawsABoxWhereEachGaugeThatCannotRunIs) {
    TempDir t("placeholder_render");
    const fs::path cfg = cabinet_panel(t.path);
    const fs::path file = t.path / "main.png";
    const testrun::Outcome r = gaugebench("render --panel '" + t.path.string() + "' -o '" +
                                          file.string() + "' --gauges '" + DIST_DIR + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(cabinet_fault(cfg, 2, "7-8")))) << r.err;
    const bench::RgbPicture p = bench::read_png(file);
    ASSERT_EQ(p.width, 400);
    ASSERT_EQ(p.height, 300);
    const auto at = [&](int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * p.width + x) * 3;
        return (std::uint32_t{p.rgb[i]} << 16) | (std::uint32_t{p.rgb[i + 1]} << 8) | p.rgb[i + 2];
    };
    const std::uint32_t outline = bench::kPlaceholderOutline & 0xFFFFFF;
    // How many pixels of a row, from x0 for n pixels, are the outline's colour.
    const auto outlined = [&](int x0, int y, int n) {
        int count = 0;
        for (int x = x0; x < x0 + n; ++x)
            count += at(x, y) == outline;
        return count;
    };
    // gauge00: 10, 20, 120 x 60, as its line gives.
    EXPECT_EQ(outlined(10, 20, 120), 120); // the top edge, whole
    EXPECT_EQ(outlined(10, 79, 120), 120); // the bottom edge
    EXPECT_EQ(at(10, 50), outline);        // the left edge
    EXPECT_EQ(at(129, 50), outline);       // the right edge
    EXPECT_EQ(at(9, 50), kPanelGrey);      // outside: the background
    EXPECT_EQ(at(130, 50), kPanelGrey);
    EXPECT_EQ(at(70, 80), kPanelGrey);
    // Inside, the background darkened (a placeholder is no part of the panel's picture).
    const std::uint32_t inside = at(14, 24);
    for (int shift : {16, 8, 0}) {
        const int was = kPanelGrey >> shift & 0xFF, now = inside >> shift & 0xFF;
        EXPECT_NEAR(now, was * 0.45, 2) << std::hex << inside;
    }
    // Its name, in light letters.
    int light = 0;
    for (int y = 22; y < 78; ++y)
        for (int x = 12; x < 128; ++x)
            light += (at(x, y) >> 8 & 0xFF) > 0xC0;
    EXPECT_GT(light, 20);
    // gauge01: no size in its line, a 64 x 64 guess at 200, 100, dashed.
    const int top = outlined(200, 100, 64);
    EXPECT_GT(top, 16);
    EXPECT_LT(top, 60);
    EXPECT_EQ(at(199, 130), kPanelGrey);
    EXPECT_EQ(at(264, 130), kPanelGrey);
    EXPECT_NE(at(230, 163), kPanelGrey); // its last row is still the box's
    EXPECT_EQ(at(230, 164), kPanelGrey);
}

// Every window of a panel whose gauges cannot be run is drawn (a window without a size takes its
// placeholders' extent), and so is the screen; the cabinet is one fault for all of its lines.
TEST(Placeholders, EveryWindowAndTheScreenDrawWithoutARunningGauge) {
    TempDir t("placeholder_windows");
    const fs::path cfg = cabinet_panel(t.path);
    const std::string gauges = " --gauges '" + std::string(DIST_DIR) + "'";
    const fs::path out = t.path / "windows";
    const testrun::Outcome all = gaugebench("render --panel '" + t.path.string() +
                                            "' --all-windows -o '" + out.string() + "'" + gauges);
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_TRUE(std::regex_match(all.err, std::regex(cabinet_fault(cfg, 3, "7-8, 10")))) << all.err;
    EXPECT_EQ(all.out,
              (out / "window00.png").string() + "\n" + (out / "window01.png").string() + "\n");
    const bench::PictureSize radios = bench::read_png_size(out / "window01.png");
    EXPECT_EQ(radios.width, 100);
    EXPECT_EQ(radios.height, 50);
    EXPECT_EQ(bench::read_png_size(out / "window00.png").width, 400);

    const fs::path screen = t.path / "screen.png";
    const testrun::Outcome s = gaugebench("render --panel '" + t.path.string() + "' --screen -o '" +
                                          screen.string() + "'" + gauges);
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(bench::read_png_size(screen).width, 400);
}

// `serve --edit` on that panel: the layout lists each window's placeholders with their lines, the
// guessed one so marked, without mouse areas; a click on one is refused; one moved and resized
// by the page's edit list is saved into its line, and the panel loaded again has it there, its
// size no longer a guess.
TEST(Placeholders, ThePageListsMovesAndSavesThem) {
    TempDir t("placeholder_serve");
    const fs::path cfg = cabinet_panel(t.path);
    bench::BenchPanelOptions options;
    options.config = cfg;
    options.gauges_dir = DIST_DIR;
    std::vector<std::string> warnings;
    bench::ServeOptions so;
    so.allow_save = true;
    bench::LiveServer server(bench::open_bench_panel(options, warnings), so);
    EXPECT_EQ(warnings.size(), 2u); // lines 7 and 8, as the panel's problems
    const Served served(server);
    const int port = served.port;
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);

    const auto layout = [&] {
        auto r = client.Get("/api/layout");
        EXPECT_TRUE(r && r->status == 200);
        return r ? nlohmann::json::parse(r->body) : nlohmann::json::object();
    };
    nlohmann::json l = layout();
    ASSERT_EQ(l["gauges"].size(), 2u) << l.dump();
    const struct {
        const char* key;
        int line;
        const char* name;
        int x, y, w, h;
        bool guessed;
    } want[] = {{"gauge00", 7, "nav", 10, 20, 120, 60, false},
                {"gauge01", 8, "com", 200, 100, 64, 64, true}};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& g = l["gauges"][i];
        const auto& w = want[i];
        SCOPED_TRACE(w.key);
        EXPECT_EQ(g["key"], w.key);
        EXPECT_EQ(g["line"], w.line);
        EXPECT_EQ(g["name"], w.name);
        EXPECT_EQ(g["module"], "Radios");
        EXPECT_EQ(g["placeholder"], true);
        EXPECT_EQ(g["guessed"], w.guessed);
        EXPECT_EQ(nlohmann::json({g["x"], g["y"], g["w"], g["h"]}),
                  nlohmann::json({w.x, w.y, w.w, w.h}));
        EXPECT_TRUE(g["areas"].empty());
        EXPECT_TRUE(g["elements"].empty());
    }
    ASSERT_EQ(l["panel_gauges"].size(), 3u);
    EXPECT_EQ(l["panel_gauges"][2]["window"], 1);
    EXPECT_EQ(l["panel_gauges"][2]["key"], "gauge00");
    EXPECT_EQ(l["panel_gauges"][2]["line"], 10);
    EXPECT_EQ(l["panel_gauges"][2]["index"], 0); // its address: window 01, index 0

    for (const std::string query :
         {"gauge=com&x=1&y=1&action=click", "gauge=0&x=1&y=1&action=click&window=01"}) {
        auto click = client.Post("/api/mouse?" + query, "", "text/plain");
        ASSERT_TRUE(click);
        EXPECT_EQ(click->status, 409) << query;
        EXPECT_NE(click->body.find("is a placeholder"), std::string::npos) << click->body;
    }

    // Saved as the page saves: on the version of the file it works on.
    auto info = client.Get("/api/panel");
    ASSERT_TRUE(info);
    const std::string base = nlohmann::json::parse(info->body).value("panel_version", "");
    ASSERT_FALSE(base.empty()) << info->body;
    auto saved =
        client.Post("/api/save?base=" + base + "&edits=" +
                        httplib::detail::encode_query_param("00:01=150,110,80,40;01:00=5,6"),
                    "", "text/plain");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;
    std::string text = kCabinetPanel;
    text.replace(text.find("200, 100"), 8, "150, 110, 80, 40");
    text.replace(text.find("0, 0, 100, 50"), 13, "5, 6, 100, 50");
    EXPECT_EQ(bench::read_bytes(cfg), text);
    l = layout();
    ASSERT_EQ(l["gauges"].size(), 2u) << l.dump();
    const auto& moved = l["gauges"][1];
    EXPECT_EQ(nlohmann::json({moved["x"], moved["y"], moved["w"], moved["h"]}),
              nlohmann::json({150, 110, 80, 40}));
    EXPECT_EQ(moved["guessed"], false);
    EXPECT_EQ(l["panel_gauges"][2]["x"], 5);
}

} // namespace
