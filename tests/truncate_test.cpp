// The truncation rule: a simulator value becomes an unsigned 32-bit integer toward zero, keeping
// the low 32 bits; NaN and values outside the signed 64-bit range give 0.
#include "panel/panel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

struct Case {
    double value;
    std::uint32_t expected;
};

TEST(Truncate, FollowsTheRuleAcrossTheRange) {
    const double two63 = 9223372036854775808.0; // 2^63
    const Case cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {0.9, 0},
        {-0.9, 0},
        {1.0, 1},
        {2.999, 2},
        {-1.0, 0xffffffffu},
        {-1.5, 0xffffffffu},
        {-2.0, 0xfffffffeu},
        {4294967295.0, 0xffffffffu},
        {4294967296.0, 0},                // 2^32: low 32 bits
        {4294967296.0 + 5, 5},            // 2^32 + 5
        {-4294967296.0 - 5, 0xfffffffbu}, // -(2^32 + 5)
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {two63, 0},                                // just outside the signed 64-bit range
        {-two63, 0},                               // -2^63 itself is inside: its low bits are 0
        {-two63 + 4096 * 3, 0x3000},               // inside: low bits kept
        {std::nextafter(two63, 0.0), 0xfffffc00u}, // largest double below 2^63
        {1e300, 0},
        {-1e300, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(panel::truncate(c.value), c.expected) << "value " << c.value;
}

} // namespace
