// Where the printed scales of the instruments stand: the marks and numerals the artwork
// generator draws, and the values they stand for. The generator draws from these numbers and the
// host tests render the real gauges at each printed value and measure the needle or marker
// against the mark found here, so the two can never drift apart.
//
// Plain constants and small functions only: this header is compiled both into the native artwork
// generator and into the 32-bit host tests. Bearings are degrees clockwise from straight up.
#pragma once

#include <cmath>
#include <cstddef>

namespace scales {

inline double bearing_to(double from_x, double from_y, double to_x, double to_y) {
    return std::atan2(to_x - from_x, from_y - to_y) * 180.0 / 3.14159265358979323846;
}

// ---- dunmere: cylinder-head temperature -----------------------------------------------------
namespace dunmere {

inline constexpr int kPivotX = 151, kPivotY = 225; // the needle's pivot pixel
// The numbered marks 2 to 6, by bearing from the pivot; each interval has three minor marks
// at its quarters.
inline constexpr double kMarks[] = {-36, -19, -1, 20, 39};
inline constexpr int kFirstNumeral = 2;
inline constexpr double kMarkInner = 138, kMinorOuter = 150, kMajorOuter = 159;

// Bearing of minor mark q (0 to 4) of the interval after numbered mark i.
inline constexpr double minor_mark(int i, int q) {
    return kMarks[i] + (kMarks[i + 1] - kMarks[i]) * q / 4;
}

} // namespace dunmere

// ---- pellow: tachometer ------------------------------------------------------------------------
namespace pellow {

inline constexpr int kPivotX = 151, kPivotY = 151;
// The scale runs 0 to 35 hundred rpm: a long mark and a numeral every 5, a short mark every 1.
inline constexpr int kLastHundred = 35;
inline constexpr double kLongInner = 97, kShortInner = 108, kMarkOuter = 119; // from the pivot
inline constexpr double kNumeralRadius = 81;
// The needle's table: the points of the dial it points at for 0, 500, ... 3500 rpm. The panel
// system points the needle at the point on the straight line between two entries, so the marks
// between two entries are not evenly spread in angle.
struct TablePoint {
    int x, y;
};
inline constexpr TablePoint kTable[] = {{74, 217}, {48, 159}, {62, 97},   {108, 52},
                                        {172, 45}, {228, 75}, {258, 132}, {249, 194}};

// Bearing from the pivot of the mark for a speed in hundreds of rpm (0 to 35): where the needle
// points for that speed.
inline double mark_bearing(double hundreds) {
    int i = static_cast<int>(hundreds / 5);
    if (i > 6) i = 6;
    if (i < 0) i = 0;
    const double f = (hundreds - 5 * i) / 5;
    const double x = kTable[i].x + f * (kTable[i + 1].x - kTable[i].x);
    const double y = kTable[i].y + f * (kTable[i + 1].y - kTable[i].y);
    return bearing_to(kPivotX, kPivotY, x, y);
}

} // namespace pellow

// ---- Wrenfield: metric oil temperature -------------------------------------------------------
namespace wrenfield {

inline constexpr int kPivotX = 150, kPivotY = 197;
inline constexpr int kPrinted[] = {40, 60, 80, 100, 120}; // degrees Celsius

// The needle turns one degree per degree Celsius, -53 at 20: a mark stands on that bearing.
inline constexpr double mark_bearing(double celsius) {
    return celsius - 20 - 53;
}

// The scale is an arc about the pivot under the needle's tip (147 pixels out): a coloured band
// with white marks across it and the numerals inside, each on its mark's bearing.
inline constexpr double kBandInner = 117, kBandOuter = 142;
inline constexpr double kMarkInner = 113, kMarkOuter = 146, kMarkWidth = 5;
inline constexpr double kNumeralRadius = 96;
// The band's colours by temperature: yellow while cold, green over the normal range, red when
// too hot, up to the 120 mark's far edge.
inline constexpr double kYellowFrom = 35.5, kGreenFrom = 40, kRedFrom = 108.7;

} // namespace wrenfield

// ---- Misc_Gauges: the bar indicators ---------------------------------------------------------
namespace misc_gauges {

// The six bar frames, left to right (oil temperature, oil pressure, fuel pressure, fuel
// quantity left and right, voltage): the top-left corner of each frame's grey outer edge. The
// scale column's outline columns stand kColumnLeft and kColumnRight to the right of it.
struct Frame {
    int x, y;
};
inline constexpr Frame kFrames[] = {{57, 11},  {157, 11}, {253, 11},
                                    {353, 11}, {451, 12}, {547, 12}};
inline constexpr int kColumnLeft = 24, kColumnRight = 32;
inline constexpr int kFuelLeft = 3, kFuelRight = 4, kVoltage = 5; // indices into kFrames

// A printed graduation of a bar scale: rows of the background (inclusive) and its text.
struct Graduation {
    int row0, row1;
    const char* text;
    bool mark; // a black bar across the column; false: the text alone
};

// The two fuel quantity bars; the right one stands one row lower than the left.
inline constexpr Graduation kFuel[] = {
    {19, 26, "4/4", false}, {42, 49, "3/4", true}, {68, 76, "2/4", true},
    {96, 104, "1/4", true}, {124, 131, "0", true},
};
inline constexpr int kFuelRightDrop = 1;

// The voltmeter's printed volts, 15 down to 10: the row of each dash.
inline constexpr int kVoltDashes[] = {30, 51, 72, 92, 114, 136};
inline constexpr int kTopVolts = 15;

} // namespace misc_gauges

} // namespace scales
