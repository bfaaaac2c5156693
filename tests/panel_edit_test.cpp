// Saving an edited panel.cfg without losing a byte: an unedited save writes the file back as it
// was, an edit changes only the numbers of its line (or adds or removes a line), a save is atomic
// and keeps panel.cfg.bak, and a file changed on disk since it was loaded is not overwritten.
#include "bench/panel/panel_config.hpp"
#include "bench/panel/panel_edit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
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

// ---- edits made on one version of the file, saved over another ---------------------------------

// The file the page's edits were made on.
const std::string kBase = "[Window00]\r\n"
                          "gauge00=Dunmere!dunmere, 0, 0\r\n"
                          "gauge01=Calvet!flaps, 12, 256, 40\r\n"
                          "gauge02=Pellow!pellow, 100, 100\r\n";

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// An edit made on kBase, the file as someone changed it by hand since, and what the merge makes
// of the two: the file with both changes, or the edit refused naming the line on both sides.
struct MergeCase {
    const char* name;
    const char* edits;
    std::string disk;  // the file on disk now
    std::string saved; // the merge's bytes; empty when refused
    int base_line = 0, disk_line = 0;
    std::string disk_text; // of the refused edit's line on disk now
};

const MergeCase kMerges[] = {
    {"UnchangedOnDisk", "00:01=13,256", kBase, replaced(kBase, "flaps, 12, 256", "flaps, 13, 256"),
     0, 0, ""},
    {"HandChangeOfAnotherLineIsKept", "00:01=13,256",
     replaced(kBase, "dunmere, 0, 0", "dunmere, 0, 9"),
     replaced(replaced(kBase, "dunmere, 0, 0", "dunmere, 0, 9"), "flaps, 12, 256",
              "flaps, 13, 256"),
     0, 0, ""},
    {"ALineAddedAboveMovesTheEditedOne", "00:01=13,256",
     replaced(kBase, "[Window00]\r\n", "[Window00]\r\n; by hand\r\n"),
     replaced(replaced(kBase, "[Window00]\r\n", "[Window00]\r\n; by hand\r\n"), "flaps, 12, 256",
              "flaps, 13, 256"),
     0, 0, ""},
    {"AnAdditionTakesTheNumberAfterTheDisksGauges", "00:+=Calvet!gear,1,2",
     kBase + "gauge03=Calvet!fuel, 5, 5\r\n",
     kBase + "gauge03=Calvet!fuel, 5, 5\r\ngauge04=Calvet!gear, 1, 2\r\n", 0, 0, ""},
    {"TheSameLineChangedIsRefused", "00:01=13,256",
     replaced(kBase, "flaps, 12, 256", "flaps, 12, 250"), "", 3, 3,
     "gauge01=Calvet!flaps, 12, 250, 40"},
    {"ItsLineMovedAndChangedIsRefused", "00:00=5,5",
     replaced(kBase, "gauge00=Dunmere!dunmere, 0, 0\r\n", "") + "gauge00=Dunmere!dunmere, 1, 1\r\n",
     "", 2, 4, "gauge00=Dunmere!dunmere, 1, 1"},
    {"ItsLineRemovedOnDiskIsRefused", "00:02=1,1",
     replaced(kBase, "gauge02=Pellow!pellow, 100, 100\r\n", ""), "", 4, 0, ""},
    {"ARemovalOfAChangedLineIsRefused", "00:02=-",
     replaced(kBase, "pellow, 100, 100", "pellow, 100, 101"), "", 4, 4,
     "gauge02=Pellow!pellow, 100, 101"},
    // Changed on disk to what the edit asks: nothing left to do, nothing refused.
    {"AlreadyAsTheEditMakesIt", "00:01=13,256", replaced(kBase, "flaps, 12, 256", "flaps, 13, 256"),
     replaced(kBase, "flaps, 12, 256", "flaps, 13, 256"), 0, 0, ""},
    {"RemovedOnBothSides", "00:02=-", replaced(kBase, "gauge02=Pellow!pellow, 100, 100\r\n", ""),
     replaced(kBase, "gauge02=Pellow!pellow, 100, 100\r\n", ""), 0, 0, ""},
};

