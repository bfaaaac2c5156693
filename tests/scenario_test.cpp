// The scenario language's own faults: each names the script and line and stops the run.
#include "bench/scenario/scenario.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string error_of(const std::string& script) {
    std::ostringstream log;
    bench::ScenarioOptions options;
    options.gauges_dir = DIST_DIR;
    try {
        bench::run_scenario_text(script, "t.scn", ".", log, options);
    } catch (const bench::ScenarioError& e) {
        return e.what();
    }
    return "";
}

TEST(Scenario, FaultsNameFileLineAndFault) {
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"panel\nfrobnicate 3\n", "t.scn:2: unknown command \"frobnicate\""},
        {"panel\nupdate\n", "t.scn:2: usage: update N"},
        {"panel\nupdate -1\n", "t.scn:2: not a whole number"},
        {"panel\n\n# c\nclick Nowhere 1 2\n", "t.scn:4: no gauge \"Nowhere\" on the panel"},
        {"panel\nexpect shown dunmere 9 1\n", "t.scn:2: dunmere has no element 9"},
        {"panel\nexpect sideways x\n", "t.scn:2: unknown expectation \"sideways\""},
        {"panel\nset 415 hot\n", "t.scn:2: not a number: \"hot\""},
        {"panel\nmodel off\n", "t.scn:2: model must come before panel"},
        {"panel missing.cfg\n", "t.scn:1: ./missing.cfg: no such file or folder"},
        {"panel a.cfg b.cfg\n", "t.scn:1: usage: panel [FILE] [--window N|IDENT]"},
        {"panel --window\n", "t.scn:1: usage: panel [FILE] [--window N|IDENT]"},
        {"panel\nexpect token 415 ~ 3\n", "t.scn:2: unknown comparison"},
        // Numbers out of the range of what they count: refused, never converted.
        {"panel\nupdate 4294967295\n",
         "t.scn:2: not a whole number from 0 to 100000: \"4294967295\""},
        {"panel\nupdate 100001\n", "t.scn:2: not a whole number from 0 to 100000"},
        {"panel\nupdate 2.5\n", "t.scn:2: not a whole number from 0 to 100000"},
        {"panel\nclick Master_Switches 1e300 2\n",
         "t.scn:2: not a whole number from -2147483648 to 2147483647: \"1e300\""},
        {"panel\nclick Master_Switches 1 -3e9\n",
         "t.scn:2: not a whole number from -2147483648 to 2147483647: \"-3e9\""},
        {"panel\nclick Master_Switches nan 2\n", "t.scn:2: not a number: \"nan\""},
        {"panel\nexpect events 1=1e300\n",
         "t.scn:2: not a whole number from -2147483648 to 4294967295: \"1e300\""},
        {"panel\nexpect events 1=-2147483649\n",
         "t.scn:2: not a whole number from -2147483648 to 4294967295"},
        {"panel\nexpect events 1e10=1\n", "t.scn:2: not a whole number from 0 to 4294967295"},
        {"panel\nexpect position dunmere 1 1e300 0\n",
         "t.scn:2: not a whole number from -2147483648 to 2147483647: \"1e300\""},
        {"panel\nexpect position dunmere 1 0 -nan\n", "t.scn:2: not a number: \"-nan\""},
        {"panel\nset 415 inf\n", "t.scn:2: not a number: \"inf\""},
        {"panel\nset 415 1e400\n", "t.scn:2: not a number: \"1e400\""},
        {"panel\nset 1e300 1\n", "t.scn:2: not a whole number from 0 to 4294967295"},
        {"panel\nsnapshot x.png dunmere nan\n", "t.scn:2: not a number: \"nan\""},
        {"panel\nsnapshot x.png 1e300\n", "t.scn:2: scale must be in (0, 16]"},
        // The panel's windows: a name two other windows share needs its window.
        {"panel --window 01\nclick Flaps 20 130\n",
         "t.scn:2: gauge \"Flaps\" is in several windows; name it with its window: 00/Flaps, "
         "02/Flaps"},
        {"panel\nclick 07/Flaps 20 130\n", "t.scn:2: no gauge \"07/Flaps\" on the panel"},
        {"panel\nwindow 07 open\n", "t.scn:2: no window '07' on this panel"},
        {"panel\nwindow 01 shut\n", "t.scn:2: usage: window N|IDENT open|close"},
        {"panel\nexpect window 01 open\n", "t.scn:2: window 01 is closed, expected open"},
        {"panel\nexpect window 9 open\n", "t.scn:2: no window \"9\" on the panel"},
        {"panel\nexpect picture window 9 w.png\n", "t.scn:2: no window \"9\" on the panel"},
    };
    for (const auto& c : cases) {
        const std::string err = error_of(c.script);
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << "got: " << err;
    }
    // A window the panel does not have: the windows it has are listed.
    const std::string err = error_of("panel --window 3\n");
    EXPECT_EQ(err.rfind("t.scn:1: ", 0), 0u) << err;
    EXPECT_NE(
        err.find("panel.cfg: no window \"3\"; the windows are: 00 \"Main Panel\" (MAIN_PANEL), "
                 "01 \"Engine Gauges\" (ENGINE_GAUGES) hidden"),
        std::string::npos)
        << err;
}

