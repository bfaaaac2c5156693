// The light-aeroplane module's exact values: token values, clicks at gauge pixels and what each
// must give (pictures, key events in order, mouse function results). One table for every build
// that checks the module: the host tests and the Windows test program read this same file.
//
// Key events are written {id, value} for the event record of the build that reads them, which
// passes it as the template argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace tables::calvet {

using u32 = std::uint32_t;

// ---- Gauge pixels inside the mouse areas, and the tokens the gauges read -----------------------

struct Point {
    int x, y;
};
inline constexpr Point kBatteryOn{30, 50}, kBatteryOff{40, 95}, kAlternatorOn{120, 50},
    kAlternatorOff{125, 95};
inline constexpr Point kFuelOff{85, 20}, kLeftTank{20, 80}, kRightTank{150, 80};
inline constexpr Point kKeyLeft{20, 40}, kKeyRight{80, 40};
inline constexpr int kThrottleX = 35, kPropellerX = 65, kMixtureX = 95;

inline constexpr u32 kAlternatorToken = 363, kBatteryToken = 364, kFuelToken = 307,
                     kFirstMagnetoToken = 400, kSecondMagnetoToken = 399, kMixtureToken = 130,
                     kEngineTurningToken = 390, kEngineReferenceToken = 608;

template <class Event> inline constexpr Event kMagnetoOff{65927, 0};
template <class Event> inline constexpr Event kRightMagneto{65928, 0};
template <class Event> inline constexpr Event kLeftMagneto{65929, 0};
template <class Event> inline constexpr Event kBothMagnetos{65930, 0};
template <class Event> inline constexpr Event kStart{65931, 0};

// ---- Master switches --------------------------------------------------------------------------

template <class Event> struct MasterCase {
    const char* name;
    double battery, alternator; // the simulator's states at the update before the click
    Point at;
    std::vector<Event> expected;
};

template <class Event> std::vector<MasterCase<Event>> master_cases() {
    return {
        {"battery on, battery off", 0, 0, kBatteryOn, {{66241, 1}}},
        {"battery on, battery already on", 1, 0, kBatteryOn, {}},
        {"battery on leaves the alternator", 0, 1, kBatteryOn, {{66241, 1}}},
        {"battery off with alternator on", 1, 1, kBatteryOff, {{66242, 0}, {66241, 0}}},
        {"battery off with alternator off", 1, 0, kBatteryOff, {{66241, 0}}},
        {"battery off, battery already off", 0, 1, kBatteryOff, {}},
        {"alternator on with battery off", 0, 0, kAlternatorOn, {{66242, 1}, {66241, 1}}},
        {"alternator on with battery on", 1, 0, kAlternatorOn, {{66242, 1}}},
        {"alternator on, already on", 1, 1, kAlternatorOn, {}},
        {"alternator off", 1, 1, kAlternatorOff, {{66242, 0}}},
        {"alternator off leaves the battery", 0, 1, kAlternatorOff, {{66242, 0}}},
        {"alternator off, already off", 1, 0, kAlternatorOff, {}},
        // Latches loaded with neither 0 nor 1 are acted on by no function.
        {"battery latch 2, on", 2, 0, kBatteryOn, {}},
        {"battery latch 2, off", 2, 1, kBatteryOff, {}},
        {"alternator latch 2, on", 0, 2, kAlternatorOn, {}},
        {"alternator latch 2, off", 1, 2, kAlternatorOff, {}},
        {"alternator on, battery latch 2", 2, 0, kAlternatorOn, {{66242, 1}}},
        // In a column but outside both buttons.
        {"battery column gap", 1, 1, {5, 40}, {}},
        {"alternator column gap", 1, 1, {160, 80}, {}},
    };
}

// ---- Fuel selector ----------------------------------------------------------------------------

// Simulator value -> picture (and fuel selector state). 1 points up like off but is fuel on.
inline constexpr std::pair<double, double> kFuelKnobCases[] = {{0, 0}, {1, 2}, {2, 1},
                                                               {3, 3}, {4, 0}, {-1, 0}};

// ---- Return values of every mouse function ----------------------------------------------------