class MergeEdits : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeEdits, KeepsTheHandChangeOrRefusesNamingTheLine) {
    const MergeCase& c = GetParam();
    const bench::MergedEdits m = bench::merge_edits(kBase, c.disk, c.edits);
    EXPECT_EQ(m.edited.bytes, c.saved);
    if (c.saved.empty()) {
        ASSERT_EQ(m.conflicts.size(), 1u);
        const bench::EditConflict& k = m.conflicts[0];
        EXPECT_EQ(k.edit, 1);
        EXPECT_EQ(k.text, c.edits);
        EXPECT_EQ(k.window, 0);
        EXPECT_EQ(std::to_string(k.gauge), std::string(c.edits).substr(4, 1)) << k.gauge;
        EXPECT_EQ(k.base_line, c.base_line);
        EXPECT_EQ(k.disk_line, c.disk_line);
        EXPECT_EQ(k.disk_text, c.disk_text);
        EXPECT_EQ(k.base_text, lines_of(kBase)
                                   .at(c.base_line - 1)
                                   .substr(0, lines_of(kBase)[c.base_line - 1].size() - 2));
    } else {
        EXPECT_TRUE(m.conflicts.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Merges, MergeEdits, testing::ValuesIn(kMerges),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused edit carries both sides' numbers, so that the page can show them and keep either.
TEST(MergeEdits, AConflictGivesTheNumbersOfBothSidesAndEveryConflictIsListed) {
    const std::string disk = replaced(replaced(kBase, "flaps, 12, 256", "flaps, 12, 250"),
                                      "pellow, 100, 100", "pellow, 90, 100");
    const auto m = bench::merge_edits(kBase, disk, "00:00=1,1;00:01=13,256;00:02=-");
    ASSERT_EQ(m.conflicts.size(), 2u);
    const auto& moved = m.conflicts[0];
    EXPECT_EQ(moved.edit, 2);
    ASSERT_TRUE(moved.disk_box && moved.edit_box);
    EXPECT_EQ(moved.disk_box->x, 12);
    EXPECT_EQ(moved.disk_box->y, 250);
    EXPECT_EQ(moved.disk_box->width, 40);
    EXPECT_EQ(moved.disk_box->height, std::nullopt);
    EXPECT_EQ(moved.edit_box->x, 13);
    EXPECT_EQ(moved.edit_box->y, 256);
    const auto& removed = m.conflicts[1];
    EXPECT_EQ(removed.edit, 3);
    EXPECT_EQ(removed.gauge, 2);
    EXPECT_FALSE(removed.edit_box); // a removal has no numbers
    ASSERT_TRUE(removed.disk_box);
    EXPECT_EQ(removed.disk_box->x, 90);
    // An edit of a gauge its own version lacks is an edit that cannot be made, as ever.
    EXPECT_THROW(bench::merge_edits(kBase, disk, "00:07=1,1"), bench::EditError);
}

TEST(PanelEdit, ARemovalThatLeavesAGapInTheNumbersIsWarnedOf) {
    const struct {
        const char* edits;
        const char* warning; // "" for none
    } cases[] = {
        {"00:00=-", "removing gauge00 leaves a gap before gauge01"},
        {"00:01=-", "removing gauge01 leaves a gap before gauge02"},
        {"00:01=-;00:00=-", "removing gauge00 leaves a gap before gauge02"},
        {"00:02=-", ""},         // the last: no gap
        {"00:02=-;00:01=-", ""}, // the last two
        {"00:01=5,5", ""},
    };
    for (const auto& c : cases) {
        bench::PanelText text(kBase);
        const auto warnings = text.apply(c.edits);
        if (!*c.warning) {
            EXPECT_TRUE(warnings.empty()) << c.edits << ": " << warnings.at(0);
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << c.edits;
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("[Window00]"), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("may stop at the gap"), std::string::npos) << warnings[0];
    }
    // The same from a merge.
    EXPECT_EQ(bench::merge_edits(kBase, kBase, "00:00=-").edited.warnings.size(), 1u);
}

// The gauge lines a page is shown are those an edit finds its gauge among: in the first section
// of each window's number, keys in any case with two digits or more, the line as written.
TEST(PanelEdit, TheGaugeLinesAreThoseOfEachWindowsFirstSection) {
    const std::string text = "[Window Titles]\n"                  // 1
                             "gauge00=NotAWindow, 1, 1\n"         // 2
                             "[Window01]\r\n"                     // 3
                             "GAUGE02 = B!b, 5, 6 // after 1\r\n" // 4
                             "gauge1=NoTwoDigits, 0, 0\r\n"       // 5
                             "; gauge03=Commented, 0, 0\r\n"      // 6
                             "gauge00=A!a, 1, 2\r\n"              // 7
                             "[Window00]\n"                       // 8
                             "  gauge100=C!c,\t7, 8\n"            // 9
                             "[Window01]\n"                       // 10
                             "gauge04=Again, 0, 0\n"              // 11
                             "[window02]\n"                       // 12
                             "gauge00=D!d, 9, 9";                 // 13, no line end
    const struct {
        int window, gauge, line;
        const char* text;
    } want[] = {
        {1, 2, 4, "GAUGE02 = B!b, 5, 6 // after 1"},
        {1, 0, 7, "gauge00=A!a, 1, 2"},
        {0, 100, 9, "  gauge100=C!c,\t7, 8"},
        {2, 0, 13, "gauge00=D!d, 9, 9"},
    };
    const auto lines = bench::PanelText(text).gauge_lines();
    ASSERT_EQ(lines.size(), std::size(want));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].window, want[i].window) << i;
        EXPECT_EQ(lines[i].gauge, want[i].gauge) << i;
        EXPECT_EQ(lines[i].line, want[i].line) << i;
        EXPECT_EQ(lines[i].text, want[i].text) << i;
    }
    // Each listed line is the one an edit of its gauge changes.
    bench::PanelText edited(text);
    edited.apply("01:02=50,60;00:100=70,80");
    const auto after = edited.gauge_lines();
    ASSERT_EQ(after.size(), lines.size());
    EXPECT_EQ(after[0].text, "GAUGE02 = B!b, 50, 60 // after 1");
    EXPECT_EQ(after[2].text, "  gauge100=C!c,\t70, 80");
}

