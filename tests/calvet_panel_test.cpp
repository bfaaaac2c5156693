// Calvet: flap lever, push switches, panel-light switch and bar indicators.
#include "calvet_fixture.hpp"
#include "tables/calvet.hpp"

namespace calvet_test {
namespace {

using host::KeyEvent;

// The tables of cases: one source with the Windows test program (tests/tables/calvet.hpp).
using tables::calvet::kBars;
using tables::calvet::kFlapHandleToken;
using tables::calvet::kFlapPictures;
using tables::calvet::kFlapPositionToken;
using tables::calvet::kHandleDetents;
using tables::calvet::kPanelLightClicks;
using tables::calvet::kPanelLightPictures;
using tables::calvet::kSwitches;
using tables::calvet::PushSwitch;

class PanelGauges : public CalvetTest {
  protected:
    // The battery master latch at 1, as Master_Switches sets it from the simulator.
    void battery_on() {
        host::Gauge& master = install("Master_Switches");
        ps.set(364, 1);
        ps.update(master);
    }
};

// ---- Flaps ------------------------------------------------------------------------------------

using Flaps = PanelGauges;

constexpr auto& kDetentEvent = tables::calvet::kDetentEvent<KeyEvent>;
constexpr int kLeverX = tables::calvet::kFlapLeverX, kLeverUpY = tables::calvet::kFlapLeverUpY,
              kLeverDownY = tables::calvet::kFlapLeverDownY;

TEST_P(Flaps, NothingHappensWithoutBattery) {
    host::Gauge& flaps = install("Flaps");
    ps.set(kFlapHandleToken, 5460);
    ps.update(flaps);
    const std::pair<int, int> areas[] = {
        {20, 30}, {20, 65}, {20, 100}, {20, 135}, {kLeverX, kLeverUpY}, {kLeverX, kLeverDownY}};
    for (auto [x, y] : areas) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        EXPECT_EQ(click(flaps, x, y), Events{});
    }
    // Nor did the lever steps move the detent: with power, a step goes from the simulator's.
    battery_on();
    EXPECT_EQ(click(flaps, kLeverX, kLeverDownY), Events{kDetentEvent[2]});
}

TEST_P(Flaps, BoxesSelectTheirDetentDirectly) {
    battery_on();
    host::Gauge& flaps = install("Flaps");
    ps.update(flaps);
    const std::pair<int, KeyEvent> boxes[] = {{30, kDetentEvent[0]},
                                              {65, kDetentEvent[1]},
                                              {100, kDetentEvent[2]},
                                              {135, kDetentEvent[3]}};
    for (auto [y, event] : boxes)
        EXPECT_EQ(click(flaps, 20, y), Events{event});
    // Boxes do not touch the detent: the lever still steps from the simulator's handle (0).
    EXPECT_EQ(click(flaps, kLeverX, kLeverDownY), Events{kDetentEvent[1]});
    // Between boxes, and on the lever between its two areas, nothing runs.
    EXPECT_EQ(click(flaps, 20, 50), Events{});
    EXPECT_EQ(click(flaps, kLeverX, 80), Events{});
    EXPECT_EQ(click(flaps, kLeverX, 95), Events{});
    EXPECT_EQ(click(flaps, kLeverX, 109), Events{});
}

TEST_P(Flaps, HandlePositionGivesTheDetentTheLeverStepsFrom) {
    // Handle position -> detent; the step up and the step down from it, each after an update.
    battery_on();
    host::Gauge& flaps = install("Flaps");
    for (auto [handle, detent] : kHandleDetents) {
        SCOPED_TRACE(handle);
        ps.set(kFlapHandleToken, handle);
        ps.update(flaps);
        EXPECT_EQ(click(flaps, kLeverX, kLeverUpY), Events{kDetentEvent[std::max(detent - 1, 0)]});
        ps.update(flaps);
        EXPECT_EQ(click(flaps, kLeverX, kLeverDownY),
                  Events{kDetentEvent[std::min(detent + 1, 3)]});
    }
}

TEST_P(Flaps, LeverStepsRepeatAtTheEndsAndAccumulateBetweenUpdates) {
    battery_on();
    host::Gauge& flaps = install("Flaps");
    ps.update(flaps); // handle 0: detent 0
    EXPECT_EQ(click(flaps, kLeverX, kLeverUpY), Events{kDetentEvent[0]});
    EXPECT_EQ(click(flaps, kLeverX, kLeverUpY), Events{kDetentEvent[0]});
    // Two steps down before the next update step twice.
    EXPECT_EQ(click(flaps, kLeverX, kLeverDownY), Events{kDetentEvent[1]});
    EXPECT_EQ(click(flaps, kLeverX, kLeverDownY), Events{kDetentEvent[2]});
    EXPECT_EQ(click(flaps, kLeverX, kLeverDownY), Events{kDetentEvent[3]});
    EXPECT_EQ(click(flaps, kLeverX, kLeverDownY), Events{kDetentEvent[3]});
    // The update brings the detent back to the simulator's handle.
    ps.update(flaps);
    EXPECT_EQ(click(flaps, kLeverX, kLeverDownY), Events{kDetentEvent[1]});
}

TEST_P(Flaps, LeverPictureFollowsTheFlapsTowardsTheHandle) {
    host::Gauge& flaps = install("Flaps");
    for (const auto& c : kFlapPictures) {
        SCOPED_TRACE(std::to_string(c.handle) + " " + std::to_string(c.flaps));
        ps.set(kFlapHandleToken, c.handle);
        ps.set(kFlapPositionToken, c.flaps);
        ps.update(flaps);
        // Tree order: root, bar, lever. The bar shows the truncated flap position.
        EXPECT_EQ(shown(flaps, 1), static_cast<double>(static_cast<std::uint32_t>(c.flaps)));
        EXPECT_EQ(shown(flaps, 2), c.image);
    }
}

CALVET_BOTH_BUILDS(Flaps);

// ---- Push switches ----------------------------------------------------------------------------

using PushSwitches = PanelGauges;

class PushSwitchTest : public PushSwitches {
  protected:
    void SetUp() override {
        PushSwitches::SetUp();
        gauge = &install("Misc_Switches");
    }
    void set_all(double v) {
        for (const PushSwitch& s : kSwitches)
            if (s.token) ps.set(s.token, v);
    }
    Events cap(const PushSwitch& s) { return click(*gauge, s.x + 20, 15); }
    Events lamp(const PushSwitch& s) { return click(*gauge, s.x + 20, 65); }
    static Events pressed(const PushSwitch& s) { return s.press ? Events{{s.press, 1}} : Events{}; }
    static Events released(const PushSwitch& s) {
        return s.release ? Events{{s.release, 0}} : Events{};
    }
    host::Gauge* gauge = nullptr;
};

TEST_P(PushSwitchTest, CapPressesAndLampReleasesEachOnce) {
    set_all(0);
    ps.update(*gauge);
    for (const PushSwitch& s : kSwitches) {
        SCOPED_TRACE(s.n);
        EXPECT_EQ(lamp(s), Events{}); // released already
        EXPECT_EQ(cap(s), pressed(s));
        EXPECT_EQ(cap(s), Events{});                      // pressed already
        EXPECT_EQ(click(*gauge, s.x + 20, 40), Events{}); // between cap and pictogram
        ps.update(*gauge);
        // Switches 1 and 2 show their latch, 3 to 7 the simulator's state (still 0).
        EXPECT_EQ(shown(*gauge, s.n), s.n <= 2 ? 1 : 0);
        EXPECT_EQ(lamp(s), released(s));
        EXPECT_EQ(lamp(s), Events{});
        ps.update(*gauge);
        EXPECT_EQ(shown(*gauge, s.n), 0);
    }
}

TEST_P(PushSwitchTest, FirstUpdateLoadsTheLatchFromTheSimulator) {
    set_all(1);
    ps.update(*gauge);
    for (const PushSwitch& s : kSwitches) {
        SCOPED_TRACE(s.n);
        EXPECT_EQ(shown(*gauge, s.n), s.token ? 1 : 0);
        if (!s.token) continue;
        EXPECT_EQ(cap(s), Events{});
        EXPECT_EQ(lamp(s), released(s));
    }
}

TEST_P(PushSwitchTest, LaterSimulatorChangesShowOnlyOnSwitchesThreeToSeven) {
    set_all(0);
    ps.update(*gauge);
    set_all(1); // turned on elsewhere
    ps.update(*gauge);
    for (const PushSwitch& s : kSwitches) {
        if (!s.token) continue;
        SCOPED_TRACE(s.n);
        // Switch 1 shows its latch; 3 to 7 the simulator's state. Every latch is still 0.
        EXPECT_EQ(shown(*gauge, s.n), s.n == 1 ? 0 : 1);
        EXPECT_EQ(cap(s), pressed(s));
    }
    set_all(0); // turned off elsewhere, latches 1
    ps.update(*gauge);
    for (const PushSwitch& s : kSwitches) {
        if (!s.token) continue;
        SCOPED_TRACE(s.n);
        EXPECT_EQ(shown(*gauge, s.n), s.n == 1 ? 1 : 0);
        EXPECT_EQ(cap(s), Events{});
        EXPECT_EQ(lamp(s), released(s));
    }
}

TEST_P(PushSwitchTest, TokenValuesTruncateAndOddLatchesAreLeftAlone) {
    const struct {
        double token;
        double picture; // of the switches with a token
        bool acts;      // the press and release functions act on the loaded latch
    } cases[] = {{0.9, 0, true}, {2, 2, false}, {1.99, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        unload();
        load();
        gauge = &install("Misc_Switches");
        set_all(c.token);
        ps.update(*gauge);
        for (const PushSwitch& s : kSwitches) {
            if (!s.token) continue;
            SCOPED_TRACE(s.n);
            EXPECT_EQ(shown(*gauge, s.n), c.picture);
            const bool latch_one = c.picture == 1;
            EXPECT_EQ(cap(s), c.acts && !latch_one ? pressed(s) : Events{});
            EXPECT_EQ(lamp(s), c.acts ? released(s) : Events{});
        }
    }
}

CALVET_BOTH_BUILDS(PushSwitchTest);

// ---- Panel light switch -----------------------------------------------------------------------

using PanelLight = PanelGauges;

TEST_P(PanelLight, ClicksAlternateFromLoadWhateverThePicture) {
    host::Gauge& g = install("PanelLight_Switch");
    ps.set(10, 1); // the lights are on already
    ps.update(g);
    EXPECT_EQ(shown(g, 1), 1);
    for (std::uint32_t v : kPanelLightClicks)
        EXPECT_EQ(click(g, 15, 14), (Events{{65750, v}}));
    // The picture is the simulator's, not the latch's.
    ps.update(g);
    EXPECT_EQ(shown(g, 1), 1);
    // Corners of the click area, and just outside it.
    EXPECT_EQ(click(g, 0, 0), (Events{{65750, 0}}));
    EXPECT_EQ(click(g, 29, 27), (Events{{65750, 1}}));
    EXPECT_EQ(click(g, 30, 27), Events{});
    EXPECT_EQ(click(g, 29, 28), Events{});
}

TEST_P(PanelLight, PictureFollowsTokenTenTruncated) {
    host::Gauge& g = install("PanelLight_Switch");
    for (auto [token, image] : kPanelLightPictures) {
        ps.set(10, token);
        ps.update(g);
        EXPECT_EQ(shown(g, 1), image) << token;
    }
    EXPECT_EQ(ps.hit(g, 15, 14).help_id, 0xab40u);
}

CALVET_BOTH_BUILDS(PanelLight);

// ---- Bar indicators ---------------------------------------------------------------------------

using BarIndicators = PanelGauges;

TEST_P(BarIndicators, EachMarkerMovesByItsTokenTimesItsScale) {
    const auto& bars = kBars;
    host::Gauge& g = install("Misc_Gauges");
    for (const auto& bar : bars)
        ps.set(bar.token, bar.value);
    ps.update(g);
    ASSERT_EQ(g.elements().size(), 7u);
    const panel::FailurePair* shared = nullptr;
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(bars[i].token);
        const host::ElementState& e = g.elements()[i + 1];
        auto* slider = reinterpret_cast<const panel::Slider700*>(e.record);
        ASSERT_EQ(e.kind, panel::kSlider);
        EXPECT_EQ(slider->vertical.token, bars[i].token);
        EXPECT_EQ(slider->vertical_scale, bars[i].scale); // exactly the double
        EXPECT_EQ(slider->header.x, bars[i].x);
        EXPECT_EQ(slider->header.y, 148);
        EXPECT_EQ(slider->callback, nullptr);
        // No callback: the marker shows the token's value, offset by value times scale.
        EXPECT_EQ(e.shown, bars[i].value);
        EXPECT_EQ(e.shown * slider->vertical_scale, bars[i].value * bars[i].scale);
        // One failure list for all six.
        if (!shared) shared = slider->header.failure_list;
        EXPECT_EQ(slider->header.failure_list, shared);
        // The tooltip area over the bar, from row 19.
        EXPECT_EQ(ps.hit(g, bars[i].x + 10, 80).help_id, bars[i].help_id);
        EXPECT_EQ(ps.hit(g, bars[i].x + 10, 80).child, nullptr);
    }
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared[0].key, 20u);
    EXPECT_EQ(shared[0].action, 2u);
    EXPECT_EQ(shared[1].key, 0u);
    EXPECT_EQ(shared[1].action, 0u);
    // Failure 20 affects the markers, not the background.
    ps.set_failure(20);
    ps.update(g);
    EXPECT_FALSE(g.elements()[0].failed);
    for (std::size_t i = 1; i < 7; ++i)
        EXPECT_TRUE(g.elements()[i].failed) << i;
}

CALVET_BOTH_BUILDS(BarIndicators);

} // namespace
} // namespace calvet_test
