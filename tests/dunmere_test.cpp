// The cylinder-head temperature gauge driven through the panel system stand-in, as the shipped
// .gau (through the PE loader) and as the host copy (through dlopen): one table of token values
// and the needle values they must give (tests/tables/dunmere.hpp), run against both.
#include "host/module.hpp"
#include "host/panel_system.hpp"

#include "module_ways.hpp"
#include "tables/dunmere.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using tables::dunmere::Case;
using tables::dunmere::kCases;
using tables::dunmere::kChtToken;

class Dunmere : public module_ways::InstalledGauge {
  protected:
    void SetUp() override { install("Dunmere", "dunmere"); }
};

TEST_P(Dunmere, NeedleShowsClampedCelsius) {
    ASSERT_EQ(gauge->elements().size(), 2u);
    const host::ElementState& needle = gauge->elements()[1];
    ASSERT_EQ(needle.kind, panel::kNeedle);
    for (const Case& c : kCases) {
        ps.set(kChtToken, c.rankine);
        ps.update(*gauge);
        ASSERT_TRUE(needle.has_value);
        // The needle's own module variable got the token's value before the callback ran.
        if (std::isnan(c.rankine))
            EXPECT_TRUE(std::isnan(needle.variable->value)) << c.what;
        else
            EXPECT_EQ(needle.variable->value, c.rankine) << c.what;
        EXPECT_EQ(needle.shown, c.needle) << c.what << " (" << c.rankine << " R)";
        EXPECT_FALSE(std::signbit(needle.shown)) << c.what;
    }
}

TEST_P(Dunmere, TreeIsDialThenNeedleWithSharedFailureList) {
    const auto& els = gauge->elements();
    ASSERT_EQ(els.size(), 2u);
    EXPECT_EQ(els[0].kind, panel::kStaticImage);
    EXPECT_EQ(els[0].depth, 0);
    EXPECT_EQ(els[0].record->bitmap_id, 0x1000u);
    EXPECT_EQ(els[1].depth, 1);
    EXPECT_EQ(els[1].parent, 0);
    EXPECT_EQ(els[1].record->bitmap_id, 0x2000u);
    EXPECT_EQ(els[0].record->failure_list, els[1].record->failure_list);
    EXPECT_EQ(gauge->width(), 302);
    EXPECT_EQ(gauge->height(), 302);

    // Failure key 20 marks both elements; another key marks none.
    ps.set_failure(19);
    EXPECT_FALSE(els[0].failed || els[1].failed);
    ps.set_failure(20);
    EXPECT_TRUE(els[0].failed && els[1].failed);
    ps.set_failure(20, false);
    EXPECT_FALSE(els[0].failed || els[1].failed);
}

INSTANTIATE_TEST_SUITE_P(BothWays, Dunmere, module_ways::both(), module_ways::name);

} // namespace