TEST(PanelEdit, RefusesNamesWithControlBytesNumbersPastTheReadersAndListsTooLong) {
    const struct {
        std::string edits;
        const char* message;
    } cases[] = {
        {"00:+=Calvet!\x1B[2Jgear,1,2",
         "edit 1 '00:+=Calvet!\\x1b[2Jgear,1,2': 'Calvet!\\x1b[2Jgear' "
         "holds a control byte"},
        {std::string("00:+=Calvet!g\0ar,1,2", 20), "'Calvet!g\\x00ar' holds a control byte"},
        {"00:+=Calvet!gear\n,1,2", "holds a control byte"},
        {"00:+=Calvet!gear\r,1,2", "holds a control byte"},
        {"00:+=Calvet!\x7Fgear,1,2", "holds a control byte"},
        {"00:+=Calvet!\tgear,1,2", "holds a control byte"},
        {std::string(bench::max_edit_list + 1, 'x'), "more than the 65536 a save takes"},
    };
    for (const auto& c : cases) {
        bench::PanelText text(kBase);
        try {
            text.apply(c.edits);
            ADD_FAILURE() << c.message << ": applied";
        } catch (const bench::EditError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(text.bytes(), kBase);
    }
    // As many edits as a person makes are taken, one more is not.
    std::string list;
    for (std::size_t i = 0; i < bench::max_edits; ++i)
        list += (i ? ";" : "") + std::string("00:01=1,1");
    EXPECT_EQ(bench::edit_list_too_long(list), std::nullopt);
    bench::PanelText text(kBase);
    EXPECT_NO_THROW(text.apply(list));
    const auto why = bench::edit_list_too_long(list + ";00:01=1,1");
    ASSERT_TRUE(why);
    EXPECT_EQ(*why, "the edit list holds 1001 edits, more than the 1000 a save takes");

    // The reader takes gauge numbers up to the largest int: an addition after that one would
    // write a number it cannot read.
    const std::string last = "[Window00]\ngauge2147483646=A!a, 1, 1\ngauge2147483647=A!b, 2, 2\n";
    bench::PanelText full(last);
    try {
        full.apply("00:+=A!c,3,3");
        ADD_FAILURE() << "added after gauge2147483647: " << full.bytes();
    } catch (const bench::EditError& e) {
        EXPECT_NE(
            std::string(e.what()).find("gauge2147483647 of [Window00] has the highest number"),
            std::string::npos)
            << e.what();
    }
    EXPECT_EQ(full.bytes(), last);
    EXPECT_TRUE(bench::parse_panel_config(last, "p.cfg").errors.empty());
}

TEST(PanelEdit, TheVersionIsTheFnv1aHashOfTheBytes) {
    EXPECT_EQ(bench::text_version(""), "cbf29ce484222325");
    EXPECT_EQ(bench::text_version("a"), "af63dc4c8601ec8c");
    EXPECT_NE(bench::text_version(kBase), bench::text_version(kBase + " "));
}

// ---- the write itself ---------------------------------------------------------------------------

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A panel.cfg that is a link: the file it points at is written (and its .bak kept beside it),
// the link stays a link. A .bak that is a link is replaced, the file it points at untouched.
TEST(SavePanelText, ALinkIsFollowedToItsFileAndABakLinkIsReplacedNotWrittenThrough) {
    const fs::path dir = fresh_dir("links");
    fs::create_directories(dir / "real");
    write(dir / "real" / "panel.cfg", kBase);
    fs::create_symlink("real/panel.cfg", dir / "panel.cfg");
    write(dir / "precious.txt", "not a backup\n");
    fs::create_symlink("../precious.txt", dir / "real" / "panel.cfg.bak");
    const std::string edited = replaced(kBase, "12, 256", "13, 256");
    bench::save_panel_text(dir / "panel.cfg", kBase, edited);
    EXPECT_TRUE(fs::is_symlink(dir / "panel.cfg"));
    EXPECT_EQ(fs::read_symlink(dir / "panel.cfg"), "real/panel.cfg");
    EXPECT_EQ(bench::read_bytes(dir / "real" / "panel.cfg"), edited);
    EXPECT_FALSE(fs::is_symlink(dir / "real" / "panel.cfg.bak"));
    EXPECT_EQ(bench::read_bytes(dir / "real" / "panel.cfg.bak"), kBase);
    EXPECT_EQ(bench::read_bytes(dir / "precious.txt"), "not a backup\n");
    EXPECT_EQ(names_in(dir / "real"), (std::vector<std::string>{"panel.cfg", "panel.cfg.bak"}));
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"panel.cfg", "precious.txt", "real"}));
    fs::remove_all(dir);
}

