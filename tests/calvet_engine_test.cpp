// Calvet: master switches, fuel selector, ignition key and engine quadrant, alone and together
// (the engine start runs across four gauges that meet only through the module's shared state).
#include "calvet_fixture.hpp"
#include "tables/calvet.hpp"

#include <cmath>
#include <limits>

namespace calvet_test {
namespace {

using host::KeyEvent;
using panel::kMouseLeftDrag;
using panel::kMouseLeftSingle;

// Gauge pixels inside the mouse areas, the tokens the gauges read and the tables of cases: one
// source with the Windows test program (tests/tables/calvet.hpp).
using namespace tables::calvet;

constexpr KeyEvent kMagnetoOff = tables::calvet::kMagnetoOff<KeyEvent>,
                   kRightMagneto = tables::calvet::kRightMagneto<KeyEvent>,
                   kLeftMagneto = tables::calvet::kLeftMagneto<KeyEvent>,
                   kBothMagnetos = tables::calvet::kBothMagnetos<KeyEvent>,
                   kStart = tables::calvet::kStart<KeyEvent>;

class Cockpit : public CalvetTest {
  protected:
    void install_all() {
        master = &install("Master_Switches");
        fuel = &install("Fuel_Switch");
        key = &install("Magneto_Switch");
        quadrant = &install("Quadrant");
    }
    Events click_at(host::Gauge& g, Point p) { return click(g, p.x, p.y); }
    double key_shown() const { return shown(*key, 1); }

