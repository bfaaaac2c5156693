// Every window of a panel in one panel system: the screen places of windows, one load per
// module across windows, and windows that open and close while the aircraft carries on.
#include "bench/panel/gauge_address.hpp"
#include "bench/panel/panel.hpp"
#include "bench/panel/window_place.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kWindows = std::string(SOURCE_DIR) + "/tests/scenarios/windows/panel.cfg";

bench::PanelOptions real_modules() {
    bench::PanelOptions options;
    options.gauges_dir = DIST_DIR;
    return options;
}

// What a person or a script writes, turned into one address by the one resolver that the page,
// the server, the scenario runner and the panel share. Window 01 shows; "Flaps" is in window 02
// alone, "dunmere" in 01 and 03, "Gauge" twice in 02 and once in 03.
TEST(GaugeAddress, NamesAndIndexesResolveToOneAddressOrNone) {
    const std::vector<bench::WindowName> windows = {{1, "MAIN"}, {2, "Flaps_Window"}, {3, ""}};
    const std::vector<bench::GaugeName> gauges = {
        {1, "Master_Switches"}, {1, "dunmere"}, {1, "7"},       {2, "Flaps"},
        {2, "Gauge"},           {2, "Gauge"},   {3, "dunmere"}, {3, "Gauge"}};
    const bench::GaugeScope shown{1, true}, alone{1, false}, in2{2, false};
    using A = std::optional<bench::GaugeAddress>;
    const struct {
        const char* which;
        bench::GaugeScope scope;
        A want;
    } cases[] = {
        {"Master_Switches", shown, bench::GaugeAddress{1, 0}},
        {"MASTER_switches", shown, bench::GaugeAddress{1, 0}}, // any case
        {"dunmere", shown, bench::GaugeAddress{1, 1}},         // the window shown first
        {"Flaps", shown, bench::GaugeAddress{2, 0}},           // one other window has it
        {"flaps", shown, bench::GaugeAddress{2, 0}},
        {"Flaps", alone, std::nullopt}, // the window alone
        {"Gauge", shown, std::nullopt}, // two other windows: name it with its window
        {"02/Gauge", shown, bench::GaugeAddress{2, 1}}, // the first of two in one window
        {"03/gauge", shown, bench::GaugeAddress{3, 1}},
        {"3/dunmere", shown, bench::GaugeAddress{3, 0}},      // a number without its zero
        {"flaps_window/1", shown, bench::GaugeAddress{2, 1}}, // an ident, then an index
        {"main/Flaps", shown, std::nullopt},                  // not in the window named
        {"09/Flaps", shown, std::nullopt},                    // no such window
        {"/Flaps", shown, std::nullopt},
        {"0", shown, bench::GaugeAddress{1, 0}}, // an index in the window shown
        {"7", shown, bench::GaugeAddress{1, 2}}, // a name before an index
        {"3", shown, std::nullopt},              // past the window's gauges
        {"2", in2, bench::GaugeAddress{2, 2}},
        {"-1", shown, std::nullopt},
        {"1x", shown, std::nullopt},
        {"", shown, std::nullopt},
        {"Flaps ", shown, std::nullopt}, // names are exact but for case
    };
    for (const auto& c : cases)
        EXPECT_EQ(bench::resolve_gauge(gauges, windows, c.which, c.scope), c.want)
            << c.which << " in window " << c.scope.window;

    const struct {
        const char* which;
        std::optional<std::size_t> want;
    } named[] = {{"01", 0}, {"1", 0},   {" 02 ", 1}, {"main", 0}, {"FLAPS_WINDOW", 1},
                 {"3", 2},  {"04", {}}, {"", {}},    {"x1", {}},  {"-2", {}}};
    for (const auto& c : named)
        EXPECT_EQ(bench::resolve_window(windows, c.which), c.want) << c.which;
    EXPECT_EQ(bench::window_key(3), "03");
    EXPECT_EQ(bench::window_key(12), "12");
}

