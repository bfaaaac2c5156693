// The tachometer driven through the panel system stand-in, as the shipped .gau (through the PE
// loader) and as the host copy (through dlopen): the engine speed from token 136 and the scale
// token 154, the scale variable's refresh on every update, the gauge's records, and the checks of
// the .gau file itself.
#include "host/module.hpp"
#include "host/panel_system.hpp"
#include "tests/gau_checks.hpp"

#include "module_ways.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace panel;

constexpr u32 kSpeedToken = 136;
constexpr u32 kScaleToken = 154;
// Service table offsets of the two module variable services.
constexpr u32 kPrepare = 152;
constexpr u32 kRefresh = 160;

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();
const double two63 = 9223372036854775808.0;

// x = v / 16384 * n for a speed v and an already derived n, inside the 0 to 3500 range.
double rpm(double v, double n) {
    return v / 16384 * n;
}

struct Case {
    const char* what;
    double speed; // token 136
    double scale; // token 154
    double shown; // the needle's value
};

// Consecutive cases change the scale, so a callback that used the scale variable's value from
// before its refresh would show the previous case's speed.
const Case kCases[] = {
    {"scale 0 gives n = 0", 16384, 0.0, 0.0},
    {"scale 4.0 gives n = 1", 16384, 4.0, 1.0},
    {"scale just under 4 gives n = 0", 16384, std::nextafter(4.0, 0.0), 0.0},
    {"scale 7.9 gives n = 1", 16384, 7.9, 1.0},
    {"scale 8.0 gives n = 2", 16384, 8.0, 2.0},
    {"scale 3.9 gives n = 0 whatever the speed", 1e9, 3.9, 0.0},
    {"a running engine", 9000, 4000.0, rpm(9000, 1000)},
    {"exactly 3500 passes", 16384, 14000.0, 3500.0},
    {"exactly 3500 from a half speed", 8192, 28001.0, 3500.0},
    {"just under 3500", std::nextafter(16384.0, 0.0), 14000.0,
     rpm(std::nextafter(16384.0, 0.0), 3500)},
    {"just over 3500 clamps", std::nextafter(16384.0, inf), 14000.0, 3500.0},
    {"far over clamps", 16384, 20000.0, 3500.0},
    {"speed 0", 0, 14000.0, 0.0},
    {"negative speed gives 0", -100, 14004.0, 0.0},
    {"speed NaN gives 0", nan, 14000.0, 0.0},
    {"speed +inf clamps", inf, 14004.0, 3500.0},
    {"speed -inf gives 0", -inf, 14000.0, 0.0},
    // The scale is truncated to a signed 64-bit integer and its low 32 bits are read unsigned.
    {"scale 2^32 + 8 keeps the low bits: n = 2", 16384, 4294967304.0, 2.0},
    {"scale -4 reads as 0xfffffffc: n = 0x3fffffff", 0.05, -4.0, rpm(0.05, 0x3fffffff)},
    {"scale -4.5 truncates toward zero to -4", 0.05, -4.5, rpm(0.05, 0x3fffffff)},
    {"scale just under 2^63 is in range", 0.05, std::nextafter(two63, 0.0),
     rpm(0.05, 0xfffffc00u >> 2)},
    {"scale 2^63 is out of range: n = 0", 16384, two63, 0.0},
    {"scale -2^63 is in range, low bits 0: n = 0", 0.05, -two63, 0.0},
    {"scale 3 gives n = 0", 16384, 3.0, 0.0},
    {"scale below -2^63: n = 0", 0.05, std::nextafter(-two63, -inf), 0.0},
    {"scale 1e19: n = 0", 16384, 1e19, 0.0},
    {"scale NaN: n = 0", 16384, nan, 0.0},
    {"scale +inf: n = 0", 16384, inf, 0.0},
    {"scale -inf: n = 0", 16384, -inf, 0.0},
    {"scale NaN with an infinite speed gives 0", inf, nan, 0.0},
};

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
                               {
                                   .bitmaps = {{0x1000, 302, 302, 8}, {0x2000, 130, 21, 8}},
                                   .description = "Flight Simulator 98 Gauge",
                                   .version = {1, 0, 0, 0},
                                   .version_string = std::nullopt,
                               });
}

} // namespace
