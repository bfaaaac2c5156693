/*
 * Checks the bench's panel.cfg reader, which turns text and a file name into numbered windows
 * (title, size in millimetres, background, ident, visibility, gauges) plus a list of errors, each
 * carrying file, line and message. Parsing goes on past a bad line, so tests check both what loads
 * and which errors come back, in line order. A table of snippets is compared through summary(),
 * which flattens a parsed config to one string per window and per gauge. The last tests go through
 * the file side (load_panel_config, read_bytes, find_module_file, default_panel_path) against real
 * files in a temporary folder.
 */
#include "bench/panel/panel_config.hpp"
#include "bench/panel/panel_edit.hpp"
#include "bench/panel/panel_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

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

// kQuirks mixes both comment kinds, a CRLF line, keys and sections in any case, tabs and spaces
// around '=' and commas, the old '.' separator and a module written with its .gau suffix.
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
    // Four, not six: the gauge under [fltsim] is not a window's and gauge04 is commented out with
    // ';'.
    ASSERT_EQ(w.gauges.size(), 4u);

    struct Expected {
        int index;
        const char* module;
        const char* gauge;
        int x, y;
        std::optional<int> width, height;
    };
    // Listed by gauge number, though gauge01 comes before Gauge00 in the text, so the gauges are
    // held in number order. "Calvet.gau!Fuel_Switch" gives module "Calvet", with the suffix
    // dropped.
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
    // Lines count from 1, and the CRLF line counts as one: gauge01 is the fourteenth line of
    // kQuirks.
    EXPECT_EQ(w.gauges[1].line, 14);

    const auto& radio = cfg.windows[1];
    EXPECT_EQ(radio.title, "Radio Stack");
    EXPECT_FALSE(radio.visible);
    ASSERT_EQ(radio.gauges.size(), 1u);
    EXPECT_EQ(radio.gauges[0].gauge, "pellow");
}