// A program appending to the file while saves run: each of its lines is in the file at the end,
// whichever saves were made and whichever were refused. It appends in bursts, a line at a time in
// a tight loop, with pauses between them, so that some saves race a burst and others fall in a
// pause; it goes on until both have happened a few times.
TEST(SavePanelText, AWriteRacingTheSaveIsNeverLost) {
    const fs::path dir = fresh_dir("race");
    const fs::path file = dir / "panel.cfg";
    write(file, kBase);
    std::atomic<bool> stop{false};
    std::atomic<int> appended{0};
    std::thread writer([&] {
        std::mt19937 random(7);
        int i = 0;
        while (!stop) {
            for (int burst = 1 + static_cast<int>(random() % 40); burst > 0; --burst, ++i) {
                const std::string line = "; appended " + std::to_string(i) + "\r\n";
                const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                if (fd < 0 ||
                    ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    ADD_FAILURE() << "cannot append: " << std::strerror(errno);
                if (fd >= 0) ::close(fd);
                appended = i + 1;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 100000));
        }
    });
    int saved = 0, refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int round = 0; (saved < 5 || refused < 5) && std::chrono::steady_clock::now() < deadline;
         ++round) {
        const std::string now = bench::read_bytes(file);
        bench::PanelText text(now);
        text.apply("00:01=" + std::to_string(round % 1000) + ",1");
        try {
            bench::save_panel_text(file, now, text.bytes());
            ++saved;
        } catch (const bench::SaveConflict&) {
            ++refused;
        }
    }
    stop = true;
    writer.join();
    std::printf("%d saves made, %d refused, while %d lines were appended\n", saved, refused,
                appended.load());
    EXPECT_GT(saved, 0);
    EXPECT_GT(refused, 0);
    const std::string final = bench::read_bytes(file);
    std::set<std::string> found;
    for (const std::string& l : lines_of(final))
        found.insert(l);
    int lost = 0;
    for (int i = 0; i < appended; ++i)
        if (!found.contains("; appended " + std::to_string(i) + "\r\n")) ++lost;
    EXPECT_EQ(lost, 0) << "appended lines lost";
    EXPECT_NE(final.find("gauge01=Calvet!flaps, "), std::string::npos);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"panel.cfg", "panel.cfg.bak"}));
    fs::remove_all(dir);
}

} // namespace