    host::Gauge* master = nullptr;
    host::Gauge* fuel = nullptr;
    host::Gauge* key = nullptr;
    host::Gauge* quadrant = nullptr;
};

// ---- Master switches --------------------------------------------------------------------------

using MasterSwitches = Cockpit;

using MasterCase = tables::calvet::MasterCase<KeyEvent>;

TEST_P(MasterSwitches, ClickSendsTheInterlockedEventsInOrder) {
    const auto cases = master_cases<KeyEvent>();
    install_all();
    for (const MasterCase& c : cases) {
        SCOPED_TRACE(c.name);
        ps.set(kBatteryToken, c.battery);
        ps.set(kAlternatorToken, c.alternator);
        ps.update(*master);
        // Tree order: root, alternator button, battery button.
        EXPECT_EQ(shown(*master, 1), c.alternator);
        EXPECT_EQ(shown(*master, 2), c.battery);
        EXPECT_EQ(click_at(*master, c.at), c.expected);
    }
}

TEST_P(MasterSwitches, ClicksActOnTheLatchesUntilTheNextUpdateOverwritesThem) {
    install_all();
    ps.update(*master); // both simulator states 0
    EXPECT_EQ(click_at(*master, kAlternatorOn), (Events{{66242, 1}, {66241, 1}}));
    EXPECT_EQ(click_at(*master, kBatteryOn), Events{}); // latch already 1
    EXPECT_EQ(click_at(*master, kBatteryOff), (Events{{66242, 0}, {66241, 0}}));
    EXPECT_EQ(click_at(*master, kAlternatorOff), Events{}); // pulled off too
    EXPECT_EQ(click_at(*master, kBatteryOn), (Events{{66241, 1}}));
    // The simulator ignored everything: the next update brings both latches back to 0.
    ps.update(*master);
    EXPECT_EQ(shown(*master, 2), 0);
    EXPECT_EQ(click_at(*master, kBatteryOn), (Events{{66241, 1}}));
    // A fractional simulator state truncates.
    ps.set(kBatteryToken, 0.9);
    ps.update(*master);
    EXPECT_EQ(shown(*master, 2), 0);
    EXPECT_EQ(click_at(*master, kBatteryOff), Events{});
}

CALVET_BOTH_BUILDS(MasterSwitches);

// ---- Fuel selector ----------------------------------------------------------------------------

using FuelSelector = Cockpit;

TEST_P(FuelSelector, KnobMapsTheIntegerSelectorToStateAndPicture) {
    install_all();
    ASSERT_TRUE(ps.is_integer_token(kFuelToken));
    for (auto [value, image] : kFuelKnobCases) {
        SCOPED_TRACE(value);
        ps.set(kFuelToken, value);
        ps.update(*fuel);
        EXPECT_EQ(shown(*fuel, 1), image);
    }
}

TEST_P(FuelSelector, ClicksSendTheirCommandsWhateverTheState) {
    install_all();
    EXPECT_EQ(click_at(*fuel, kLeftTank), (Events{{65957, 0}}));
    EXPECT_EQ(click_at(*fuel, kRightTank), (Events{{65958, 0}}));
    EXPECT_EQ(click_at(*fuel, kFuelOff), (Events{{65955, 0}, kMagnetoOff}));
    EXPECT_EQ(click(*fuel, 85, 110), Events{}); // lower part of the knob
    // A click changes nothing until the simulator's selector changes.
    ps.update(*fuel);
    EXPECT_EQ(shown(*fuel, 1), 0);
}

CALVET_BOTH_BUILDS(FuelSelector);

// ---- Return values of every mouse function -----------------------------------------------------

using MouseResults = Cockpit;

TEST_P(MouseResults, FuelAndKeyFunctionsReturnOneAllOthersZero) {
    for (const MouseResultCase& c : kMouseResults) {
        SCOPED_TRACE(std::string(c.gauge) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
        host::Gauge* g = nullptr;
        for (auto& installed : ps.gauges())
            if (installed->name() == c.gauge) g = installed.get();
        if (!g) g = &install(c.gauge);
        auto result = ps.click(*g, c.x, c.y);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.result);
    }
}

CALVET_BOTH_BUILDS(MouseResults);

// ---- Engine quadrant --------------------------------------------------------------------------

using Quadrant = Cockpit;

TEST_P(Quadrant, LeverValueFollowsThePointerHeight) {
    install_all();
    const panel::MouseRect* list = quadrant->header()->mouse_list;
    for (const LeverColumn& lever : kLevers) {
        const panel::MouseRect& single = list[lever.first_child];
        const panel::MouseRect& drag = list[lever.first_child + 1];
        // Two children with the same box and function, one per mouse action.
        ASSERT_EQ(single.function, drag.function);
        ASSERT_EQ(single.mouse_flags, kMouseLeftSingle);
        ASSERT_EQ(drag.mouse_flags, kMouseLeftDrag);
        for (auto [y, value] : kLeverValues) {
            SCOPED_TRACE("lever event " + std::to_string(lever.event) + " y " + std::to_string(y));
            const Events expected{{lever.event, static_cast<std::uint32_t>(value)}};
            // The function as the panel system calls it, with any point it is given.
            panel::MousePoint point{lever.x, y};
            ps.clear_key_events();
            EXPECT_EQ(single.function(&point, kMouseLeftSingle), 0u);
            EXPECT_EQ(take_events(), expected);
            // Through the mouse dispatch wherever the column's box reaches (y 9 to 103),
            // with either mouse action.
            if (y >= kLeverBoxTop && y <= kLeverBoxBottom) {
                EXPECT_EQ(click(*quadrant, lever.x, y, kMouseLeftSingle), expected);
                EXPECT_EQ(click(*quadrant, lever.x, y, kMouseLeftDrag), expected);
            }
        }
    }
}

TEST_P(Quadrant, AuxiliaryKnobAndOutsideTheColumnsSendNothing) {
    install_all();
    EXPECT_EQ(click(*quadrant, 10, 20), Events{});
    EXPECT_EQ(click(*quadrant, kMixtureX, 5), Events{});   // above the column's child box
    EXPECT_EQ(click(*quadrant, kMixtureX, 105), Events{}); // below it
    EXPECT_EQ(click(*quadrant, 52, 50), Events{});         // between two columns
}

CALVET_BOTH_BUILDS(Quadrant);

// ---- Ignition key -----------------------------------------------------------------------------

using IgnitionKey = Cockpit;

TEST_P(IgnitionKey, FirstUpdateTakesThePositionFromTheMagnetos) {
    for (const KeyFirstUpdateCase& c : kKeyFirstUpdate) {
        SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.second));
        unload();
        load();
        install_all();
        ps.set(kFirstMagnetoToken, c.first);
        ps.set(kSecondMagnetoToken, c.second);
        ps.clear_calls();
        EXPECT_EQ(updates(*key, 1), Events{});
        EXPECT_EQ(key_shown(), c.position);
        // Read once each, 400 then 399 then 130, each through its own prepare-refresh pair on a
        // module variable that is not the key element's.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;
        for (const host::ServiceCall& call : ps.calls())
            if (call.offset == 152 || call.offset == 160) {
                auto* v = reinterpret_cast<panel::ModuleVariable*>(call.args.at(0));
                EXPECT_NE(v, key->elements()[1].variable);
                reads.push_back({call.offset, v->token});
            }
        EXPECT_EQ(reads,
                  (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                      {152, 400}, {160, 400}, {152, 399}, {160, 399}, {152, 130}, {160, 130}}));
        // Later updates do not read them again.
        ps.set(kFirstMagnetoToken, 0);
        ps.set(kSecondMagnetoToken, 0);
        ps.update(*key);
        EXPECT_EQ(key_shown(), c.position);
    }
}

