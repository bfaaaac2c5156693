/*
 * Drives model::Aircraft only through key events and ticks, and observes it through state() and
 * through publish into Tokens, a TokenWriter that records each token's last value. run_seconds
 * turns seconds into tick counts, and started_engine builds the running aircraft that several
 * tests begin from. Event and token ids are checked against the model's own tables and against
 * docs/model.md, so each documented id must actually be handled or written.
 */
#include "model/aircraft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

// Doubles and integers go into separate maps so a test can check which call wrote a token; at() on
// a token that was never written throws, which fails the test.
struct Tokens : model::TokenWriter {
    std::map<std::uint32_t, double> doubles;
    std::map<std::uint32_t, std::int32_t> ints;
    void write_double(std::uint32_t t, double v) override { doubles[t] = v; }
    void write_int(std::uint32_t t, std::int32_t v) override { ints[t] = v; }
};

// A fresh Tokens on each call, so the result holds only what this publish wrote.
Tokens published(const model::Aircraft& a) {
    Tokens t;
    a.publish(t);
    return t;
}

// The tick count is truncated toward zero, so any fraction of a tick is dropped, and zero seconds
// runs no tick.
void run_seconds(model::Aircraft& a, double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * model::kTicksPerSecond); ++i)
        a.tick();
}

// What the panel does for a start: battery, fuel, rich mixture, then the key's start event.
model::Aircraft started_engine() {
    // The same events the failure tests use: 66241 with 1 for the battery, 65957 for fuel, 65773
    // at the full-scale value 16384 for mixture, then 65931. Ten seconds then let the engine
    // settle at idle.
    model::Aircraft a;
    a.key_event(66241, 1);
    a.key_event(65957, 0);
    a.key_event(65773, 16384);
    a.key_event(65931, 0);
    run_seconds(a, 10);
    return a;
}

TEST(Model, EveryTokenWrittenIsDocumentedAndEveryDocumentedTokenWritten) {
    model::Aircraft a;
    Tokens t = published(a);
    std::set<std::uint32_t> written;
    for (auto& [id, v] : t.doubles)
        written.insert(id);
    for (auto& [id, v] : t.ints)
        written.insert(id);
    std::set<std::uint32_t> documented;
    for (const auto& info : model::token_table()) {
        documented.insert(info.id);
        // The table's integer flag must be true exactly when the token was written through
        // write_int.
        EXPECT_EQ(info.integer, t.ints.count(info.id) == 1) << info.id;
    }
    EXPECT_EQ(written, documented);
    EXPECT_EQ(t.ints.at(307), 0); // the fuel selector is an integer token
}

// Every listed event must return true from key_event with value 0; an id outside the table returns
// false.
TEST(Model, EveryDocumentedEventIsHandledAndUnknownOnesRefused) {
    model::Aircraft a;
    for (const auto& e : model::event_table())
        EXPECT_TRUE(a.key_event(e.id, 0)) << e.id;
    EXPECT_FALSE(a.key_event(12345, 0));
}

// Some switches use one event with values 1 and 0, others a separate off event, such as 66052 on
// and 66053 off.
struct SwitchCase {
    std::uint32_t on_event, on_value, off_event, off_value, token;
};

TEST(Model, SwitchEventsSetTheirTokens) {
    const SwitchCase cases[] = {
        {66241, 1, 66241, 0, 364}, {66242, 1, 66242, 0, 363}, {65750, 1, 65750, 0, 10},
        {66340, 1, 66340, 0, 367}, {66052, 1, 66053, 0, 11},  {66379, 1, 66379, 0, 619},
        {66072, 1, 66073, 0, 13},  {66240, 1, 66240, 0, 369}, {66059, 1, 66060, 0, 14},
    };
    for (const auto& c : cases) {
        // A new aircraft for each case, so one switch's state cannot carry into another case.
        model::Aircraft a;
        a.key_event(c.on_event, c.on_value);
        EXPECT_EQ(published(a).doubles.at(c.token), 1.0) << c.token;
        a.key_event(c.off_event, c.off_value);
        EXPECT_EQ(published(a).doubles.at(c.token), 0.0) << c.token;
    }
}