TEST(Scenario, FailedExpectationsSayWhatWasFound) {
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"model off\npanel\nset 415 491.67\nupdate 1\nexpect shown dunmere 1 5\n",
         "t.scn:5: dunmere element 1 shows 0.000000, expected 5"},
        {"panel\nclick Master_Switches 30 50\nexpect events 66241=0\n",
         "t.scn:3: expected events 66241=0, got 66241=1"},
        {"panel\nclick Master_Switches 30 50\nexpect events\n",
         "t.scn:3: expected events (none), got 66241=1"},
        {"panel\nupdate 1\nexpect image Master_Switches 2 0x1101\n",
         "t.scn:3: Master_Switches element 2 draws bitmap 0x1100, expected 0x1101"},
        {"model off\npanel\nset 136 3\nexpect token 136 > 3\n",
         "t.scn:4: token 136 is 3.000000, expected > 3"},
    };
    for (const auto& c : cases) {
        const std::string err = error_of(c.script);
        EXPECT_EQ(err, c.message);
    }
    EXPECT_EQ(error_of("model off\npanel\nset 136 3\nexpect token 136 = 3 # comment\n"), "");
}

// Values too small for a normal double are still numbers: they read as their nearest.
TEST(Scenario, TinyValuesAreNumbers) {
    EXPECT_EQ(error_of("model off\npanel\nset 415 1e-320\nexpect token 415 > 0\n"
                       "expect token 415 < 1e-319\nset 416 -4.9e-324\nexpect token 416 < 0\n"),
              "");
    EXPECT_EQ(error_of("model off\npanel\nset 415 1e-400\nexpect token 415 = 0\n"), "");
}

// A script run by its bare name from its own folder writes its snapshot there.
TEST(Scenario, SnapshotBesideAScriptNamedWithoutFolder) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::path(testing::TempDir()) / ("scenario_bare_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "snap.scn") << "panel\nsnapshot snap.png dunmere\n";
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    std::ostringstream log;
    bench::ScenarioOptions options;
    options.gauges_dir = DIST_DIR;
    std::string err;
    try {
        bench::run_scenario_file("snap.scn", log, options);
    } catch (const std::exception& e) {
        err = e.what();
    }
    fs::current_path(cwd);
    EXPECT_EQ(err, "");
    EXPECT_GT(fs::file_size(dir / "snap.png"), 0u);
    fs::remove_all(dir);
}

// What a script recorded on the live page uses: failure keys, a panel whose reader reported
// faults, and token edits that write the model's tokens at once, as the live panel does.
TEST(Scenario, FailureKeysProblemPanelsAndTokenEditsAsTheLivePanelRunsThem) {
    const struct {
        const char* script;
        const char* message;
    } faults[] = {
        {"panel\nfailure 20 maybe\n", "t.scn:2: usage: failure KEY on|off"},
        {"panel\nfailure 20\n", "t.scn:2: usage: failure KEY on|off"},
        {"panel\nfailure x on\n", "t.scn:2: not a number: \"x\""},
        {"panel\nfailure -1 on\n", "t.scn:2: not a whole number from 0 to 4294967295"},
        {"panel --with-problems --with-problems\n", "t.scn:1: usage: panel [FILE]"},
        {"panel --window 00 --window 01\n", "t.scn:1: usage: panel [FILE]"},
        {"panel\nclick \"Master_Switches 1 2\n", "t.scn:2: a quote (\") is not closed"},
    };
    for (const auto& c : faults) {
        const std::string err = error_of(c.script);
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << "got: " << err;
    }

    // A failed needle stands at value 0 until its key is cleared.
    EXPECT_EQ(error_of("model off\npanel\nset 415 1000\nupdate 1\nexpect bearing dunmere 1 "
                       "24.3 1\nfailure 20 on\nupdate 1\nexpect bearing dunmere 1 -41.1 1\n"
                       "failure 20 off\nupdate 1\nexpect bearing dunmere 1 24.3 1\n"),
              "");

    // The battery's click reaches the model at once; its token follows at the next update, or
    // at once when a token is set or released.
    EXPECT_EQ(error_of("panel\nclick Master_Switches 39 55\nexpect token 364 = 0\n"
                       "set 415 600\nexpect token 364 = 1\n"),
              "");
    EXPECT_EQ(error_of("panel\nset 415 600\nclick Master_Switches 39 55\nrelease 415\n"
                       "expect token 364 = 1\nexpect token 415 != 600\n"),
              "");

    // A panel with a line its reader cannot use stops a run, unless the script says to go on. A
    // file name with a blank or '#' is one word in quotes.
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::path(testing::TempDir()) / ("scenario problems " + std::to_string(getpid()));
    fs::create_directories(dir / "#1");
    std::ofstream(dir / "#1" / "panel.cfg") << "[Window00]\nsize_mm=300,300\n"
                                               "gauge00=Dunmere!dunmere, 0, 0\n"
                                               "gauge01=Nope!x, 0, 0\n";
    const std::string cfg = "\"" + (dir / "#1" / "panel.cfg").string() + "\"";
    EXPECT_NE(error_of("panel " + cfg + " # comment\n").find("the panel has problems"),
              std::string::npos);
    EXPECT_EQ(error_of("panel " + cfg +
                       " --with-problems\nupdate 2\nexpect shown \"dunmere\" 1 0 1e9 # comment\n"
                       "panel " +
                       cfg + " --window 00 --with-problems\n"),
              "");
    fs::remove_all(dir);
}