TEST_P(IgnitionKey, TurnsSendMagnetoEventsOnlyWhileTheEngineFlagIsSet) {
    install_all();
    ps.update(*key);
    // Flag 0: turning right through 1 to 3 and into start sends nothing (no fuel, no start).
    for (int position = 1; position <= 4; ++position) {
        EXPECT_EQ(click_at(*key, kKeyRight), Events{});
        ps.update(*key);
        EXPECT_EQ(key_shown(), position);
    }
    EXPECT_EQ(click_at(*key, kKeyRight), Events{}); // stays in start
    EXPECT_EQ(click_at(*key, kKeyLeft), Events{});  // 3
    EXPECT_EQ(click_at(*key, kKeyLeft), Events{});  // 2
    EXPECT_EQ(click_at(*key, kKeyLeft), Events{});  // 1
    EXPECT_EQ(click_at(*key, kKeyLeft), Events{kMagnetoOff});
    EXPECT_EQ(click_at(*key, kKeyLeft), Events{kMagnetoOff}); // again at off
    // Between the halves and right of the start symbol nothing runs.
    EXPECT_EQ(click(*key, 49, 40), Events{});
    EXPECT_EQ(click(*key, 105, 40), Events{});
}

TEST_P(IgnitionKey, PassedRunningCheckAtOffSetsTheFlagSilently) {
    install_all();
    ps.set(kFuelToken, 2);
    ps.set(kMixtureToken, 16384);
    ps.set(kEngineTurningToken, 2400);
    ps.set(kEngineReferenceToken, 2700);
    ps.update(*fuel);
    // 18 updates count the load delay down; the 19th is the first running check.
    EXPECT_EQ(updates(*key, 18), Events{});
    EXPECT_EQ(updates(*key, 1), Events{});
    EXPECT_EQ(key_shown(), 0);
    // The flag is set: each turn now sends the event of the new position.
    EXPECT_EQ(click_at(*key, kKeyRight), Events{kRightMagneto});
    EXPECT_EQ(click_at(*key, kKeyRight), Events{kLeftMagneto});
    EXPECT_EQ(click_at(*key, kKeyRight), Events{kBothMagnetos});
    EXPECT_EQ(click_at(*key, kKeyRight), Events{}); // start: arms nothing new, sends nothing
    EXPECT_EQ(click_at(*key, kKeyLeft), Events{kBothMagnetos});
    EXPECT_EQ(click_at(*key, kKeyLeft), Events{kLeftMagneto});
    EXPECT_EQ(click_at(*key, kKeyLeft), Events{kRightMagneto});
    EXPECT_EQ(click_at(*key, kKeyLeft), Events{kMagnetoOff}); // clears the flag
    EXPECT_EQ(click_at(*key, kKeyRight), Events{});
}

using RunningCase = tables::calvet::RunningCase<KeyEvent>;

TEST_P(IgnitionKey, RunningCheckDecidesFromSpeedFuelAndMixture) {
    const auto cases = running_cases<KeyEvent>();
    for (const RunningCase& c : cases) {
        SCOPED_TRACE(c.name);
        unload();
        load();
        install_all();
        ps.set(kFirstMagnetoToken, c.first_magneto);
        ps.set(kSecondMagnetoToken, c.second_magneto);
        ps.set(kFuelToken, c.fuel);
        ps.set(kMixtureToken, c.mixture);
        ps.set(kEngineTurningToken, c.turning);
        ps.set(kEngineReferenceToken, c.reference);
        ps.update(*fuel);
        EXPECT_EQ(updates(*key, 18), Events{});
        ps.clear_calls();
        EXPECT_EQ(updates(*key, 1), c.expected);
        // The check reads 390 and then 608, each through its own prepare-refresh pair.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;
        for (const host::ServiceCall& call : ps.calls())
            if (call.offset == 152 || call.offset == 160)
                reads.push_back({call.offset,
                                 reinterpret_cast<panel::ModuleVariable*>(call.args.at(0))->token});
        EXPECT_EQ(reads, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                             {152, 390}, {160, 390}, {152, 608}, {160, 608}}));
        // Once the delay has run out the check runs on every update.
        Events twice = c.expected;
        twice.insert(twice.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(updates(*key, 2), twice);
    }
}