TEST(Model, FuelSelectorEventsWriteIntegerSettings) {
    model::Aircraft a;
    a.key_event(65957, 0);
    EXPECT_EQ(published(a).ints.at(307), 2);
    a.key_event(65958, 0);
    EXPECT_EQ(published(a).ints.at(307), 3);
    a.key_event(65955, 0);
    EXPECT_EQ(published(a).ints.at(307), 0);
}

TEST(Model, MagnetoEventsSetBothMagnetoTokens) {
    struct Case {
        std::uint32_t event;
        double left, right;
    };
    // All cases run in turn on one aircraft, so each event must set both tokens whatever the
    // previous magneto state was.
    const Case cases[] = {{65930, 1, 1}, {65928, 0, 1}, {65929, 1, 0}, {65927, 0, 0}};
    model::Aircraft a;
    for (const auto& c : cases) {
        a.key_event(c.event, 0);
        Tokens t = published(a);
        EXPECT_EQ(t.doubles.at(400), c.left) << c.event;
        EXPECT_EQ(t.doubles.at(399), c.right) << c.event;
    }
}

TEST(Model, LeverEventsScaleToUnitAndClamp) {
    model::Aircraft a;
    // Lever values scale by 1/16384: 8192 gives 0.5. The -244 passed as unsigned must still clamp
    // to 0.0, and 20000 clamps to 1.0.
    a.key_event(65697, 8192);
    a.key_event(65767, static_cast<std::uint32_t>(-244)); // below the column: negative
    a.key_event(65773, 20000);
    Tokens t = published(a);
    EXPECT_DOUBLE_EQ(t.doubles.at(392), 0.5);
    EXPECT_DOUBLE_EQ(t.doubles.at(394), 0.0);
    EXPECT_DOUBLE_EQ(t.doubles.at(393), 1.0);
    EXPECT_DOUBLE_EQ(t.doubles.at(130), 16384.0);
}

TEST(Model, FlapsTravelToEachDetentAtAWatchableRateOnlyWithPower) {
    model::Aircraft a;
    // Without bus power the flap command is given but the position must stay at 0; once the
    // battery is on, two seconds of travel must land between 2000 and 6000.
    a.key_event(65603, 1);
    run_seconds(a, 2);
    EXPECT_EQ(a.state().flap_position, 0.0); // no bus power: the motor does not run
    a.key_event(66241, 1);
    run_seconds(a, 2);
    const double after_two = a.state().flap_position;
    EXPECT_GT(after_two, 2000.0);
    EXPECT_LT(after_two, 6000.0);
    // Each detent is reached exactly and lies in the lever gauge's centred band.
    const struct {
        std::uint32_t event;
        double lo, hi;
    } detents[] = {
        {65603, 16380, 16383}, {65597, 5460, 5465}, {65599, 10920, 10930}, {65595, 0, 0}};
    for (const auto& d : detents) {
        a.key_event(d.event, 1);
        run_seconds(a, 10);
        Tokens t = published(a);
        EXPECT_EQ(t.doubles.at(329), t.doubles.at(328)) << d.event;
        EXPECT_GE(t.doubles.at(329), d.lo) << d.event;
        EXPECT_LE(t.doubles.at(329), d.hi) << d.event;
    }
}

TEST(Model, EngineStartsWithFuelMixtureAndIgnitionAndTheTachometerReadsRpm) {
    model::Aircraft a = started_engine();
    EXPECT_TRUE(a.state().running);
    Tokens t = published(a);
    const double rpm = t.doubles.at(136);
    EXPECT_GT(rpm, 600.0);
    EXPECT_LT(rpm, 800.0); // idle with the throttle closed
    // The tachometer shows v / 16384 * (truncate(scale) >> 2): that is the rpm itself.
    const auto n = static_cast<std::uint32_t>(t.doubles.at(154)) >> 2;
    EXPECT_DOUBLE_EQ(rpm / 16384.0 * n, rpm);
    // The key's running check: 390 x 100 / 608 is at least 3 while running.
    EXPECT_GE(t.doubles.at(390) * 100.0 / t.doubles.at(608), 3.0);
    // Full throttle for ten seconds must lift the engine well above idle.
    a.key_event(65697, 16384);
    run_seconds(a, 10);
    EXPECT_GT(a.state().rpm, 2300.0);
}