// Each bad line yields one error and the lines around it still load; the trailing numbers are the
// line numbers the errors must carry.
TEST(PanelConfig, BadLinesAreReportedWithFileAndLineAndTheRestLoads) {
    const char* text = "[Window00]\n"                          // 1
                       "size_mm=640,0\n"                       // 2
                       "gauge00=Calvet!Flaps, 1, 2\n"          // 3
                       "gauge01=Calvet!, 1, 2\n"               // 4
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
        {2, "size_mm height must be from 1 to 16384, found 0"},
        {4, "gauge name missing"},
        {5, "x is not a whole number: 'one'"},
        {6, "found 2 fields"},
        {7, "width must be from 1 to 16384, found 0"},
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

// What a parsed panel.cfg holds, one line per window and per gauge, so that a table of snippets
// can say exactly what each must give.
std::vector<std::string> summary(const bench::PanelConfig& cfg) {
    // Example: a window 1 titled "GPS" with no size and visible=0 becomes "window 1 \"GPS\" 0x0
    // hidden". A gauge with width 30 and no height becomes "  gauge 5 My Module!Gauge With Spaces
    // 11,12 30".
    std::vector<std::string> out;
    for (const auto& w : cfg.windows) {
        std::string line = "window " + std::to_string(w.number);
        if (!w.title.empty()) line += " \"" + w.title + "\"";
        line += " " + std::to_string(w.design_width) + "x" + std::to_string(w.design_height);
        if (!w.background.empty()) line += " file=" + w.background;
        if (!w.ident.empty()) line += " ident=" + w.ident;
        if (!w.visible) line += " hidden";
        out.push_back(line);
        for (const auto& g : w.gauges) {
            std::string gl = "  gauge " + std::to_string(g.index) + " " + g.module;
            // A gauge line naming only a module, such as "Minicontrols", leaves the gauge name
            // empty, so no '!' is written.
            if (!g.gauge.empty()) gl += "!" + g.gauge;
            gl += " " + std::to_string(g.x) + "," + std::to_string(g.y);
            if (g.width) gl += " " + std::to_string(*g.width);
            // The height is appended only after the width, as "x<height>", so a given width and
            // height read "16384x16384".
            if (g.height) gl += "x" + std::to_string(*g.height);
            out.push_back(gl);
        }
    }
    return out;
}

// One parse case: its text, the summary() it must give and the errors it must give, in the same
// order as cfg.errors.
struct Snippet {
    const char* name;
    std::string text;
    std::vector<std::string> layout;                 // summary() of what loads
    std::vector<std::pair<int, const char*>> errors; // line and a fragment of its message
};

// Each snippet is parsed as "s.cfg". Windows whose size_mm is refused or absent keep 0x0 rather
// than being dropped.
const Snippet kSnippets[] = {
    {"AsTheEraWritesThem",
     // A byte order mark, CRLF, upper-case keys, tabs, trailing spaces, both comment kinds, a
     // Latin-1 title, a numeric ident, keys and sections of no concern to the bench, and a last
     // line without a newline.
     "\xEF\xBB\xBF// a light aeroplane's panel\r\n"
     "[Window Titles]\r\n"
     "WINDOW00=Tableau de bord \xE9t\xE9\t \r\n"
     "Window01=GPS ; comment\r\n"
     "\r\n"
     "[VIEWS]\r\n"
     "VIEWS_FORWARD_WINDOWS=0,1\r\n"
     "[Default View]\r\n"
     "X=0\r\n"
     "[Color]\r\n"
     "Day=255,255,255\r\n"
     "[8 Bit Colors]\r\n"
     "Index=1\r\n"
     "[WINDOW00]\r\n"
     "FILE=Panel_BG.bmp   \r\n"
     "SIZE_MM=800\r\n"
     "POSITION=7\r\n"
     "WINDOW_SIZE=1.0,0.5\r\n"
     "WINDOW_SIZE_RATIO=1.0\r\n"
     "IDENT=MAIN_PANEL\r\n"
     "GAUGE00=Calvet!Flaps,\t10,\t20\t// flaps\r\n"
     "[Window01]\r\n"
     "ident=10050\r\n"
     "visible=0\r\n"
     "gauge00=Minicontrols, 0, 0",
     {"window 0 \"Tableau de bord \xC3\xA9t\xC3\xA9\" 800x0 file=Panel_BG.bmp ident=MAIN_PANEL",
      "  gauge 0 Calvet!Flaps 10,20", "window 1 \"GPS\" 0x0 ident=10050 hidden",
      "  gauge 0 Minicontrols 0,0"},
     {}},
    {"SizeMmForms",
     "[Window00]\nsize_mm=800\n[Window01]\nsize_mm = 640 , 480\n[Window02]\nsize_mm=16384,1\n"
     "[Window03]\nsize_mm=65536,65537\n[Window04]\nsize_mm=2147483647,2147483647\n"
     "[Window05]\nsize_mm=0\n[Window06]\nsize_mm=800,600,2\n[Window07]\nsize_mm=wide\n",
     {"window 0 800x0", "window 1 640x480", "window 2 16384x1", "window 3 0x0", "window 4 0x0",
      "window 5 0x0", "window 6 0x0", "window 7 0x0"},
     {{8, "size_mm width must be from 1 to 16384, found 65536"},
      {10, "size_mm width must be from 1 to 16384, found 2147483647"},
      {12, "size_mm width must be from 1 to 16384, found 0"},
      {14, "size_mm needs a width, or a width and a height, found '800,600,2'"},
      {16, "size_mm width is not a whole number: 'wide'"}}},
    {"GaugeNamesInEveryForm",
     "[Window00]\n"
     "gauge00=Calvet!Flaps, 1, 2\n"
     "gauge01=Calvet.Quadrant, 3, 4\n"
     "gauge02=Calvet.gau!Fuel_Switch, 5, 6\n"
     "gauge03=Minicontrols, 7, 8\n"
     "gauge04=Minicontrols.GAU, 9, 10\n"
     "gauge05=My Module!Gauge With Spaces, 11, 12, 30\n"
     "gauge06=!Flaps, 0, 0\n"
     "gauge07=, 0, 0\n"
     "gauge08=\n",
     {"window 0 0x0", "  gauge 0 Calvet!Flaps 1,2", "  gauge 1 Calvet!Quadrant 3,4",
      "  gauge 2 Calvet!Fuel_Switch 5,6", "  gauge 3 Minicontrols 7,8",
      "  gauge 4 Minicontrols 9,10", "  gauge 5 My Module!Gauge With Spaces 11,12 30"},
     {{8, "gauge06: module name missing in '!Flaps'"},
      {9, "gauge07: module name missing"},
      {10, "gauge08: module name missing"}}},
    {"GaugeKeysThatAreNotGaugeNN",
     "[Window00]\n"
     "gauge99999999999=Calvet!Flaps, 0, 0\n"
     "gauge-1=Calvet!Flaps, 0, 0\n"
     "gaugeAB=Calvet!Flaps, 0, 0\n"
     "gauge=Calvet!Flaps, 0, 0\n"
     "gauge01=Calvet!Flaps, 0, 0\n",
     {"window 0 0x0", "  gauge 1 Calvet!Flaps 0,0"},
     {{2, "'gauge99999999999' is not gaugeNN"},
      {3, "'gauge-1' is not gaugeNN"},
      {4, "'gaugeab' is not gaugeNN"},
      {5, "'gauge' is not gaugeNN"}}},
    // gaugeNN has two digits: gauge1 is not read as gauge01 (which then loads, not "defined
    // twice"), and gauge5 is not accepted silently.
    {"GaugeKeysWithOneDigit",
     "[Window00]\n"
     "gauge1=Calvet!Flaps, 0, 0\n"
     "gauge01=Calvet!Quadrant, 0, 0\n"
     "gauge5=Calvet!Flaps, 0, 0\n"
     "gauge100=Calvet!Flaps, 5, 5\n",
     {"window 0 0x0", "  gauge 1 Calvet!Quadrant 0,0", "  gauge 100 Calvet!Flaps 5,5"},
     {{2, "'gauge1' is not gaugeNN (two digits: gauge01): the line is not read"},
      {4, "'gauge5' is not gaugeNN (two digits: gauge05): the line is not read"}}},
    {"GaugePlacesWithinBounds",
     "[Window00]\n"
     "gauge00=Dunmere!dunmere, 0, 0, 20000000\n"
     "gauge01=Dunmere!dunmere, 2147483647, 0\n"
     "gauge02=Dunmere!dunmere, 0, -2147483648\n"
     "gauge03=Dunmere!dunmere, 0, 0, 100, 99999\n"
     "gauge04=Dunmere!dunmere, -16384, 16384, 16384, 16384\n",
     {"window 0 0x0", "  gauge 4 Dunmere!dunmere -16384,16384 16384x16384"},
     {{2, "gauge00: width must be from 1 to 16384, found 20000000"},
      {3, "gauge01: x must be from -16384 to 16384, found 2147483647"},
      {4, "gauge02: y must be from -16384 to 16384, found -2147483648"},
      {5, "gauge03: height must be from 1 to 16384, found 99999"}}},
    {"WindowTitlesListTheWindowsUpToTheFirstGap",
     "[Window Titles]\n"
     "window00=Main\n"
     "window01=Radio\n"
     "window03=Overhead\n"
     "window02=Throttle\n"
     "window02=Again\n"
     "window05=After the gap\n"
     "[Window00]\n"
     "[Window01]\n"
     "[Window04]\n"
     "[Window05]\n",
     {"window 0 \"Main\" 0x0", "window 1 \"Radio\" 0x0"},
     {{4, "window03 has no [Window03] section"},
      {5, "window02 has no [Window02] section"},
      {6, "window02 titled twice (first on line 5)"},
      {7, "window05 comes after a gap in [Window Titles] (no window04): not read"},
      {10, "[Window04] has no title in [Window Titles]: ignored"},
      {11, "[Window05] has no title in [Window Titles]: ignored"}}},
    {"WithoutTitlesEveryWindowSectionIsAWindow",
     "[Window02]\nvisible=0\n[Window00]\n[WindowAB]\nfile=x.bmp\n[Window00]\n",
     {"window 0 0x0", "window 2 0x0 hidden"},
     {{4, "section [WindowAB] is not [WindowNN]: ignored"},
      {6, "window 0 defined twice (first on line 3)"}}},
};

class PanelConfigSnippet : public testing::TestWithParam<Snippet> {};

// Collects all error texts first so any failed check prints every error the parser gave.
TEST_P(PanelConfigSnippet, GivesItsPlacementsAndErrors) {
    const Snippet& c = GetParam();
    const auto cfg = bench::parse_panel_config(c.text, "s.cfg");
    EXPECT_EQ(summary(cfg), c.layout);
    std::string all;
    for (const auto& e : cfg.errors)
        all += e.text() + "\n";
    ASSERT_EQ(cfg.errors.size(), c.errors.size()) << all;
    for (std::size_t i = 0; i < c.errors.size(); ++i) {
        EXPECT_EQ(cfg.errors[i].line, c.errors[i].first) << all;
        EXPECT_NE(cfg.errors[i].message.find(c.errors[i].second), std::string::npos) << all;
        // Each error's text must begin "s.cfg:<line>: ", with the same line number the error
        // records.
        EXPECT_EQ(
            cfg.errors[i].text().rfind("s.cfg:" + std::to_string(c.errors[i].first) + ": ", 0), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Quirks, PanelConfigSnippet, testing::ValuesIn(kSnippets),
                         [](const auto& info) { return std::string(info.param.name); });

// The second gauge00 is refused and the first kept, so gauge "B" loads and "C" does not.
TEST(PanelConfig, DuplicateGaugeNumberIsAnErrorNamingTheFirst) {
    const auto cfg =
        bench::parse_panel_config("[Window00]\ngauge00=A!B, 1, 2\ngauge00=A!C, 1, 2\n", "dup.cfg");
    ASSERT_EQ(cfg.errors.size(), 1u);
    EXPECT_EQ(cfg.errors[0].line, 3);
    EXPECT_NE(cfg.errors[0].message.find("first on line 2"), std::string::npos);
    ASSERT_EQ(cfg.windows[0].gauges.size(), 1u);
    EXPECT_EQ(cfg.windows[0].gauges[0].gauge, "B");
}

// Runs the shipped example aircraft's panel through the real loader: any error fails the test, and
// all eleven module!gauge pairs must appear, with none extra.
TEST(PanelConfig, ExampleAircraftPlacesAllElevenGaugesWithoutErrors) {
    const auto path = bench::default_panel_path();
    EXPECT_EQ(path, std::filesystem::path(SOURCE_DIR) / "examples/Trainer/panel/panel.cfg");
    const auto cfg = bench::load_panel_config(path);
    for (const auto& e : cfg.errors)
        ADD_FAILURE() << e.text();
    ASSERT_GE(cfg.windows.size(), 1u);
    const auto& w = cfg.windows[0];
    EXPECT_GT(w.design_width, 0);
    // The background is looked up ignoring case, as panel.cfg files may name it in a different
    // case from the file on disk.
    EXPECT_TRUE(bench::find_ignoring_case(path.parent_path(), w.background)) << w.background;
    std::set<std::string> names;
    for (const auto& g : w.gauges) {
        names.insert(g.module + "!" + g.gauge);
        EXPECT_GE(g.x, 0);
        EXPECT_GE(g.y, 0);
        // Only gauges given a width can be checked against the window's design width; a gauge
        // without one has no right edge here.
        if (g.width) {
            EXPECT_LE(g.x + *g.width, w.design_width) << g.gauge;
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

// The file is created as CALVET.GAU while the lookup asks for "Calvet", so the match ignores case
// and supplies the .gau suffix.
TEST(PanelConfig, ModulesAreFoundIgnoringCaseAndMissingFilesReported) {
    const auto dir = std::filesystem::temp_directory_path() / "panel_config_test_gauges";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "CALVET.GAU") << "x";
    const auto found = bench::find_module_file(dir, "Calvet");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->filename(), "CALVET.GAU");
    EXPECT_FALSE(bench::find_module_file(dir, "Pellow"));
    // A name from a panel.cfg stays inside the folder searched.
    std::filesystem::create_directories(dir / "sub");
    // CALVET.GAU exists one level up, so these return nothing only because a name climbing out
    // with "../" or "..\\" is refused.
    EXPECT_FALSE(bench::find_module_file(dir / "sub", "../CALVET"));
    EXPECT_FALSE(bench::find_module_file(dir / "sub", "..\\CALVET"));
    // A config file that cannot be found yields one error whose text names that file, not an
    // exception.
    const auto cfg = bench::load_panel_config(dir / "missing.cfg");
    ASSERT_EQ(cfg.errors.size(), 1u);
    EXPECT_NE(cfg.errors[0].text().find("missing.cfg"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// A panel.cfg that is no file to read is refused at once, saying what it is, by the reader of a
// load and by the one of a reload (read_bytes): a FIFO without a writer does not block the open,
// a link to a device is not read for ever, an oversized file is not read at all.
TEST(PanelConfig, AFileThatIsNoPanelCfgIsRefusedAtOnceSayingWhy) {
    namespace fs = std::filesystem;
    // The folder is cleared first, so leftovers from an earlier run do not make mkfifo or
    // create_symlink fail.
    const fs::path dir = fs::path(testing::TempDir()) / "panel_config_hostile";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Each case makes something at panel.cfg that is not a readable config of allowed size, and
    // names the reason both readers must give after "path: ".
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string why;
    } cases[] = {
        {"fifo", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); },
         "not a regular file (a FIFO)"},
        {"zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         "not a regular file (a device)"},
        {"folder", [](const fs::path& f) { fs::create_directories(f); },
         "not a regular file (a folder)"},
        {"dangling", [&](const fs::path& f) { fs::create_symlink(dir / "nothing", f); },
         "no such file"},
        {"missing", [](const fs::path&) {}, "no such file"},
        {"huge",
         [](const fs::path& f) {
             // resize_file pads the short text to one byte over the limit, so only the size can be
             // the reason for refusal.
             std::ofstream(f) << "[Window00]\n";
             fs::resize_file(f, bench::kLargestPanelConfig + 1);
         },
         std::to_string(bench::kLargestPanelConfig + 1) + " bytes, more than the " +
             std::to_string(bench::kLargestPanelConfig) + " it may have"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name / "panel.cfg";
        fs::create_directories(file.parent_path());
        c.make(file);
        const bench::PanelConfig cfg = bench::load_panel_config(file);
        EXPECT_TRUE(cfg.windows.empty());
        ASSERT_EQ(cfg.errors.size(), 1u);
        EXPECT_EQ(cfg.errors[0].line, 0);
        EXPECT_EQ(cfg.errors[0].text(), file.string() + ": " + c.why);
        // read_bytes must refuse the same file by throwing, with a message identical to the
        // loader's error text.
        try {
            bench::read_bytes(file);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), file.string() + ": " + c.why);
        }
    }
    fs::remove_all(dir);
}

} // namespace
