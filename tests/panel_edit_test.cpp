// Saving an edited panel.cfg without losing a byte: an unedited save writes the file back as it
// was, an edit changes only the numbers of its line (or adds or removes a line), a save is atomic
// and keeps panel.cfg.bak, and a file changed on disk since it was loaded is not overwritten.
#include "bench/panel/panel_config.hpp"
#include "bench/panel/panel_edit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What designers' files hold: a byte order mark, CRLF, "//" and ";" comments, Latin-1 text,
// keys in any case, tabs and uneven spaces, sections and keys the bench does not know, and a
// last line without a line end.
const std::string kFile = "\xEF\xBB\xBF// Tableau de bord \xE9t\xE9 -- main panel\r\n" // 1
                          "[Window Titles]\r\n"                                        // 2
                          "Window00=Tableau \xE9t\xE9\r\n"                             // 3
                          "\r\n"                                                       // 4
                          "[VIEWS]\r\n"                                                // 5
                          "VIEWS_FORWARD_WINDOWS=0\r\n"                                // 6
                          "[Window00]\r\n"                                             // 7
                          "FILE=Panel_BG.bmp   \r\n"                                   // 8
                          "size_mm=400,300\r\n"                                        // 9
                          "POSITION=7 ; bottom\r\n"                                    // 10
                          "GAUGE00=Dunmere!dunmere,\t0,\t0,\t150\t// CHT\r\n"          // 11
                          "GAUGE01= Calvet.Flaps ,  -12 ,\t40 // old separator\r\n"    // 12
                          "\r\n"                                                       // 13
                          "[Color]\r\n"                                                // 14
                          "Day=255,255,255";                                           // 15

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= s.size()) {
        const auto nl = s.find('\n', at);
        out.push_back(s.substr(at, nl == std::string::npos ? std::string::npos : nl + 1 - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return out;
}

fs::path fresh_dir(const std::string& name) {
    const fs::path dir = fs::path(testing::TempDir()) / ("panel_edit_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

TEST(PanelEdit, AnUneditedSaveIsByteIdentical) {
    const fs::path dir = fresh_dir("unedited");
    const fs::path file = dir / "panel.cfg";
    write(file, kFile);
    const std::string loaded = bench::read_bytes(file);
    bench::PanelText text(loaded);
    text.apply(""); // no edits
    bench::save_panel_text(file, loaded, text.bytes());
    EXPECT_EQ(bench::read_bytes(file), kFile);
    EXPECT_EQ(bench::read_bytes(dir / "panel.cfg.bak"), kFile);
    // Nothing else is left beside it (the temporary file was renamed).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    fs::remove_all(dir);
}

TEST(PanelEdit, OneMovedGaugeChangesExactlyOneLine) {
    const fs::path dir = fresh_dir("moved");
    const fs::path file = dir / "panel.cfg";
    write(file, kFile);
    const std::string loaded = bench::read_bytes(file);
    bench::PanelText text(loaded);
    text.apply("00:01=30,45");
    bench::save_panel_text(file, loaded, text.bytes());
    const auto before = lines_of(kFile), after = lines_of(bench::read_bytes(file));
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        if (i != 11) {
            EXPECT_EQ(after[i], before[i]) << "line " << i + 1;
        }
    EXPECT_EQ(after[11], "GAUGE01= Calvet.Flaps ,  30 ,\t45 // old separator\r\n");
    EXPECT_EQ(bench::read_bytes(dir / "panel.cfg.bak"), kFile);
    // The reader sees the move and nothing else.
    const auto cfg = bench::parse_panel_config(bench::read_bytes(file), "panel.cfg");
    EXPECT_TRUE(cfg.errors.empty());
    ASSERT_EQ(cfg.windows.at(0).gauges.size(), 2u);
    EXPECT_EQ(cfg.windows[0].gauges[1].x, 30);
    EXPECT_EQ(cfg.windows[0].gauges[1].y, 45);
    EXPECT_EQ(cfg.windows[0].title, "Tableau \xC3\xA9t\xC3\xA9");
    fs::remove_all(dir);
}

TEST(PanelEdit, AConflictingSaveIsRefusedAndTheFileUnchanged) {
    const fs::path dir = fresh_dir("conflict");
    const fs::path file = dir / "panel.cfg";
    write(file, kFile);
    const std::string loaded = bench::read_bytes(file);
    bench::PanelText text(loaded);
    text.apply("00:00=5,5,100,100");
    const std::string theirs = kFile + "\r\n; edited meanwhile in another editor\r\n";
    write(file, theirs);
    try {
        bench::save_panel_text(file, loaded, text.bytes());
        ADD_FAILURE() << "saved over a file changed on disk";
    } catch (const bench::SaveConflict& e) {
        EXPECT_NE(std::string(e.what()).find("changed on disk since it was loaded"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(bench::read_bytes(file), theirs);
    EXPECT_FALSE(fs::exists(dir / "panel.cfg.bak"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

// Each edit, and the lines of kFile it leaves different (1-based) with what they read then.
struct EditCase {
    const char* name;
    const char* edits;
    std::vector<std::pair<int, std::string>> changed; // line, its new text; "" when removed
    int added_after = 0;                              // a line added after this one
    std::string added;
};

const EditCase kEdits[] = {
    {"ResizeKeepsItsSeparators",
     "00:00=10,20,160,170",
     {{11, "GAUGE00=Dunmere!dunmere,\t10,\t20,\t160,\t170\t// CHT\r\n"}},
     0,
     ""},
    {"WidthAddedWithTheLinesSeparator",
     "00:01=1,2,90",
     {{12, "GAUGE01= Calvet.Flaps ,  1 ,\t2 ,\t90 // old separator\r\n"}},
     0,
     ""},
    {"AMoveKeepsTheSize",
     "00:00=7,8",
     {{11, "GAUGE00=Dunmere!dunmere,\t7,\t8,\t150\t// CHT\r\n"}},
     0,
     ""},
    {"EditsOfOneGaugeInTurn",
     "00:01=3,4;00:01=5,6",
     {{12, "GAUGE01= Calvet.Flaps ,  5 ,\t6 // old separator\r\n"}},
     0,
     ""},
    {"RemovedLine", "00:00=-", {{11, ""}}, 0, ""},
    {"AddedAfterTheLastGaugeInTheFilesCaseAndLineEnds",
     "00:+=Pellow!pellow,200,0,150",
     {},
     12,
     "GAUGE02=Pellow!pellow, 200, 0, 150\r\n"},
};

class PanelEditCase : public testing::TestWithParam<EditCase> {};

TEST_P(PanelEditCase, ChangesOnlyItsLines) {
    const EditCase& c = GetParam();
    bench::PanelText text(kFile);
    text.apply(c.edits);
    std::vector<std::string> want = lines_of(kFile);
    for (auto it = c.changed.rbegin(); it != c.changed.rend(); ++it) {
        if (it->second.empty())
            want.erase(want.begin() + (it->first - 1));
        else
            want[it->first - 1] = it->second;
    }
    if (c.added_after) want.insert(want.begin() + c.added_after, c.added);
    EXPECT_EQ(lines_of(text.bytes()), want);
    EXPECT_TRUE(bench::parse_panel_config(text.bytes(), "p.cfg").errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Edits, PanelEditCase, testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PanelEdit, TheLastLineWithoutALineEndStaysWithoutOne) {
    bench::PanelText text("[Window00]\ngauge00=A!B, 1, 2\ngauge01=A!C, 3, 4");
    text.apply("0:1=-");
    EXPECT_EQ(text.bytes(), "[Window00]\ngauge00=A!B, 1, 2");
    text.apply("0:+=A!D,5,6");
    EXPECT_EQ(text.bytes(), "[Window00]\ngauge00=A!B, 1, 2\ngauge01=A!D, 5, 6");
}

TEST(PanelEdit, EditsThatCannotBeMadeSayWhichAndChangeNothing) {
    const struct {
        const char* edits;
        const char* message;
    } cases[] = {
        {"00:07=1,2", "edit 1 '00:07=1,2': no gauge07 line in [Window00]"},
        {"03:00=1,2", "edit 1 '03:00=1,2': no [Window03] section"},
        {"00:00=1,2;00:00=x,2", "edit 2 '00:00=x,2': x, y, width and height must be whole"},
        {"00:00=1,2,0", "edit 1 '00:00=1,2,0': width must be from 1 to 16384, not 0"},
        {"00:00=99999,2", "edit 1 '00:00=99999,2': x must be from -16384 to 16384"},
        {"00:+=Bad,Name,1,2", "edit 1 '00:+=Bad,Name,1,2': x, y, width and height must be"},
        {"00:+=A;B,1,2", "edit 1 '00:+=A': x, y, width and height must be whole"},
        {"00:00=1,2;00:+= Pellow!pellow,1,2", "cannot stand in a gauge line"},
        {"nonsense", "edit 1 'nonsense': expected WW:NN=x,y"},
    };
    for (const auto& c : cases) {
        bench::PanelText text(kFile);
        try {
            text.apply(c.edits);
            ADD_FAILURE() << c.edits << ": applied";
        } catch (const bench::EditError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.edits << ": " << e.what();
        }
        EXPECT_EQ(text.bytes(), kFile) << c.edits; // the edits before the bad one are undone
    }
}

} // namespace
