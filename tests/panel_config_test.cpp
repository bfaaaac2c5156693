#include "bench/panel/panel_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

// Every quirk real panel.cfg files have, in one file.
constexpr const char* kQuirks = "// panel for testing\r\n"
                                "[fltsim]\n"
                                "gauge00=Not!Ours, 1, 2\n"
                                "[WINDOW TITLES]\n"
                                "window00 = Main Panel ; trailing comment\n"
                                "WINDOW01\t=\tRadio Stack\n"
                                "\n"
                                "[Window00]\n"
                                "FILE=Panel.bmp\n"
                                "Size_MM = 1024 ,  768\n"
                                "visible=1\n"
                                "ident=MAIN_PANEL\n"
                                "position=7\n"
                                "gauge01= Calvet.Flaps , -12 ,\t40 // old separator\n"
                                "Gauge00=Calvet!Master_Switches,0,0,164,116\n"
                                "gauge02=Calvet.gau!Fuel_Switch, 10, 20, 200\n"
                                "gauge03 =My Module!Gauge With Spaces,\t5,\t6\n"
                                "; gauge04=Commented!Out, 0, 0\n"
                                "[Window01]\n"
                                "size_mm=200,100\n"
                                "visible=0\n"
                                "gauge00=Pellow!pellow, 0, 0, 100, 100\n";