TEST(Model, EngineDoesNotStartWithoutAnyOfItsConditions) {
    struct Case {
        const char* missing;
        bool battery, fuel, mixture;
    };
    // Each case leaves out exactly one condition while still sending the start event 65931.
    const Case cases[] = {{"battery", false, true, true},
                          {"fuel", true, false, true},
                          {"mixture", true, true, false}};
    for (const auto& c : cases) {
        model::Aircraft a;
        if (c.battery) a.key_event(66241, 1);
        // Uses selector event 65958 (setting 3), not the 65957 (setting 2) that started_engine
        // uses, so either setting must allow a start.
        if (c.fuel) a.key_event(65958, 0);
        if (c.mixture) a.key_event(65773, 16384);
        a.key_event(65931, 0);
        run_seconds(a, 10);
        EXPECT_FALSE(a.state().running) << c.missing;
        EXPECT_EQ(a.state().rpm, 0.0) << c.missing;
        EXPECT_EQ(published(a).doubles.at(390), 0.0) << c.missing;
    }
}

TEST(Model, RunningEngineStopsWhenFuelMixtureOrIgnitionIsTakenAway) {
    struct Case {
        const char* what;
        std::uint32_t event, value;
    };
    // Each case starts from a freshly started engine and takes away one condition with the same
    // events the start used.
    const Case cases[] = {
        {"magnetos off", 65927, 0}, {"fuel off", 65955, 0}, {"mixture cut-off", 65773, 0}};
    for (const auto& c : cases) {
        model::Aircraft a = started_engine();
        ASSERT_TRUE(a.state().running) << c.what;
        a.key_event(c.event, c.value);
        run_seconds(a, 15);
        EXPECT_FALSE(a.state().running) << c.what;
        EXPECT_EQ(a.state().rpm, 0.0) << c.what;
    }
}

TEST(Model, EmptyTankStarvesTheEngine) {
    model::Aircraft a = started_engine();
    // state() gives write access, which lets the test empty the tank directly without any event.
    a.state().left_tank_gal = 0.0;
    run_seconds(a, 15);
    EXPECT_FALSE(a.state().running);
}

TEST(Model, TemperaturesRiseOverMinutesNotTicks) {
    model::Aircraft a = started_engine();
    Tokens t0 = published(a);
    const double cht0 = t0.doubles.at(415);
    // Just after the start, the cylinder head must still be within 40 of 15 degrees Celsius
    // converted to Rankine.
    EXPECT_NEAR(cht0, model::rankine_from_celsius(15.0), 40.0); // ten seconds in: still cool
    run_seconds(a, 120);
    Tokens t = published(a);
    // Rankine to Celsius: subtract 491.67 and multiply by 5/9, so 671.67 reads 100 degrees
    // Celsius.
    const double cht_c = (t.doubles.at(415) - 491.67) * 5.0 / 9.0;
    EXPECT_GT(cht_c, 80.0);
    EXPECT_LT(cht_c, 125.0);
    // Token 147 is read as 140 degrees at 16384, so 8192 reads 70 degrees; token 416 must carry
    // the same temperature times ten.
    const double oil_c = t.doubles.at(147) * 140.0 / 16384.0;
    EXPECT_GT(oil_c, 40.0); // off the oil gauge's 20 degree stop
    EXPECT_LT(oil_c, 85.0);
    EXPECT_NEAR(t.doubles.at(416), oil_c * 10.0, 1e-9);
    // Token 418 must exceed 30 × 144 = 4320.
    EXPECT_GT(t.doubles.at(418), 30.0 * 144.0); // oil pressure in the green
}