TEST_P(IgnitionKey, TurnToOffReloadsTheRunningCheckDelay) {
    install_all();
    EXPECT_EQ(updates(*key, 18), Events{});
    EXPECT_EQ(updates(*key, 1), Events{kMagnetoOff}); // engine stopped
    EXPECT_EQ(click_at(*key, kKeyLeft), Events{kMagnetoOff});
    EXPECT_EQ(updates(*key, 80), Events{});
    EXPECT_EQ(updates(*key, 1), Events{kMagnetoOff});
}

CALVET_BOTH_BUILDS(IgnitionKey);

// ---- The engine start, across the gauges -------------------------------------------------------

using EngineStart = Cockpit;

TEST_P(EngineStart, WholeStartRunAndStop) {
    install_all();
    ps.update(*master);
    ps.update(*fuel);
    ps.update(*key); // first update: key off, mixture 0
    EXPECT_EQ(key_shown(), 0);

    // Battery on; the simulator follows.
    EXPECT_EQ(click_at(*master, kBatteryOn), (Events{{66241, 1}}));
    ps.set(kBatteryToken, 1);
    ps.update(*master);
    // Left tank; the simulator's selector reads 2.
    EXPECT_EQ(click_at(*fuel, kLeftTank), (Events{{65957, 0}}));
    ps.set(kFuelToken, 2);
    ps.update(*fuel);
    EXPECT_EQ(shown(*fuel, 1), 1);
    // Mixture rich: a click near the top of its column.
    EXPECT_EQ(click(*quadrant, kMixtureX, 10), (Events{{65773, 13938}}));

    // Key right through its positions: the engine flag is not set, so no magneto events.
    for (int position = 1; position <= 3; ++position) {
        EXPECT_EQ(click_at(*key, kKeyRight), Events{});
        EXPECT_EQ(updates(*key, 1), Events{});
        EXPECT_EQ(key_shown(), position);
    }
    EXPECT_EQ(click_at(*key, kKeyRight), Events{}); // start, armed
    // 36 counted updates in start, then the spring-back with the start event.
    EXPECT_EQ(updates(*key, 36), Events{});
    EXPECT_EQ(key_shown(), 4);
    EXPECT_EQ(updates(*key, 1), Events{kStart});
    EXPECT_EQ(key_shown(), 3);

    // The engine turns; the running check waits 80 updates, then confirms on every update.
    ps.set(kEngineTurningToken, 2400);
    ps.set(kEngineReferenceToken, 2700);
    EXPECT_EQ(updates(*key, 80), Events{});
    EXPECT_EQ(updates(*key, 3), (Events{kBothMagnetos, kBothMagnetos, kBothMagnetos}));
    // Running, the turn to right magneto sends its event; the check follows the position.
    EXPECT_EQ(click_at(*key, kKeyLeft), Events{kLeftMagneto});
    EXPECT_EQ(updates(*key, 1), Events{kLeftMagneto});
    EXPECT_EQ(click_at(*key, kKeyRight), Events{kBothMagnetos});
    // The engine stops: the check sends the magneto off event and clears the flag.
    ps.set(kEngineTurningToken, 0);
    EXPECT_EQ(updates(*key, 2), (Events{kMagnetoOff, kMagnetoOff}));
    EXPECT_EQ(click_at(*key, kKeyLeft), Events{});
}

TEST_P(EngineStart, StartIsArmedOnlyWithFuelBatteryAndRichMixture) {
    for (const StartCase& c : kStartCases) {
        SCOPED_TRACE(c.name);
        unload();
        load();
        install_all();
        ps.set(kFuelToken, c.fuel);
        ps.set(kBatteryToken, c.battery);
        ps.set(kMixtureToken, c.mixture_token);
        ps.update(*master);
        ps.update(*fuel);
        ps.update(*key);
        if (c.mixture_y >= 0) click(*quadrant, kMixtureX, c.mixture_y);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(click_at(*key, kKeyRight), Events{});
        EXPECT_EQ(updates(*key, 36), Events{});
        EXPECT_EQ(updates(*key, 1), c.armed ? Events{kStart} : Events{});
        EXPECT_EQ(key_shown(), 3);
    }
}