TEST(PanelConfig, ReadsEveryQuirkOfRealFiles) {
    const auto cfg = bench::parse_panel_config(kQuirks, "quirks.cfg");
    for (const auto& e : cfg.errors)
        ADD_FAILURE() << e.text();
    ASSERT_EQ(cfg.windows.size(), 2u);
    const auto& w = cfg.windows[0];
    EXPECT_EQ(w.number, 0);
    EXPECT_EQ(w.title, "Main Panel");
    EXPECT_EQ(w.background, "Panel.bmp");
    EXPECT_EQ(w.design_width, 1024);
    EXPECT_EQ(w.design_height, 768);
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(w.ident, "MAIN_PANEL");
    ASSERT_EQ(w.gauges.size(), 4u);

    struct Expected {
        int index;
        const char* module;
        const char* gauge;
        int x, y;
        std::optional<int> width, height;
    };
    const Expected expected[] = {
        {0, "Calvet", "Master_Switches", 0, 0, 164, 116},
        {1, "Calvet", "Flaps", -12, 40, std::nullopt, std::nullopt},
        {2, "Calvet", "Fuel_Switch", 10, 20, 200, std::nullopt},
        {3, "My Module", "Gauge With Spaces", 5, 6, std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& g = w.gauges[i];
        const auto& e = expected[i];
        EXPECT_EQ(g.index, e.index) << i;
        EXPECT_EQ(g.module, e.module) << i;
        EXPECT_EQ(g.gauge, e.gauge) << i;
        EXPECT_EQ(g.x, e.x) << i;
        EXPECT_EQ(g.y, e.y) << i;
        EXPECT_EQ(g.width, e.width) << i;
        EXPECT_EQ(g.height, e.height) << i;
    }
    EXPECT_EQ(w.gauges[1].line, 14);

    const auto& radio = cfg.windows[1];
    EXPECT_EQ(radio.title, "Radio Stack");
    EXPECT_FALSE(radio.visible);
    ASSERT_EQ(radio.gauges.size(), 1u);
    EXPECT_EQ(radio.gauges[0].gauge, "pellow");
}

TEST(PanelConfig, BadLinesAreReportedWithFileAndLineAndTheRestLoads) {
    const char* text = "[Window00]\n"                          // 1
                       "size_mm=640\n"                         // 2
                       "gauge00=Calvet!Flaps, 1, 2\n"          // 3
                       "gauge01=NoSeparator, 1, 2\n"           // 4
                       "gauge02=Calvet!Flaps, one, 2\n"        // 5
                       "gauge03=Calvet!Flaps, 1\n"             // 6
                       "gauge04=Calvet!Flaps, 1, 2, 0\n"       // 7
                       "this line has no equals sign\n"        // 8
                       "gauge05=Calvet!Flaps, 1, 2, 3, 4, 5\n" // 9
                       "visible=yes\n"                         // 10
                       "[Window01\n"                           // 11
                       "gauge00=Calvet!Quadrant, 3, 4\n";      // 12
    const auto cfg = bench::parse_panel_config(text, "bad.cfg");
    struct Expected {
        int line;
        const char* fragment;
    };
    const Expected expected[] = {
        {2, "size_mm"},
        {4, "Module!Gauge"},
        {5, "x is not a whole number: 'one'"},
        {6, "found 2 fields"},
        {7, "width must be positive"},
        {8, "expected key=value"},
        {9, "found 6 fields"},
        {10, "visible"},
        {11, "without ']'"},
    };
    ASSERT_EQ(cfg.errors.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(cfg.errors[i].file, "bad.cfg");
        EXPECT_EQ(cfg.errors[i].line, expected[i].line) << cfg.errors[i].text();
        EXPECT_NE(cfg.errors[i].message.find(expected[i].fragment), std::string::npos)
            << cfg.errors[i].text();
    }
    EXPECT_EQ(cfg.errors[2].text().rfind("bad.cfg:5: gauge02: ", 0), 0u);
    // The good gauge still loads; the keys under the broken section header go nowhere.
    ASSERT_EQ(cfg.windows.size(), 1u);
    ASSERT_EQ(cfg.windows[0].gauges.size(), 1u);
    EXPECT_EQ(cfg.windows[0].gauges[0].gauge, "Flaps");
}

TEST(PanelConfig, DuplicateGaugeNumberIsAnErrorNamingTheFirst) {
    const auto cfg =
        bench::parse_panel_config("[Window00]\ngauge00=A!B, 1, 2\ngauge00=A!C, 1, 2\n", "dup.cfg");
    ASSERT_EQ(cfg.errors.size(), 1u);
    EXPECT_EQ(cfg.errors[0].line, 3);
    EXPECT_NE(cfg.errors[0].message.find("first on line 2"), std::string::npos);
    ASSERT_EQ(cfg.windows[0].gauges.size(), 1u);
    EXPECT_EQ(cfg.windows[0].gauges[0].gauge, "B");
}

TEST(PanelConfig, DefaultPanelPlacesAllElevenGaugesWithoutErrors) {
    const auto cfg = bench::parse_panel_config(bench::default_panel_cfg(), "default");
    for (const auto& e : cfg.errors)
        ADD_FAILURE() << e.text();
    ASSERT_EQ(cfg.windows.size(), 1u);
    const auto& w = cfg.windows[0];
    EXPECT_GT(w.design_width, 0);
    std::set<std::string> names;
    for (const auto& g : w.gauges) {
        names.insert(g.module + "!" + g.gauge);
        EXPECT_GE(g.x, 0);
        EXPECT_GE(g.y, 0);
        if (g.width) {
            EXPECT_LE(g.x + *g.width, w.design_width) << g.gauge;
        }
        if (g.height) {
            EXPECT_LE(g.y + *g.height, w.design_height) << g.gauge;
        }
    }
    const std::set<std::string> all = {"Calvet!Master_Switches", "Calvet!PanelLight_Switch",
                                       "Calvet!Misc_Switches",   "Calvet!Misc_Gauges",
                                       "Calvet!Flaps",           "Calvet!Fuel_Switch",
                                       "Calvet!Magneto_Switch",  "Calvet!Quadrant",
                                       "Dunmere!dunmere",        "Pellow!pellow",
                                       "Wrenfield!Wrenfield"};
    EXPECT_EQ(names, all);
}

TEST(PanelConfig, ModulesAreFoundIgnoringCaseAndMissingFilesReported) {
    const auto dir = std::filesystem::temp_directory_path() / "panel_config_test_gauges";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "CALVET.GAU") << "x";
    const auto found = bench::find_module_file(dir, "Calvet");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->filename(), "CALVET.GAU");
    EXPECT_FALSE(bench::find_module_file(dir, "Pellow"));
    const auto cfg = bench::load_panel_config(dir / "missing.cfg");
    ASSERT_EQ(cfg.errors.size(), 1u);
    EXPECT_NE(cfg.errors[0].text().find("missing.cfg"), std::string::npos);
    std::filesystem::remove_all(dir);
}

} // namespace