// The nine places of position= on the example's screen (1180 x 885: the widest window and 3/4 of
// it), for a small and a large window.
TEST(WindowPlace, PositionsPlaceSmallAndLargeWindowsRowByRow) {
    EXPECT_EQ((bench::screen_size({{1180, 660}, {200, 100}})), (std::array<int, 2>{1180, 885}));
    const struct {
        int position;
        bench::Box small, large; // 200 x 100 and 1000 x 700
    } cases[] = {
        {0, {0, 0, 200, 100}, {0, 0, 1000, 700}},
        {1, {490, 0, 200, 100}, {90, 0, 1000, 700}},
        {2, {980, 0, 200, 100}, {180, 0, 1000, 700}},
        {3, {0, 392, 200, 100}, {0, 92, 1000, 700}},
        {4, {490, 392, 200, 100}, {90, 92, 1000, 700}},
        {5, {980, 392, 200, 100}, {180, 92, 1000, 700}},
        {6, {0, 785, 200, 100}, {0, 185, 1000, 700}},
        {7, {490, 785, 200, 100}, {90, 185, 1000, 700}},
        {8, {980, 785, 200, 100}, {180, 185, 1000, 700}},
    };
    for (const auto& c : cases) {
        bench::WindowPlacement p;
        p.position = c.position;
        const bench::Box s = bench::place_window(p, 200, 100, 1180, 885);
        const bench::Box l = bench::place_window(p, 1000, 700, 1180, 885);
        EXPECT_EQ((std::array{s.x, s.y, s.w, s.h}),
                  (std::array{c.small.x, c.small.y, c.small.w, c.small.h}))
            << "position " << c.position;
        EXPECT_EQ((std::array{l.x, l.y, l.w, l.h}),
                  (std::array{c.large.x, c.large.y, c.large.w, c.large.h}))
            << "position " << c.position;
    }
    // A window taller than the screen keeps its top on it, wherever it is placed.
    bench::WindowPlacement low;
    low.position = 8;
    EXPECT_EQ(bench::place_window(low, 100, 1000, 1180, 885).y, 0);
    // window_pos and window_size, fractions of the screen, win over position=.
    low.pos = {0.5, 0.25};
    low.size = {0.25, 0.5};
    const bench::Box b = bench::place_window(low, 200, 100, 1180, 885);
    EXPECT_EQ((std::array{b.x, b.y, b.w, b.h}), (std::array{590, 221, 295, 443}));
}

TEST(WindowPlace, PanelCfgKeysAndTheirFaults) {
    const struct {
        const char* key;
        const char* value;
        bool placement; // a key that places the window
        const char* fault;
    } cases[] = {
        {"position", "4", true, ""},
        {"position", "9", true, "position must be a place from 0 to 8, found '9'"},
        {"window_pos", "0.1, 0.2", true, ""},
        {"window_pos", "0.1", true,
         "window_pos needs two fractions of the screen from 0 to 1, X,Y, found '0.1'"},
        {"window_size", "0,0.5", true, "window_size must be larger than 0 each way, found '0,0.5'"},
        {"window_size", "1.5,0.5", true,
         "window_size needs two fractions of the screen from 0 to 1, X,Y (W,H), found '1.5,0.5'"},
        {"zorder", "x", true, "zorder needs a whole number, found 'x'"},
        {"zorder", "-2", true, ""},
        {"background_color", "1,2,3", false, ""},
    };
    for (const auto& c : cases) {
        bench::WindowPlacement p;
        std::string fault;
        EXPECT_EQ(bench::read_placement_key(p, c.key, c.value, fault), c.placement) << c.key;
        EXPECT_EQ(fault, c.fault) << c.key << "=" << c.value;
    }
    const auto cfg = bench::parse_panel_config("[Window00]\nposition=12\nwindow_pos=0.5,0.5\n"
                                               "window_size=0.25,0.25\nzorder=3\n",
                                               "p.cfg");
    ASSERT_EQ(cfg.errors.size(), 1u);
    EXPECT_EQ(cfg.errors[0].text(), "p.cfg:2: position must be a place from 0 to 8, found '12'");
    ASSERT_EQ(cfg.windows.size(), 1u);
    EXPECT_FALSE(cfg.windows[0].place.position);
    EXPECT_EQ(cfg.windows[0].place.zorder, 3);
    ASSERT_TRUE(cfg.windows[0].place.size);
    EXPECT_EQ((*cfg.windows[0].place.size)[0], 0.25);
}

