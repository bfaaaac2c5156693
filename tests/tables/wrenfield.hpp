// The oil temperature gauge's exact values: token 147 and the needle angle each value must give.
// One table for every build that checks the module: the host tests and the Windows test program
// read this same file.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tables::wrenfield {

inline constexpr std::uint32_t kOilToken = 147;
inline constexpr double kFactor = 0.008544921875; // degrees Celsius per token unit: 140 at 16384

inline const double inf = std::numeric_limits<double>::infinity();
inline const double nan = std::numeric_limits<double>::quiet_NaN();

// Token values whose temperatures are exactly the two ends of the range.
inline const double kV20 = 20 / kFactor;
inline const double kV120 = 120 / kFactor;

// A product rounded to a double.
inline double rounded(double v) {
    volatile double r = v;
    return r;
}

// The angle for a temperature inside the range, each step rounded to a double as the module's
// arithmetic rounds it (held in memory, so that no compiler keeps an x87 register's extra bits).
inline double angle(double t) {
    volatile double above = t - 20;
    volatile double scaled = above * 1.0;
    return scaled + (-53.0);
}

struct Case {
    const char* what;
    double value; // token 147
    double angle; // the needle's value, degrees
};

inline const Case kCases[] = {
    {"v = 0 is 0 C, raised to 20: -53", 0, -53.0},
    {"v = 16384 is 140 C, lowered to 120: +47", 16384, 47.0},
    {"exactly 20 C", kV20, -53.0},
    {"exactly 120 C", kV120, 47.0},
    {"just below 20 C", std::nextafter(kV20, 0.0), -53.0},
    {"just above 20 C", std::nextafter(kV20, inf),
     angle(rounded(std::nextafter(kV20, inf) * kFactor))},
    {"just below 120 C", std::nextafter(kV120, 0.0),
     angle(rounded(std::nextafter(kV120, 0.0) * kFactor))},
    {"just above 120 C", std::nextafter(kV120, inf), 47.0},
    {"35 C", 4096, -38.0},
    {"70 C", 8192, -3.0},
    {"105 C", 12288, 32.0},
    {"negative", -500, -53.0},
    {"not a number shows 20 C", nan, -53.0},
    {"plus infinity", inf, 47.0},
    {"minus infinity", -inf, -53.0},
};

} // namespace tables::wrenfield