struct MouseResultCase {
    const char* gauge;
    int x, y;
    u32 result;
};
inline constexpr MouseResultCase kMouseResults[] = {
    {"Master_Switches", 30, 50, 0},
    {"Master_Switches", 40, 95, 0},
    {"Master_Switches", 120, 50, 0},
    {"Master_Switches", 125, 95, 0},
    {"PanelLight_Switch", 10, 10, 0},
    {"Misc_Switches", 75, 15, 0},
    {"Misc_Switches", 75, 65, 0},
    {"Flaps", 20, 30, 0},
    {"Flaps", 70, 50, 0},
    {"Flaps", 70, 120, 0},
    {"Fuel_Switch", 85, 20, 1},
    {"Fuel_Switch", 20, 80, 1},
    {"Fuel_Switch", 150, 80, 1},
    {"Magneto_Switch", 20, 40, 1},
    {"Magneto_Switch", 80, 40, 1},
    {"Quadrant", 10, 20, 0},
    {"Quadrant", 35, 50, 0},
    {"Quadrant", 65, 50, 0},
    {"Quadrant", 95, 50, 0},
};

// ---- Engine quadrant --------------------------------------------------------------------------

struct LeverColumn {
    int x;
    std::size_t first_child; // index of its first child record in the mouse list
    u32 event;
};
inline constexpr LeverColumn kLevers[] = {
    {kThrottleX, 5, 65697}, {kPropellerX, 9, 65767}, {kMixtureX, 13, 65773}};

// Pointer height -> lever value: ((67 - y) * 16384) / 67 in signed 32-bit arithmetic; negative
// values go out as their bit pattern. y 18 gives 11982 (49 * 16384 / 67 = 11982.3).
inline constexpr std::pair<int, std::int32_t> kLeverValues[] = {
    {0, 16384}, {1, 16139}, {17, 12226}, {18, 11982}, {33, 8314}, {62, 1222},
    {63, 978},  {66, 244},  {67, 0},     {68, -244},  {94, -6602}};
// The rows of a column's child box (from its parent's top), where the mouse dispatch reaches it.
inline constexpr int kLeverBoxTop = 9, kLeverBoxBottom = 103;

// ---- Ignition key -----------------------------------------------------------------------------

// The magneto tokens at the key's first update -> the key position it takes.
struct KeyFirstUpdateCase {
    double first, second, position;
};
inline constexpr KeyFirstUpdateCase kKeyFirstUpdate[] = {
    {0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 3}, {0.9, 1.5, 1}};

template <class Event> struct RunningCase {
    const char* name;
    double first_magneto, second_magneto; // key position from the first update
    double turning, reference;
    double fuel, mixture;
    std::vector<Event> expected;
};

// The running check's one event, 19 updates after the load.
template <class Event> std::vector<RunningCase<Event>> running_cases() {
    const double inf = std::numeric_limits<double>::infinity();
    const Event both = kBothMagnetos<Event>, off = kMagnetoOff<Event>, right = kRightMagneto<Event>;
    return {
        {"running at both", 1, 1, 2400, 2700, 2, 16384, {both}},
        {"running at right", 1, 0, 2400, 2700, 2, 16384, {right}},
        {"running at off sends nothing", 0, 0, 2400, 2700, 2, 16384, {}},
        {"exactly 3 percent", 1, 1, 81, 2700, 2, 16384, {both}},
        {"below 3 percent", 1, 1, 80, 2700, 2, 16384, {off}},
        {"stopped", 1, 1, 0, 2700, 2, 16384, {off}},
        {"reference 0: infinite quotient", 1, 1, 2400, 0, 2, 16384, {off}},
        {"reference 0: NaN quotient", 1, 1, 0, 0, 2, 16384, {off}},
        {"reference 0, negative speed", 1, 1, -2400, 0, 2, 16384, {off}},
        {"infinite speed", 1, 1, inf, 2700, 2, 16384, {off}},
        {"no tank", 1, 1, 2400, 2700, 0, 16384, {off}},
        {"simulator selector 1 counts as fuel", 1, 1, 2400, 2700, 1, 16384, {both}},
        {"mixture 999", 1, 1, 2400, 2700, 2, 999, {off}},
        {"mixture 1000", 1, 1, 2400, 2700, 2, 1000, {both}},
        {"negative mixture compares unsigned", 1, 1, 2400, 2700, 2, -5, {both}},
    };
}

