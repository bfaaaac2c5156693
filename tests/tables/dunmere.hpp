// The cylinder-head temperature gauge's exact values: token 415 in degrees Rankine and the value
// its needle must show for each. One table for every build that checks the module: the host tests
// and the Windows test program read this same file.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tables::dunmere {

inline constexpr std::uint32_t kChtToken = 415;

// The conversion as the gauge defines it, for values inside the range (left to right, double).
inline double celsius(double rankine) {
    return (rankine - 459.67 - 32) / 9 * 5;
}

struct Case {
    const char* what;
    double rankine;
    double needle;
};

inline const double inf = std::numeric_limits<double>::infinity();

inline const Case kCases[] = {
    {"freezing point gives exactly 0", 491.67, 0.0},
    {"300 C gives exactly 300", 1031.67, 300.0},
    {"just below freezing clamps to 0", std::nextafter(491.67, 0.0), 0.0},
    {"just above freezing", std::nextafter(491.67, inf), celsius(std::nextafter(491.67, inf))},
    {"just below 300 C", std::nextafter(1031.67, 0.0), celsius(std::nextafter(1031.67, 0.0))},
    {"just above 300 C clamps to 300", std::nextafter(1031.67, inf), 300.0},
    {"a running engine", 800.0, celsius(800.0)},
    {"150 C, the 4 mark", 761.67, celsius(761.67)},
    {"absolute zero", 0.0, 0.0},
    {"negative Rankine", -100.0, 0.0},
    {"far above", 1e6, 300.0},
    {"not a number", std::nan(""), 0.0},
    {"plus infinity", inf, 300.0},
    {"minus infinity", -inf, 0.0},
};

} // namespace tables::dunmere