// What a hostile or careless script cannot do: name a failure key no gauge carries, write a
// picture outside its folder or under another extension, or flood a message with its text.
TEST(Scenario, RefusesWhatTheLivePanelRefusesAndWritesOnlyItsOwnPictures) {
    const struct {
        std::string script;
        const char* message;
    } cases[] = {
        {"panel\nfailure 424242 on\n",
         "t.scn:2: no gauge on this panel carries failure key 424242"},
        {"panel\nsnapshot ../notes.txt dunmere\n", "t.scn:2: the picture must be a .png file"},
        {"panel\nsnapshot ../x.png dunmere\n",
         "t.scn:2: the picture must lie inside the script's folder"},
        {"panel\nsnapshot /tmp/x.png\n",
         "t.scn:2: the picture must lie inside the script's folder"},
        {"panel\nexpect picture dunmere sub/../../r.png\n",
         "t.scn:2: the picture must lie inside the script's folder"},
        {"panel\n" + std::string(5000, 'x') + "\n",
         "t.scn:2: the line is 5000 characters long, at most 4096"},
        {"frob\x1b[2J\n", "t.scn:1: unknown command \"frob\\x1b[2J\""},
        {std::string(4000, 'y') + "\n", "t.scn:1: unknown command \"yyyy"},
        // Names with control bytes, escaped once however many parts the message passed.
        {"panel\nwindow \x1b[31m99 open\n", "t.scn:2: no window '\\x1b[31m99' on this panel"},
        {"panel\nwindow \"a\rb\" close\n", "t.scn:2: no window 'a\\x0db' on this panel"},
        {std::string("panel\nclick dun\0mere 1 1\n", 25),
         "t.scn:2: no gauge \"dun\\x00mere\" on the panel"},
        {"panel\nexpect window \x1b]0;x\x07 open\n",
         "t.scn:2: no window \"\\x1b]0;x\\x07\" on the panel"},
    };
    for (const auto& c : cases) {
        const std::string err = error_of(c.script);
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << "got: " << err;
        EXPECT_LT(err.size(), 400u);
    }
}

// Scripts are regular files, named from any folder.
TEST(Scenario, ScriptsAreRegularFilesNamedFromAnyFolder) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::path(testing::TempDir()) / ("scenario_files_" + std::to_string(getpid()));
    fs::create_directories(dir / "folder.scn");
    ASSERT_EQ(mkfifo((dir / "fifo.scn").c_str(), 0600), 0);
    const auto error_of_file = [](const fs::path& file) -> std::string {
        std::ostringstream log;
        bench::ScenarioOptions options;
        options.gauges_dir = DIST_DIR;
        try {
            bench::run_scenario_file(file, log, options);
        } catch (const bench::ScenarioError& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_EQ(error_of_file(dir / "folder.scn"),
              (dir / "folder.scn").string() +
                  ": not a regular file (a folder); a script is a text file");
    EXPECT_EQ(error_of_file(dir / "fifo.scn"),
              (dir / "fifo.scn").string() +
                  ": not a regular file (a FIFO); a script is a text file");
    EXPECT_EQ(error_of_file(dir / "none.scn"), (dir / "none.scn").string() + ": no such file");

    // Named without a folder, a script's missing reference picture is written beside it.
    std::ofstream(dir / "k.scn") << "panel\nexpect picture dunmere ref.png\n";
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    const std::string err = error_of_file("k.scn");
    fs::current_path(cwd);
    EXPECT_EQ(err.rfind("k.scn: 1 reference picture(s) were missing", 0), 0u) << err;
    EXPECT_TRUE(fs::is_regular_file(dir / "ref.png"));
    fs::remove_all(dir);
}

} // namespace
