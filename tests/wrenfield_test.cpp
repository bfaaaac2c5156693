// The oil temperature gauge driven through the panel system stand-in, as the shipped .gau
// (through the PE loader) and as the host copy (through dlopen): the needle's angle from token
// 147, the three-level tree with the overlay under the needle, the needle's failure list and
// tooltip, and the checks of the .gau file itself.
#include "host/module.hpp"
#include "host/panel_system.hpp"
#include "tests/gau_checks.hpp"

#include "module_ways.hpp"
#include "tables/module_files.hpp"
#include "tables/wrenfield.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace panel;

using tables::wrenfield::Case;
using tables::wrenfield::kCases;
using tables::wrenfield::kFactor;
using tables::wrenfield::kOilToken;
using tables::wrenfield::kV120;
using tables::wrenfield::kV20;

class Wrenfield : public module_ways::InstalledGauge {
  protected:
    void SetUp() override {
        install("Wrenfield", "Wrenfield");
        ASSERT_EQ(gauge->elements().size(), 3u);
        needle = &gauge->elements()[1];
        ASSERT_EQ(needle->kind, kNeedle);
    }
    const host::ElementState* needle = nullptr;
};

TEST_P(Wrenfield, NeedleAngleFollowsClampedTemperature) {
    ASSERT_EQ(kV20 * kFactor, 20.0);
    ASSERT_EQ(kV120 * kFactor, 120.0);
    for (const Case& c : kCases) {
        ps.set(kOilToken, c.value);
        ps.update(*gauge);
        ASSERT_TRUE(needle->has_value);
        EXPECT_EQ(needle->shown, c.angle) << c.what << " (v = " << c.value << ")";
    }
    // The callback asks the panel system for nothing.
    ps.clear_calls();
    ps.update(*gauge);
    ASSERT_EQ(ps.calls().size(), 1u);
    EXPECT_EQ(ps.calls()[0].name, "UpdateElementTree");
}

TEST_P(Wrenfield, ThreeLevelTreeWithOverlayUnderNeedle) {
    const GaugeHeader& h = *gauge->header();
    EXPECT_EQ(h.version, kVersion610);
    EXPECT_EQ(h.default_size, 40u);
    EXPECT_EQ(h.mouse_list, nullptr);
    EXPECT_EQ(gauge->width(), 300);
    EXPECT_EQ(gauge->height(), 300);

    const auto& els = gauge->elements();
    struct Expect {
        u32 kind, bitmap;
        int x, y, ox, oy;
        u32 flags;
        int depth, parent;
    };
    const Expect want[] = {
        {kStaticImage, 1000, 0, 0, 0, 0, 0x4003, 0, -1},
        {kNeedle, 2000, 150, 197, 9, 153, 0x4003, 1, 0},
        {kStaticImage, 3000, 0, 0, 0, 0, 0x3, 2, 1},
    };
    for (int i = 0; i < 3; ++i) {
        const ElementHeader& r = *els[i].record;
        EXPECT_EQ(els[i].kind, want[i].kind) << i;
        EXPECT_EQ(r.bitmap_id, want[i].bitmap) << i;
        EXPECT_EQ(r.x, want[i].x) << i;
        EXPECT_EQ(r.y, want[i].y) << i;
        EXPECT_EQ(r.image_offset_x, want[i].ox) << i;
        EXPECT_EQ(r.image_offset_y, want[i].oy) << i;
        EXPECT_EQ(r.image_flags, want[i].flags) << i;
        EXPECT_EQ(r.gauge, gauge->header()) << i;
        EXPECT_EQ(els[i].depth, want[i].depth) << i;
        EXPECT_EQ(els[i].parent, want[i].parent) << i;
    }
    EXPECT_EQ(els[2].record->next_list, nullptr);

    // A needle without a table: its callback's result is the angle.
    const auto& n = *reinterpret_cast<const Needle610*>(els[1].record);
    EXPECT_EQ(n.variable.token, kOilToken);
    EXPECT_EQ(n.table, nullptr);
    EXPECT_EQ(n.table_count, 0u);
    EXPECT_EQ(n.pair[0], 1);
    EXPECT_EQ(n.pair[1], 1);
    EXPECT_EQ(n.motion_limit, 0);

    // Failure key 1 marks the needle alone; no other key marks anything.
    EXPECT_EQ(els[0].record->failure_list, nullptr);
    EXPECT_EQ(els[2].record->failure_list, nullptr);
    ps.set_failure(2);
    ps.set_failure(20);
    EXPECT_FALSE(els[0].failed || els[1].failed || els[2].failed);
    ps.set_failure(1);
    EXPECT_FALSE(els[0].failed);
    EXPECT_TRUE(els[1].failed);
    EXPECT_FALSE(els[2].failed);
}

TEST_P(Wrenfield, OnlyParentCarriesTooltipAndNoFunction) {
    ASSERT_EQ(gauge->mouse_boxes().size(), 1u);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{150, 197}, std::pair{299, 299}}) {
        host::MouseHit hit = ps.hit(*gauge, x, y);
        EXPECT_EQ(hit.help_id, 0xa601u) << x << "," << y;
        EXPECT_EQ(hit.child, nullptr);
    }
    EXPECT_FALSE(ps.click(*gauge, 150, 100).has_value());
}

INSTANTIATE_TEST_SUITE_P(BothWays, Wrenfield, module_ways::both(), module_ways::name);

TEST(GauFile, Wrenfield) {
    gau_checks::check_gau_file(std::string(DIST_DIR) + "/Wrenfield.gau",
                               gau_checks::expectation(tables::kWrenfieldFile));
}

} // namespace