TEST_P(EngineStart, ArmedStartSurvivesBatteryAndMixtureButNotFuelOff) {
    install_all();
    ps.set(kFuelToken, 2);
    ps.set(kBatteryToken, 1);
    ps.set(kMixtureToken, 16384);
    ps.update(*master);
    ps.update(*fuel);
    ps.update(*key);
    for (int i = 0; i < 4; ++i)
        click_at(*key, kKeyRight);
    EXPECT_EQ(updates(*key, 5), Events{});
    // Battery and mixture going away after the click do not disarm it.
    ps.set(kBatteryToken, 0);
    ps.update(*master);
    EXPECT_EQ(click(*quadrant, kMixtureX, 66), (Events{{65773, 244}}));
    EXPECT_EQ(updates(*key, 31), Events{});
    EXPECT_EQ(updates(*key, 1), Events{kStart});

    // Armed again; the fuel off click clears the flag, so the spring-back sends nothing.
    ps.set(kBatteryToken, 1);
    ps.update(*master);
    click(*quadrant, kMixtureX, 10);
    click_at(*key, kKeyRight);
    EXPECT_EQ(updates(*key, 3), Events{});
    EXPECT_EQ(click_at(*fuel, kFuelOff), (Events{{65955, 0}, kMagnetoOff}));
    EXPECT_EQ(updates(*key, 33), Events{});
    EXPECT_EQ(updates(*key, 1), Events{});
    EXPECT_EQ(key_shown(), 3);
}

TEST_P(EngineStart, FuelOffStopsARunningEngine) {
    install_all();
    ps.set(kFirstMagnetoToken, 1);
    ps.set(kSecondMagnetoToken, 1);
    ps.set(kFuelToken, 3);
    ps.set(kMixtureToken, 16384);
    ps.set(kEngineTurningToken, 2400);
    ps.set(kEngineReferenceToken, 2700);
    ps.update(*fuel);
    EXPECT_EQ(updates(*key, 18), Events{});
    EXPECT_EQ(updates(*key, 1), Events{kBothMagnetos}); // running, flag set
    EXPECT_EQ(click_at(*fuel, kFuelOff), (Events{{65955, 0}, kMagnetoOff}));
    // The key stays at both; with the flag cleared a turn sends nothing.
    EXPECT_EQ(click_at(*key, kKeyLeft), Events{});
    EXPECT_EQ(click_at(*key, kKeyRight), Events{});
    // Tank clicks neither set the flag nor send magneto events.
    EXPECT_EQ(click_at(*fuel, kRightTank), (Events{{65958, 0}}));
    EXPECT_EQ(click_at(*key, kKeyLeft), Events{});
}

TEST_P(EngineStart, TurningBackFromStartByHandKeepsCountAndDelay) {
    install_all();
    ps.set(kFuelToken, 2);
    ps.set(kBatteryToken, 1);
    ps.set(kMixtureToken, 16384);
    ps.update(*master);
    ps.update(*fuel);
    ps.update(*key); // running check delay 17 left
    for (int i = 0; i < 4; ++i)
        click_at(*key, kKeyRight);
    EXPECT_EQ(updates(*key, 10), Events{}); // start tick count 10
    // Back to both by hand: the armed flag sends the magneto event, no start event.
    EXPECT_EQ(click_at(*key, kKeyLeft), Events{kBothMagnetos});
    // The delay was not reloaded: 17 quiet updates, then the check finds the engine stopped.
    EXPECT_EQ(updates(*key, 17), Events{});
    EXPECT_EQ(updates(*key, 1), Events{kMagnetoOff});
    // The tick count was not reset: the next start springs back after 37 - 10 updates.
    EXPECT_EQ(click_at(*key, kKeyRight), Events{});
    EXPECT_EQ(updates(*key, 26), Events{});
    EXPECT_EQ(updates(*key, 1), Events{kStart});
}

CALVET_BOTH_BUILDS(EngineStart);

} // namespace
} // namespace calvet_test