TEST(Model, BusVoltageFollowsBatteryStarterAndAlternator) {
    model::Aircraft a;
    // Before the battery switch the bus reads exactly 0.
    EXPECT_EQ(published(a).doubles.at(753), 0.0);
    a.key_event(66241, 1);
    run_seconds(a, 3);
    EXPECT_NEAR(a.state().bus_volts, 12.4, 0.05);
    a.key_event(66242, 1);
    a.key_event(65957, 0);
    a.key_event(65773, 16384);
    a.key_event(65931, 0);
    run_seconds(a, 1);
    // One second into cranking, the bus must have dropped below 11.5 from the 12.4 it held on
    // battery alone.
    EXPECT_LT(a.state().bus_volts, 11.5); // the starter pulls the battery down
    run_seconds(a, 10);
    // Ten seconds later, with the engine running, the bus must sit at 14.2.
    EXPECT_NEAR(a.state().bus_volts, 14.2, 0.05);
}

TEST(Model, VoltmeterUnitsCentreTheMarkerOnThePrintedVolts) {
    // Units printed at each whole volt from 10 to 15. The 12.5 check, halfway between the 12 and
    // 13 marks, shows the units are interpolated linearly between marks.
    const double marks[] = {4.8, 12.2, 19.5, 26.2, 33.2, 40.2};
    for (int v = 10; v <= 15; ++v)
        EXPECT_NEAR(model::voltmeter_units_from_volts(v), marks[v - 10], 1e-9) << v;
    EXPECT_NEAR(model::voltmeter_units_from_volts(12.5), (19.5 + 26.2) / 2, 1e-9);
    EXPECT_EQ(model::voltmeter_units_from_volts(0.0), 0.0);
}

// The live page reads the bus voltage back from the token: every voltage the model writes,
// below the printed scale, on it and above it, comes back as it went in.
TEST(Model, VoltmeterUnitsReadBackAsVolts) {
    // Voltages below 10 and above 15 must also round-trip, so both functions extend the scale past
    // its printed ends in a way that stays consistent; zero and negative units read 0 volts.
    for (double v : {9.5, 10.0, 10.6, 12.4, 13.0, 14.2, 15.0, 16.5})
        EXPECT_NEAR(model::volts_from_voltmeter_units(model::voltmeter_units_from_volts(v)), v,
                    1e-9)
            << v;
    EXPECT_EQ(model::volts_from_voltmeter_units(0.0), 0.0);
    EXPECT_EQ(model::volts_from_voltmeter_units(-3.0), 0.0);
}

} // namespace

namespace {

// docs/model.md lists every token and event of the model's own tables (and the tokens the
// gauges are bound to that the model leaves alone), and no others.
TEST(Model, DocumentedTableMatchesTheModel) {
    std::ifstream in(std::string(SOURCE_DIR) + "/docs/model.md");
    ASSERT_TRUE(in);
    std::set<std::uint32_t> doc_tokens, doc_bound, doc_events;
    // A line counts when it starts with one of the three prefixes; the ids are the comma-separated
    // text up to the next " |". If no " |" follows, substr takes the rest of the line.
    for (std::string line; std::getline(in, line);) {
        for (const auto& [prefix, set] : {std::pair{std::string("| token | "), &doc_tokens},
                                          std::pair{std::string("| bound token | "), &doc_bound},
                                          std::pair{std::string("| event | "), &doc_events}}) {
            if (line.rfind(prefix, 0) != 0) continue;
            std::istringstream ids(
                line.substr(prefix.size(), line.find(" |", prefix.size()) - prefix.size()));
            // stoul skips the space after each comma; text that is not a number throws, which
            // fails the test.
            for (std::string id; std::getline(ids, id, ',');)
                set->insert(std::stoul(id));
        }
    }
    std::set<std::uint32_t> tokens, bound, events;
    for (const auto& t : model::token_table())
        tokens.insert(t.id);
    for (const auto& t : model::bound_token_table())
        bound.insert(t.id);
    for (const auto& e : model::event_table())
        events.insert(e.id);
    // Each comparison is of whole sets, so an id that only the document has and an id that only
    // the model has both fail.
    EXPECT_EQ(doc_tokens, tokens);
    EXPECT_EQ(doc_bound, bound);
    EXPECT_EQ(doc_events, events);
}

} // namespace