struct StartCase {
    const char* name;
    double fuel, battery, mixture_token;
    int mixture_y; // a click in the mixture column, or -1 for none
    bool armed;
};
inline constexpr StartCase kStartCases[] = {
    {"all conditions", 2, 1, 0, 10, true},
    {"no tank selected", 0, 1, 0, 10, false},
    {"selector value outside 0 to 3", 7, 1, 0, 10, false},
    {"simulator selector 1", 1, 1, 0, 10, true},
    {"battery off", 2, 0, 0, 10, false},
    {"mixture y 18 gives 11982", 2, 1, 0, 18, false},
    {"mixture y 17 gives 12226", 2, 1, 0, 17, true},
    {"mixture negative from y 94", 2, 1, 0, 94, true},
    {"mixture from the simulator 12000", 2, 1, 12000, -1, false},
    {"mixture from the simulator 12001", 2, 1, 12001, -1, true},
};

// ---- Flaps ------------------------------------------------------------------------------------

inline constexpr u32 kFlapHandleToken = 328, kFlapPositionToken = 329;
template <class Event>
inline constexpr Event kDetentEvent[4] = {{65595, 1}, {65597, 1}, {65599, 1}, {65603, 1}};
inline constexpr int kFlapLeverX = 70, kFlapLeverUpY = 50, kFlapLeverDownY = 120;

// Handle position -> the detent the lever steps from.
inline constexpr std::pair<double, int> kHandleDetents[] = {{0, 0},     {5459, 0},  {5460, 1},
                                                            {10919, 1}, {10920, 2}, {16379, 2},
                                                            {16380, 3}, {20000, 3}, {5459.9, 0}};

// Handle and flap position -> the lever picture.
enum FlapLeverImage { kCentred = 0, kHeldUp = 1, kHeldDown = 2 };
struct FlapPictureCase {
    double handle, flaps;
    int image;
};
inline constexpr FlapPictureCase kFlapPictures[] = {
    {0, 0, kCentred},         {0, 1, kHeldUp},           {0, 0.5, kCentred},
    {5460, 5466, kHeldUp},    {5460, 5465, kCentred},    {5460, 5460, kCentred},
    {5460, 5459, kHeldDown},  {10920, 10931, kHeldUp},   {10920, 10930, kCentred},
    {10920, 10920, kCentred}, {10920, 10919, kHeldDown}, {16380, 16379, kHeldDown},
    {16380, 16380, kCentred}, {16380, 20000, kCentred},  {10919, 5466, kHeldUp},
};

// ---- Push switches ----------------------------------------------------------------------------

struct PushSwitch {
    int n;     // 1 to 7, left to right; also the element index in tree order
    int x;     // left edge of its mouse parent
    u32 token; // 0: none
    u32 press; // 0: sends nothing
    u32 release;
};
inline constexpr PushSwitch kSwitches[] = {
    {1, 55, 367, 66340, 66340},  {2, 139, 0, 0, 0},          {3, 220, 11, 66052, 66053},
    {4, 301, 619, 66379, 66379}, {5, 386, 13, 66072, 66073}, {6, 467, 369, 66240, 66240},
    {7, 551, 14, 66059, 66060},
};

// ---- Panel light switch -----------------------------------------------------------------------

// Token 10 -> the switch picture; and the values of consecutive clicks after the load.
inline constexpr std::pair<double, double> kPanelLightPictures[] = {
    {0, 0}, {1, 1}, {0.9, 0}, {1.5, 1}, {0, 0}};
inline constexpr u32 kPanelLightClicks[] = {1, 0, 1, 0, 1};

// ---- Bar indicators ---------------------------------------------------------------------------

struct Bar {
    u32 token;
    int x;
    double scale;
    double value;
    u32 help_id; // 0: no tooltip area
};
inline constexpr Bar kBars[] = {
    {416, 64, -0.07, 1700, 0xab4f},     {418, 165, -0.007, 17000, 0xab4e},
    {157, 261, -0.015, 2333.3, 0xab2c}, {304, 361, -4.5, 17.4, 0xab29},
    {303, 458, -4.5, 28.2, 0xab2a},     {753, 555, -3.0, 26.2, 0},
};

} // namespace tables::calvet
