// The tachometer's exact values: the engine speed (token 136) and the scale token 154, and the
// value its needle must show for each pair. One table for every build that checks the module: the
// host tests and the Windows test program read this same file.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tables::pellow {

inline constexpr std::uint32_t kSpeedToken = 136;
inline constexpr std::uint32_t kScaleToken = 154;

inline const double inf = std::numeric_limits<double>::infinity();
inline const double nan = std::numeric_limits<double>::quiet_NaN();
inline const double two63 = 9223372036854775808.0;

// x = v / 16384 * n for a speed v and an already derived n, inside the 0 to 3500 range.
inline double rpm(double v, double n) {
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
inline const Case kCases[] = {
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

} // namespace tables::pellow
