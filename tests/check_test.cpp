// `gaugebench check`, run as a program: each panel gives its findings as "FILE:LINE: fault|
// warning: ...", each once and in line order, and the exit status a designer's script can use:
// 1 on a fault, with --strict also on a warning.
#include "program_run.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

testrun::Outcome gaugebench(const std::string& args) {
    return testrun::run(std::string(GAUGEBENCH) + " " + args);
}

void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

struct Expected {
    int line;
    const char* level; // "fault" or "warning"
    const char* fragment;
};

struct CheckCase {
    const char* name;
    std::string cfg;
    std::vector<Expected> findings; // in the order printed
    int status;                     // plain
    int strict;                     // with --strict
    const char* extra_file = "";    // a file to put beside the panel.cfg
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kWindow = "[Window00]\nsize_mm=400,300\n";

const CheckCase kCases[] = {
    {"Clean", kWindow + "gauge00=Dunmere!dunmere, 0, 0, 150\n", {}, 0, 0},
    {"PartlyOutside",
     kWindow + "gauge00=Dunmere!dunmere, -10, 200, 150\n",
     {{3, "warning",
       "gauge00 Dunmere!dunmere reaches outside window 00 (400 x 300), 10 past the left, 50 "
       "past the bottom: that part is not shown"}},
     0,
     1},
    {"WhollyOutside",
     kWindow + "gauge00=Dunmere!dunmere, 0, 0, 150\ngauge01=Dunmere!dunmere, 400, 0, 150\n",
     {{4, "fault",
       "gauge01 Dunmere!dunmere at 400, 0 (150 x 150) lies wholly outside window 00 (400 x 300): "
       "it is not shown"}},
     1,
     1},
    {"Overlapping",
     kWindow + "gauge00=Dunmere!dunmere, 0, 0, 150\ngauge01=Wrenfield!Wrenfield, 100, 120, 100\n",
     {{4, "warning",
       "gauge01 Wrenfield!Wrenfield overlaps gauge00 Dunmere!dunmere (line 3) by 50 x 30"}},
     0,
     1},
    {"NameMatchingOnlyIgnoringCase",
     kWindow + "gauge00=calvet!magneto_switch, 0, 0\n",
     {{3, "fault",
       "module Calvet has no gauge \"magneto_switch\"; did you mean \"Magneto_Switch\"?"}},
     1,
     1},
    {"NameTwoLettersAway",
     kWindow + "gauge00=Calvet!Magneto_Swich, 0, 0\ngauge01=Calvet!Quadrent, 200, 0\n",
     {{3, "fault", "no gauge \"Magneto_Swich\"; did you mean \"Magneto_Switch\"?"},
      {4, "fault", "no gauge \"Quadrent\"; did you mean \"Quadrant\"?"}},
     1,
     1},
    {"NameFarFromEveryGauge",
     kWindow + "gauge00=Calvet!Altimeter, 0, 0\n",
     {{3, "fault", "module Calvet has no gauge \"Altimeter\""}},
     1,
     1},
    {"ModuleOnlyAsACabinet",
     kWindow + "gauge00=Radios!nav, 0, 0\n",
     {{3, "fault",
       "Radios.gau not found in .*; .*radios.CAB is a cabinet of text-defined gauges, which the "
       "bench does not run"}},
     1,
     1,
     "radios.CAB"},
    // A cabinet's gauges in two windows: one line for the cabinet, at its first gauge line,
    // counting its lines; the gauges they would cover are not judged for overlapping.
    {"CabinetOnceWithTheCountOfItsLines",
     kWindow + "gauge00=Radios!nav, 0, 0, 100, 50\ngauge01=radios!com, 10, 10\n"
               "gauge02=Dunmere!dunmere, 200, 0, 100\n"
               "gauge03=Radios!adf, 20, 20\n[Window01]\ngauge00=Radios!xpdr, 0, 0\n",
     {{3, "fault",
       "Radios.gau not found in .*; .*radios.CAB is a cabinet of text-defined gauges, which the "
       "bench does not run; 4 gauge lines name it (lines 3-4, 6, 8)"}},
     1,
     1,
     "radios.CAB"},
    {"GaugeKeyWithOneDigit",
     kWindow + "gauge1=Dunmere!dunmere, 0, 0, 150\ngauge01=Dunmere!dunmere, 200, 0, 150\n"
               "gauge5=Dunmere!dunmere, 0, 150, 150\n",
     {{3, "fault", "'gauge1' is not gaugeNN (two digits: gauge01): the line is not read"},
      {4, "warning", "gauge01 follows a gap in the numbering of window 00 (no gauge00)"},
      {5, "fault", "'gauge5' is not gaugeNN (two digits: gauge05): the line is not read"}},
     1,
     1},
    // Names with control bytes are shown escaped, once.
    {"EscapeInBackgroundName",
     kWindow + "file=bg\x1b[31m.bmp\ngauge00=Dunmere!dunmere, 0, 0, 150\n",
     {{3, "warning", "background bg\\x1b[31m.bmp: not found in "}},
     0,
     1},
    {"NulInModuleName",
     kWindow + std::string("gauge00=Dun\0mere!dunmere, 0, 0, 150\n", 36),
     {{3, "fault", "module Dun\\x00mere.gau not found in "}},
     1,
     1},
    {"EscapeInGaugeName",
     kWindow + "gauge00=Dunmere!dun\x1b[2Jmere, 0, 0, 150\n",
     {{3, "fault", "\"dun\\x1b[2Jmere\""}},
     1,
     1},
    // The simulator's reader may stop at a gap in a window's gaugeNN numbering: a warning on the
    // first line after it, in each window (a first gauge that is not gauge00 too).
    {"GapsInGaugeNumbering",
     kWindow + "gauge00=Dunmere!dunmere, 0, 0, 100\ngauge01=Dunmere!dunmere, 100, 0, 100\n"
               "gauge04=Dunmere!dunmere, 200, 0, 100\n"
               "[Window01]\nsize_mm=100,100\ngauge01=Pellow!pellow, 0, 0, 50\n"
               "gauge02=Pellow!pellow, 50, 0, 50\n",
     {{5, "warning",
       "gauge04 follows a gap in the numbering of window 00 (no gauge02 to gauge03): the "
       "simulator's reader may stop there"},
      {8, "warning", "gauge01 follows a gap in the numbering of window 01 (no gauge00)"}},
     0,
     1},
    // Every gaugeNN line counts, read or not, in any order: a line with a fault, or written
    // before a lower number, leaves no gap.
    {"NoGapForUnreadOrUnorderedLines",
     kWindow + "gauge01=Dunmere!dunmere, 100, 0, x\ngauge00=Dunmere!dunmere, 0, 0, 100\n"
               "gauge02=Dunmere!dunmere, 200, 0, 100\n",
     {{3, "fault", "gauge01: width is not a whole number: 'x'"}},
     1,
     1},
    // The reader's faults once however many windows there are, and everything in line order:
    // the title fault (found last by the reader) first.
    {"EveryWindowEachFaultOnceInLineOrder",
     "[Window Titles]\nWindow00=Main\nWindow01=Radio\nWindow01=Again\n"
     "[Window00]\nsize_mm=400,300\ngauge00=Dunmere!dunmere, 0, 0, 150\ngauge01=Nowhere!x, 0, 0\n"
     "gauge02=Dunmere!dunmere, 0, 0, x\n"
     "[Window01]\nvisible=0\nsize_mm=100,100\ngauge00=Pellow!pellow, 50, 0, 100\n",
     {{4, "fault", "window01 titled twice (first on line 3)"},
      {8, "fault", "module Nowhere.gau not found in "},
      {9, "fault", "gauge02: width is not a whole number: 'x'"},
      {13, "warning",
       "gauge00 Pellow!pellow reaches outside window 01 (100 x 100), 50 past the "
       "right"}},
     1,
     1},
};

std::string escaped(const std::string& fragment) {
    // The fragments are plain text but for ".*" (any path).
    std::string out;
    for (std::size_t i = 0; i < fragment.size(); ++i) {
        if (fragment.compare(i, 2, ".*") == 0) {
            out += ".*";
            ++i;
        } else if (std::string("\\^$.|?*+()[]{}").find(fragment[i]) != std::string::npos) {
            out += std::string("\\") + fragment[i];
        } else {
            out += fragment[i];
        }
    }
    return out;
}

class Check : public testing::TestWithParam<CheckCase> {};

TEST_P(Check, PrintsEachFindingWithItsLineAndExitsWithItsStatus) {
    const CheckCase& c = GetParam();
    const fs::path dir = fs::path(testing::TempDir()) / ("check_" + std::string(c.name));
    fs::remove_all(dir);
    const fs::path cfg = dir / "panel.cfg";
    write_text(cfg, c.cfg);
    if (*c.extra_file) write_text(dir / c.extra_file, "MSCF");
    const std::string args = "check '" + cfg.string() + "' --gauges '" + DIST_DIR + "'";
    const testrun::Outcome plain = gaugebench(args);
    EXPECT_EQ(plain.status, c.status) << plain.out << plain.err;
    EXPECT_EQ(gaugebench(args + " --strict").status, c.strict);
    const std::vector<std::string> got = lines_of(plain.out);
    ASSERT_EQ(got.size(), c.findings.size()) << plain.out << plain.err;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Expected& e = c.findings[i];
        const std::regex want(
            escaped(cfg.string() + ":" + std::to_string(e.line) + ": " + e.level + ": ") + ".*" +
            escaped(e.fragment) + ".*");
        EXPECT_TRUE(std::regex_match(got[i], want)) << got[i] << "\nwanted " << e.fragment;
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, Check, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A panel in a simulator's tree whose module the bench takes from its own dist folder: the
// simulator would not find it there. A module in the simulator's Gauges folder is not named; every
// panel folder of the aircraft is checked; the findings also come as JSON.
TEST(CheckProgram, ModulesOnlyInTheBenchsDistAndEveryPanelOfAnAircraftAsJson) {
    const fs::path sim = fs::path(testing::TempDir()) / "check_sim";
    fs::remove_all(sim);
    fs::create_directories(sim / "Gauges");
    fs::copy_file(fs::path(DIST_DIR) / "Dunmere.gau", sim / "Gauges" / "Dunmere.gau");
    const fs::path plane = sim / "Aircraft" / "Plane";
    write_text(plane / "panel" / "panel.cfg",
               "[Window00]\nsize_mm=400,300\ngauge00=Dunmere!dunmere, 0, 0, 150\n"
               "gauge01=Pellow!pellow, 200, 0, 150\ngauge02=Pellow!pellow, 200, 150, 150\n");
    write_text(plane / "panel.ifr" / "Panel.CFG",
               "[Window00]\nsize_mm=400,300\ngauge00=Dunmere!dunmere, 0, 0, 150\n");
    const testrun::Outcome r = gaugebench("check --json '" + plane.string() + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto out = nlohmann::json::parse(r.out);
    EXPECT_EQ(out["panels"].size(), 2u) << r.out;
    EXPECT_EQ(out["windows"], 2);
    EXPECT_EQ(out["faults"], 0);
    EXPECT_EQ(out["warnings"], 1);
    ASSERT_EQ(out["findings"].size(), 1u) << r.out;
    const auto& f = out["findings"][0];
    EXPECT_EQ(f["file"], (plane / "panel" / "panel.cfg").string());
    EXPECT_EQ(f["line"], 4);
    EXPECT_EQ(f["level"], "warning");
    const std::string message = f["message"];
    EXPECT_EQ(message.rfind("module Pellow.gau is not in " + (sim / "Gauges").string() +
                                ": the bench took it from its own ",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find("the simulator would not find it"), std::string::npos) << message;
    EXPECT_EQ(gaugebench("check --strict '" + plane.string() + "'").status, 1);
    // Inside a simulator's tree the warning says it; no note besides.
    EXPECT_EQ(r.err.find("modules taken from"), std::string::npos) << r.err;
    fs::remove_all(sim);
}

// A panel outside a simulator's tree whose modules the bench takes from its own dist folder:
// said once on standard error (not a finding), however many gauges and windows use them; not
// said when --gauges names where they are.
TEST(CheckProgram, ModulesTakenFromTheBenchsDistAreNamedOnce) {
    const fs::path dir = fs::path(testing::TempDir()) / "check_dist";
    fs::remove_all(dir);
    write_text(dir / "panel.cfg",
               "[Window00]\nsize_mm=400,300\ngauge00=Dunmere!dunmere, 0, 0, 150\n"
               "gauge01=Pellow!pellow, 200, 0, 150\n"
               "[Window01]\nsize_mm=400,300\ngauge00=Pellow!pellow, 0, 0, 150\n"
               "gauge01=dunmere!dunmere, 200, 0, 150\n");
    const testrun::Outcome r = gaugebench("check '" + (dir / "panel.cfg").string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string note =
        "gaugebench check: modules taken from the bench's dist/: Dunmere, Pellow (from ";
    ASSERT_EQ(r.err.rfind(note, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find(note, 1), std::string::npos) << r.err;
    const auto lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[1], "0 faults, 0 warnings in 2 windows of 1 panel.cfg");
    const testrun::Outcome given =
        gaugebench("check '" + (dir / "panel.cfg").string() + "' --gauges '" + DIST_DIR + "'");
    EXPECT_EQ(given.err, "0 faults, 0 warnings in 2 windows of 1 panel.cfg\n");
    fs::remove_all(dir);
}

// render --all-windows reports the reader's faults once, not once per window drawn.
TEST(CheckProgram, RenderOfEveryWindowReportsEachFaultOnce) {
    const fs::path dir = fs::path(testing::TempDir()) / "check_render";
    fs::remove_all(dir);
    write_text(dir / "panel.cfg",
               "[Window00]\nsize_mm=200,200\ngauge00=Dunmere!dunmere, 0, 0, 150\n"
               "gauge01=Dunmere!dunmere, 0, 0, x\n"
               "[Window01]\nsize_mm=200,200\ngauge00=Dunmere!dunmere, 0, 0, 150\n");
    const testrun::Outcome r = gaugebench("render --panel '" + (dir / "panel.cfg").string() +
                                          "' --all-windows --gauges '" + DIST_DIR + "' -o '" +
                                          (dir / "out").string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, (dir / "panel.cfg").string() +
                         ":4: fault: gauge01: width is not a whole number: 'x'\n");
    fs::remove_all(dir);
}

// A folder name with a line break or a terminal escape is shown escaped, once, wherever a finding
// names it: in its FILE and in its message.
TEST(CheckProgram, FolderNamesWithControlBytesAreShownEscapedOnce) {
    const fs::path base = fs::path(testing::TempDir()) / "check_folder_names";
    const struct {
        std::string folder, shown;
    } cases[] = {
        {"new\nline", "new\\x0aline"},
        {"esc\x1b[31mred", "esc\\x1b[31mred"},
        {"bell\x07\x7f", "bell\\x07\\x7f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        fs::remove_all(base);
        write_text(base / c.folder / "panel.cfg", kWindow + "gauge00=Nowhere!x, 0, 0, 150\n");
        const testrun::Outcome r =
            gaugebench("check '" + (base / c.folder).string() + "' --gauges '" + DIST_DIR + "'");
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string shown = (base / c.shown).string();
        EXPECT_EQ(r.out.rfind(shown + "/panel.cfg:3: fault: module Nowhere.gau not found in " +
                                  DIST_DIR + ", " + shown + ", " + shown + "/gauges",
                              0),
                  0u)
            << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
    fs::remove_all(base);
}

// A panel folder of an aircraft whose panel.cfg is no file to read is a fault naming it and why,
// not a panel passed over: "0 faults" and exit status 0 would say the aircraft is fine.
TEST(CheckProgram, AVariantWhosePanelCfgCannotBeReadIsAFault) {
    const fs::path plane = fs::path(testing::TempDir()) / "check_unreadable_variant";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* why;
    } cases[] = {
        {"Fifo", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); },
         "not a regular file (a FIFO)"},
        {"DanglingLink", [](const fs::path& f) { fs::create_symlink("nothing-here", f); },
         "no such file"},
        {"Folder", [](const fs::path& f) { fs::create_directories(f); },
         "not a regular file (a folder)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(plane);
        write_text(plane / "panel" / "panel.cfg",
                   "[Window00]\nsize_mm=400,300\ngauge00=Dunmere!dunmere, 0, 0, 150\n");
        fs::create_directories(plane / "panel.ifr");
        const fs::path bad = plane / "panel.ifr" / "panel.cfg";
        c.make(bad);
        const testrun::Outcome r =
            gaugebench("check '" + plane.string() + "' --gauges '" + DIST_DIR + "'");
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out, bad.string() + ": fault: " + c.why + "\n");
        EXPECT_EQ(r.err, "1 fault, 0 warnings in 1 window of 2 panel.cfg\n");
        // Named alone, the variant's folder says the same.
        const testrun::Outcome alone = gaugebench("check '" + (plane / "panel.ifr").string() +
                                                  "' --gauges '" + DIST_DIR + "'");
        EXPECT_EQ(alone.status, 1) << alone.out << alone.err;
        EXPECT_EQ(alone.out, bad.string() + ": fault: " + c.why + "\n");
    }
    fs::remove_all(plane);
}

// Like every command: --help lists its options with exit status 0; a missing PANEL is a bad
// argument (2), a panel that is not there a fault (1).
TEST(CheckProgram, AnswersHelpAndRefusesWhatItCannotCheck) {
    const testrun::Outcome help = gaugebench("check --help");
    EXPECT_EQ(help.status, 0);
    for (const char* o : {"Usage: gaugebench check", "--gauges", "--strict", "--json", "-h,--help"})
        EXPECT_NE(help.out.find(o), std::string::npos) << o << "\n" << help.out;
    EXPECT_EQ(gaugebench("check").status, 2);
    const fs::path none = fs::path(testing::TempDir()) / "check_no_such_panel";
    const testrun::Outcome missing = gaugebench("check '" + none.string() + "'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "gaugebench: " + none.string() + ": no such file or folder\n");
}

} // namespace
