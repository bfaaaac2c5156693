// The tachometer driven through the panel system stand-in, as the shipped .gau (through the PE
// loader) and as the host copy (through dlopen): the engine speed from token 136 and the scale
// token 154, the scale variable's refresh on every update, the gauge's records, and the checks of
// the .gau file itself.
#include "host/module.hpp"
#include "host/panel_system.hpp"
#include "tests/gau_checks.hpp"

#include "module_ways.hpp"
#include "tables/module_files.hpp"
#include "tables/pellow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace panel;

using tables::pellow::Case;
using tables::pellow::kCases;
using tables::pellow::kScaleToken;
using tables::pellow::kSpeedToken;
using tables::pellow::nan;

// Service table offsets of the two module variable services.
constexpr u32 kPrepare = 152;
constexpr u32 kRefresh = 160;

class Pellow : public module_ways::InstalledGauge {
  protected:
    void SetUp() override {
        install("Pellow", "pellow");
        ASSERT_EQ(gauge->elements().size(), 2u);
        needle = &gauge->elements()[1];
        ASSERT_EQ(needle->kind, kNeedle);
    }
    const host::ElementState* needle = nullptr;
};

TEST_P(Pellow, NeedleShowsClampedSpeed) {
    for (const Case& c : kCases) {
        ps.set(kSpeedToken, c.speed);
        ps.set(kScaleToken, c.scale);
        ps.update(*gauge);
        ASSERT_TRUE(needle->has_value);
        EXPECT_EQ(needle->shown, c.shown)
            << c.what << " (speed " << c.speed << ", scale " << c.scale << ")";
        EXPECT_FALSE(std::signbit(needle->shown)) << c.what;
    }
}

// Every update refreshes the stand-alone scale variable (token 154) through
// RefreshModuleVariable, exactly once and never after a PrepareModuleVariable, whatever the
// speed token reads; the callback does not write the needle's own variable.
TEST_P(Pellow, RefreshesScaleVariableOnEveryUpdate) {
    const double speeds[] = {0.0, 0.0, 16384.0, -1.0, nan, 0.0};
    ps.set(kScaleToken, 14000.0);
    ModuleVariable* scale = nullptr;
    for (double speed : speeds) {
        ps.set(kSpeedToken, speed);
        ps.clear_calls();
        ps.update(*gauge);
        int refreshes = 0;
        for (const host::ServiceCall& call : ps.calls()) {
            EXPECT_NE(call.offset, kPrepare) << call.name;
            if (call.offset != kRefresh) continue;
            ++refreshes;
            ASSERT_EQ(call.args.size(), 1u);
            auto* v = reinterpret_cast<ModuleVariable*>(static_cast<std::uintptr_t>(call.args[0]));
            ASSERT_TRUE(module->contains(v, sizeof *v));
            if (!scale) scale = v;
            EXPECT_EQ(v, scale) << "one scale variable for every call";
            EXPECT_NE(v, needle->variable) << "the needle's own variable is the engine's to fill";
        }
        EXPECT_EQ(refreshes, 1) << "speed " << speed;
        if (std::isnan(speed))
            EXPECT_TRUE(std::isnan(needle->variable->value));
        else
            EXPECT_EQ(needle->variable->value, speed);
    }
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->token, kScaleToken);
    EXPECT_EQ(scale->value, 14000.0);
    EXPECT_EQ(scale->host4, 0u);
    EXPECT_EQ(scale->host8, 0u);
}

TEST_P(Pellow, GaugeRecords) {
    const GaugeHeader& h = *gauge->header();
    EXPECT_EQ(h.version, kVersion610);
    EXPECT_EQ(h.default_size, 100u);
    EXPECT_EQ(h.mouse_list, nullptr);
    EXPECT_EQ(gauge->width(), 302);
    EXPECT_EQ(gauge->height(), 302);

    const auto& dial = gauge->elements()[0];
    EXPECT_EQ(dial.record->bitmap_id, 0x1000u);
    EXPECT_EQ(dial.record->image_flags, 0x4001u);
    EXPECT_EQ(dial.record->failure_list, nullptr);
    EXPECT_EQ(needle->parent, 0);

    const auto& n = *reinterpret_cast<const Needle610*>(needle->record);
    EXPECT_EQ(n.header.bitmap_id, 0x2000u);
    EXPECT_EQ(n.header.x, 151);
    EXPECT_EQ(n.header.y, 151);
    EXPECT_EQ(n.header.image_offset_x, 13);
    EXPECT_EQ(n.header.image_offset_y, 10);
    EXPECT_EQ(n.header.image_flags, 0x4003u);
    EXPECT_EQ(n.header.next_list, nullptr);
    EXPECT_EQ(n.header.failure_list, nullptr);
    EXPECT_EQ(n.header.gauge, gauge->header());
    EXPECT_EQ(n.variable.token, kSpeedToken);
    EXPECT_EQ(n.pair[0], 0);
    EXPECT_EQ(n.pair[1], 0);
    EXPECT_EQ(n.motion_limit, 360);
    ASSERT_EQ(n.table_count, 8u);
    ASSERT_TRUE(module->contains(n.table, 8 * sizeof(NonlinearityEntry)));
    const NonlinearityEntry want[8] = {
        {74, 217, 0, {}},    {48, 159, 500, {}},  {62, 97, 1000, {}},   {108, 52, 1500, {}},
        {172, 45, 2000, {}}, {228, 75, 2500, {}}, {258, 132, 3000, {}}, {249, 194, 3500, {}},
    };
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(n.table[i].x, want[i].x) << i;
        EXPECT_EQ(n.table[i].y, want[i].y) << i;
        EXPECT_EQ(n.table[i].value, want[i].value) << i;
    }

    // The tooltip parent covers the dial; outside it, in the outermost parent, there is none.
    ASSERT_EQ(gauge->mouse_boxes().size(), 2u);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{151, 151}, std::pair{301, 301}}) {
        host::MouseHit hit = ps.hit(*gauge, x, y);
        EXPECT_EQ(hit.help_id, 0xa020u) << x << "," << y;
        EXPECT_EQ(hit.child, nullptr);
    }
    EXPECT_EQ(ps.hit(*gauge, 302, 10).help_id, 0u);
    EXPECT_FALSE(ps.click(*gauge, 151, 151).has_value());
}

INSTANTIATE_TEST_SUITE_P(BothWays, Pellow, module_ways::both(), module_ways::name);

TEST(GauFile, Pellow) {
    gau_checks::check_gau_file(std::string(DIST_DIR) + "/Pellow.gau",
                               gau_checks::expectation(tables::kPellowFile));
}

} // namespace