// Two windows' gauges of one module are served by the one loaded image: one Module, attached
// once, every gauge header inside it; the panel's three windows are all loaded, hidden ones too.
TEST(PanelWindows, OneLoadPerModuleForEveryWindow) {
    auto panel = bench::Panel::open(kWindows, real_modules());
    const auto& windows = panel->windows();
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_TRUE(windows[0]->open);
    EXPECT_TRUE(windows[1]->open);
    EXPECT_FALSE(windows[2]->open);
    const bench::PlacedGauge& master = windows[0]->gauges.at(0);
    const bench::PlacedGauge& flaps = windows[1]->gauges.at(0);
    const bench::PlacedGauge& cht_main = windows[0]->gauges.at(1);
    const bench::PlacedGauge& cht_engine = windows[2]->gauges.at(1);
    EXPECT_EQ(master.name, "Master_Switches");
    EXPECT_EQ(flaps.name, "Flaps");
    EXPECT_EQ(&master.gauge->module(), &flaps.gauge->module());
    EXPECT_EQ(&cht_main.gauge->module(), &cht_engine.gauge->module());
    const host::Module& calvet = master.gauge->module();
    EXPECT_TRUE(calvet.contains(flaps.gauge->header(), sizeof(panel::GaugeHeader)));
    EXPECT_EQ(
        calvet.import_table()->entry.table,
        reinterpret_cast<void**>(const_cast<std::uint32_t*>(panel->system().service_table())));
    std::set<const host::Module*> modules;
    for (const auto& g : panel->system().gauges())
        modules.insert(&g->module());
    EXPECT_EQ(modules.size(), 3u); // Calvet, Dunmere, Pellow
    EXPECT_EQ(panel->system().gauges().size(), 5u);
    // Named with its window where the window shown has the same name.
    EXPECT_EQ(panel->find("dunmere"), &cht_main);
    EXPECT_EQ(panel->find("02/dunmere"), &cht_engine);
    EXPECT_EQ(panel->find("engine/Dunmere"), &cht_engine);
    EXPECT_EQ(panel->find("Flaps"), &flaps);
    EXPECT_EQ(panel->find("09/Flaps"), nullptr);
    EXPECT_EQ(panel->name_of(cht_engine), "02/dunmere");
    EXPECT_EQ(panel->name_of(flaps), "Flaps");
}

// The gauges of a closed window are not updated; one that opens is updated at once, and its
// picture takes its place on the screen.
TEST(PanelWindows, ClosedWindowsRestAndOpenWithTheStateOfNow) {
    auto panel = bench::Panel::open(kWindows, real_modules());
    const bench::PlacedGauge& tach = panel->windows()[2]->gauges.at(0);
    panel->pin(136, 5000);
    for (int i = 0; i < 5; ++i)
        panel->tick();
    EXPECT_EQ(tach.gauge->updates(), 0);
    EXPECT_EQ(panel->screen_layout().size(), 2u);
    panel->set_open(2, true);
    EXPECT_EQ(tach.gauge->updates(), 1);
    EXPECT_EQ(tach.gauge->elements().at(1).shown, 3500);
    panel->tick();
    EXPECT_EQ(tach.gauge->updates(), 2);
    // Screen 400 x 300: window 00 lower left, 01 upper right, 02 in the centre.
    const auto layout = panel->screen_layout();
    ASSERT_EQ(layout.size(), 3u);
    EXPECT_EQ((std::array{layout[0].box.x, layout[0].box.y}), (std::array{0, 100}));
    EXPECT_EQ((std::array{layout[1].box.x, layout[1].box.y}), (std::array{260, 0}));
    EXPECT_EQ((std::array{layout[2].box.x, layout[2].box.y}), (std::array{100, 50}));
    const bench::Image screen = panel->render_screen();
    ASSERT_EQ(screen.width(), 400);
    ASSERT_EQ(screen.height(), 300);
    // Window 02 lies over window 00 (panel order): its pixel, not 00's, at the overlap.
    const bench::Image& engine = panel->render_window(2);
    EXPECT_EQ(screen.pixel(150, 150), engine.pixel(50, 100));
    panel->set_open(2, false);
    panel->tick();
    EXPECT_EQ(tach.gauge->updates(), 2);
}

