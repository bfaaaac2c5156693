// The scenario language's own faults: each names the script and line and stops the run.
#include "bench/scenario/scenario.hpp"

#include <gtest/gtest.h>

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

} // namespace