// Opening and closing windows, the main one included, keeps the engine running and the switches
// where they were: nothing is loaded again.
TEST(PanelWindows, OpeningAndClosingKeepsTheEngineAndTheSwitches) {
    auto panel = bench::Panel::open({}, real_modules()); // the example aircraft
    auto click = [&](const char* gauge, int x, int y) {
        bench::PlacedGauge* g = panel->find(gauge);
        ASSERT_NE(g, nullptr) << gauge;
        ASSERT_TRUE(panel->click(*g, x, y).has_value()) << gauge;
    };
    click("Master_Switches", 30, 50); // battery on
    panel->tick();
    click("Fuel_Switch", 20, 75); // left tank
    click("Quadrant", 95, 10);    // mixture rich
    panel->tick();
    panel->tick();
    for (int i = 0; i < 4; ++i)
        click("Magneto_Switch", 80, 40); // through both to start
    for (int i = 0; i < 200; ++i)
        panel->tick();
    const double rpm = panel->system().get(136);
    ASSERT_GT(rpm, 600);
    const bench::PlacedGauge& master = *panel->find("Master_Switches");
    const double battery = master.gauge->elements().at(1).shown;
    const auto engines = panel->window_index("ENGINE_GAUGES");
    ASSERT_TRUE(engines);
    const int ticks = panel->ticks();
    panel->set_open(*engines, true);
    panel->set_open(0, false);
    for (int i = 0; i < 18; ++i)
        panel->tick();
    panel->set_open(0, true);
    panel->set_open(*engines, false);
    panel->select(*engines);
    panel->select(0);
    panel->tick();
    EXPECT_EQ(panel->ticks(), ticks + 19);
    EXPECT_NEAR(panel->system().get(136), rpm, 100);
    EXPECT_EQ(master.gauge->elements().at(1).shown, battery);
    EXPECT_EQ(panel->find("Master_Switches"), &master);
}

} // namespace

namespace {

// A panel.cfg of `count` small windows; the first has a gauge, so that it is the one shown.
std::string many_windows(int count) {
    std::string text;
    for (int n = 0; n < count; ++n) {
        text +=
            "[Window" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "]\nsize_mm=20,10\n";
        if (n == 0) text += "gauge00=Calvet!Flaps, 0, 0\n";
    }
    return text;
}

} // namespace

// A panel loads as many windows as the limit, and not one more: the first window past it is a
// fault of its line, and neither it nor those after it are loaded or can be shown.
TEST(PanelWindows, LoadsAtMostTheLimitOfWindows) {
    for (const int count : {bench::kMaxPanelWindows, bench::kMaxPanelWindows + 1, 3000}) {
        SCOPED_TRACE(count);
        auto panel = bench::Panel::from_config(
            bench::parse_panel_config(many_windows(count), "p.cfg"), DIST_DIR, real_modules());
        ASSERT_EQ(panel->windows().size(), static_cast<std::size_t>(bench::kMaxPanelWindows));
        EXPECT_EQ(panel->windows().back()->config.number, bench::kMaxPanelWindows - 1);
        EXPECT_FALSE(panel->window_index(std::to_string(bench::kMaxPanelWindows)));
        const std::string fault = "p.cfg:" + std::to_string(2 + 2 * bench::kMaxPanelWindows) +
                                  ": the panel has " + std::to_string(count) +
                                  " windows, more than the 256 the bench loads; window 256 and "
                                  "those after it are not loaded";
        const auto& problems = panel->problems();
        EXPECT_EQ(std::count(problems.begin(), problems.end(), fault),
                  count > bench::kMaxPanelWindows ? 1 : 0)
            << testing::PrintToString(problems);
    }
}
