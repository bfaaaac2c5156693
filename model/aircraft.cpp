/*
 * Simulates the light aircraft's electrical, fuel, ignition, engine and flap systems in one State
 * that key_event and tick change and publish reads out. key_event maps each known event id to a
 * lever, switch, detent, magneto or starter change without advancing time. tick advances one 1/18
 * s step in a fixed order, each subsystem reading what the earlier steps of the same tick wrote.
 * publish converts the state into the unit each gauge token expects, and the static tables
 * describe those tokens and events for lookup.
 */
#include "model/aircraft.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace model {

namespace {

// One tick's length in seconds (about 0.0556); every rate and lag below is scaled by it, so the
// times they give stay in seconds whatever kTicksPerSecond is.
constexpr double kDt = 1.0 / kTicksPerSecond;

// Flap handle positions that the detent events select. Each lies inside the band in which the
// flap lever gauge shows its handle centred once the flaps have reached it (0; 5460 to 5465;
// 10920 to 10930; 16380 and above), and the travel stops exactly on it.
constexpr double kFlapDetents[] = {0.0, 5462.0, 10925.0, 16383.0};
// Time for the whole 0..16383 travel: tick moves the flaps 16383 / 8 / 18, about 113.8 units per
// tick, so up to the first detent takes 49 ticks, about 2.7 s.
constexpr double kFlapFullTravelSeconds = 8.0;

// Temperature the cylinder heads and oil cool toward while the engine is not running; it equals
// State's starting cht_c and oil_temp_c.
constexpr double kAmbientC = 15.0;
constexpr double kStarterSeconds = 4.0;
// Speed the starter pulls toward; it lies above kCatchRpm, so cranking can bring a stopped engine
// to the speed at which it catches.
constexpr double kCrankRpm = 250.0;
constexpr double kCatchRpm = 150.0;
// Running speed at throttle 0, and the break point of the oil pressure curve in tick.
constexpr double kIdleRpm = 700.0;
// Target at full throttle and full mixture power; the propeller lever's cap of 2000 to 2700 rpm
// can lower it.
constexpr double kFullThrottleRpm = 2500.0;
constexpr double kRatedRpm = 2700.0;
constexpr double kMixtureCutoff = 1000.0 / 16384.0; // lean cut-off, as the key's running check
constexpr double kFuelPumpPsf = 4300.0;             // about 30 psi
constexpr double kMinFuelPressurePsf = 1000.0;      // the engine starves below this
constexpr double kTachometerScale = 65536.0;        // the tachometer reads token 136 as rpm

// Token ids.
enum : std::uint32_t {
    // Each id matches a row of kTokens and is written once by publish.
    kPanelLights = 10,
    kBeacon = 11,
    kPitotHeat = 13,
    kTaxiLight = 14,
    kMixture16k = 130,
    kRpm = 136,
    kOilTempWide = 147,
    kRpmScale = 154,
    kFuelPressure = 157,
    kRightTank = 303,
    kLeftTank = 304,
    kFuelSelectorToken = 307,
    kFlapHandle = 328,
    kFlapPosition = 329,
    kAlternator = 363,
    kBattery = 364,
    kFuelPump = 367,
    kLandingLight = 369,
    kEngineTurning = 390,
    kThrottle = 392,
    kMixture = 393,
    kPropeller = 394,
    kAuxKnob = 396,
    kRightMagneto = 399,
    kLeftMagneto = 400,
    kCht = 415,
    kOilTemp = 416,
    kOilPressure = 418,
    kEngineReference = 608,
    kAvionics = 619,
    kBusVolts = 753,
};

// Descriptive rows for token_table and find_token; publish writes these same 31 tokens. Only 307
// is an integer token, its values limited to 0..3.
constexpr std::array kTokens = {
    TokenInfo{10, false, "panel lights", "0 off, 1 on", "0..1"},
    TokenInfo{11, false, "push switch 3 (beacon)", "0 off, 1 on", "0..1"},
    TokenInfo{13, false, "push switch 5 (pitot heat)", "0 off, 1 on", "0..1"},
    TokenInfo{14, false, "push switch 7 (taxi light)", "0 off, 1 on", "0..1"},
    TokenInfo{130, false, "mixture lever in 16384ths (the key's start check)",
              "0 back .. 16384 forward", "0..16384"},
    TokenInfo{136, false, "engine speed", "rpm (read with scale 154 = 65536)", "0..2700"},
    TokenInfo{147, false, "oil temperature, wide scale", "16384 = 140 degC", "0..16384"},
    TokenInfo{154, false, "engine speed scale", "constant 65536: tachometer reads 136 as rpm",
              "65536"},
    TokenInfo{157, false, "fuel pressure", "lb/ft^2 (144 = 1 psi)", "0..4300"},
    TokenInfo{303, false, "right tank quantity", "US gallons", "0..28"},
    TokenInfo{304, false, "left tank quantity", "US gallons", "0..28"},
    TokenInfo{307, true, "fuel selector (32-bit integer)", "0 off, 2 left, 3 right", "0, 2, 3", 0,
              3},
    TokenInfo{328, false, "flap handle", "0 up .. 16383 full", "0, 5462, 10925, 16383"},
    TokenInfo{329, false, "flap position", "0 up .. 16383 full", "0..16383"},
    TokenInfo{363, false, "alternator switch", "0 off, 1 on", "0..1"},
    TokenInfo{364, false, "battery master switch", "0 off, 1 on", "0..1"},
    TokenInfo{367, false, "push switch 1 (electric fuel pump)", "0 off, 1 on", "0..1"},
    TokenInfo{369, false, "push switch 6 (landing light)", "0 off, 1 on", "0..1"},
    TokenInfo{390, false, "engine turning speed", "rpm", "0..2700"},
    TokenInfo{392, false, "throttle lever", "0 back .. 1 forward", "0..1"},
    TokenInfo{393, false, "mixture lever as a fraction (the quadrant's knob)",
              "0 back .. 1 forward", "0..1"},
    TokenInfo{394, false, "propeller lever", "0 back .. 1 forward", "0..1"},
    TokenInfo{396, false, "auxiliary knob", "0 .. 1", "0 (not modelled)"},
    TokenInfo{399, false, "right magneto", "0 off, 1 on", "0..1"},
    TokenInfo{400, false, "left magneto", "0 off, 1 on", "0..1"},
    TokenInfo{415, false, "cylinder-head temperature", "degrees Rankine", "518.67..~850"},
    TokenInfo{416, false, "oil temperature", "tenths of a degree Celsius", "150..~1000"},
    TokenInfo{418, false, "oil pressure", "lb/ft^2 (144 = 1 psi)", "0..~14000"},
    TokenInfo{608, false, "engine reference speed", "rpm, constant 2700", "2700"},
    TokenInfo{619, false, "push switch 4 (avionics)", "0 off, 1 on", "0..1"},
    TokenInfo{753, false, "bus voltage", "voltmeter units (see below)", "0..~35"},
};

// Rows find_token also answers that publish never writes.
constexpr std::array kBoundTokens = {
    TokenInfo{1, false, "key switch's bound token (not read: the key shows its own position)",
              "none", "any"},
};

// Descriptive rows for event_table; key_event alone decides what an event does, so its cases and
// these ids must stay in step.
constexpr std::array kEvents = {
    EventInfo{65595, "flap handle to up (0)"},
    EventInfo{65597, "flap handle to first detent (5462)"},
    EventInfo{65599, "flap handle to second detent (10925)"},
    EventInfo{65603, "flap handle to full (16383)"},
    EventInfo{65697, "throttle lever to value / 16384, clamped to 0..1"},
    EventInfo{65750, "panel lights to the value (0 or 1)"},
    EventInfo{65767, "propeller lever to value / 16384, clamped to 0..1"},
    EventInfo{65773, "mixture lever to value / 16384, clamped to 0..1"},
    EventInfo{65927, "both magnetos off"},
    EventInfo{65928, "right magneto only"},
    EventInfo{65929, "left magneto only"},
    EventInfo{65930, "both magnetos on"},
    EventInfo{65931, "start: both magnetos on, starter runs 4 s on bus power"},
    EventInfo{65955, "fuel selector off"},
    EventInfo{65957, "fuel selector to the left tank"},
    EventInfo{65958, "fuel selector to the right tank"},
    EventInfo{66052, "beacon (11) on"},
    EventInfo{66053, "beacon (11) off"},
    EventInfo{66059, "taxi light (14) on"},
    EventInfo{66060, "taxi light (14) off"},
    EventInfo{66072, "pitot heat (13) on"},
    EventInfo{66073, "pitot heat (13) off"},
    EventInfo{66240, "landing light (369) to the value"},
    EventInfo{66241, "battery master to the value"},
    EventInfo{66242, "alternator to the value"},
    EventInfo{66340, "electric fuel pump (367) to the value"},
    EventInfo{66379, "avionics (619) to the value"},
};

// First-order lag toward a target with time constant tau seconds, over one tick.
double approach(double value, double target, double tau) {
    // The fraction of the gap closed per tick is 1 - exp(-kDt / tau), so tau is in seconds: with
    // tau 1.2 it is about 0.045 per tick, and after tau seconds about 63% of a fixed gap is
    // closed. For a positive tau the value never passes the target.
    return value + (target - value) * (1.0 - std::exp(-kDt / tau));
}

// Reading the word as signed makes a negative position such as 0xFFFFFFFF (-1) clamp to 0 rather
// than to 1. Example: 8192 gives 0.5, 20000 gives 1.
double lever_from_event(std::uint32_t value) {
    const auto v = static_cast<std::int32_t>(value);
    return std::clamp(static_cast<double>(v) / 16384.0, 0.0, 1.0);
}

} // namespace

// The tables are static arrays, so these spans and the pointers find_token returns stay valid for
// the whole program.
std::span<const TokenInfo> token_table() {
    return kTokens;
}
std::span<const EventInfo> event_table() {
    return kEvents;
}

std::span<const TokenInfo> bound_token_table() {
    return kBoundTokens;
}

// Linear search of the model's tokens first, then the bound ones; id 1 is found only in the bound
// table, and an unknown id gives null.
const TokenInfo* find_token(std::uint32_t id) {
    for (const auto& t : kTokens)
        if (t.id == id) return &t;
    for (const auto& t : kBoundTokens)
        if (t.id == id) return &t;
    return nullptr;
}

// Celsius to Fahrenheit plus 459.67: 15 °C gives 518.67, the low end of token 415's range.
double rankine_from_celsius(double c) {
    return c * 9.0 / 5.0 + 32.0 + 459.67;
}

// The voltmeter's printed volts 10 to 15 and the token values that centre its marker on each;
// between them the value is interpolated, beyond them extended along the nearest interval.
constexpr double kVoltmeterMarks[] = {4.8, 12.2, 19.5, 26.2, 33.2, 40.2};

// x is clamped before floor so the conversion to int cannot overflow, and i in 0..4 makes voltages
// below 10 V use the 10 to 11 V interval and those above 15 V the 14 to 15 V one. Example: 12.4 V
// gives x 2.4, i 2, 19.5 + 6.7 × 0.4 = 22.18 units; 14.2 V gives 34.6. That extension reaches 0
// near 9.35 V, so lower voltages give 0.
double voltmeter_units_from_volts(double volts) {
    if (volts <= 0.0) return 0.0;
    const auto& kMarks = kVoltmeterMarks;
    const double x = std::clamp(volts - 10.0, -1e9, 1e9);
    const int i = std::clamp(static_cast<int>(std::floor(x)), 0, 4);
    const double units = kMarks[i] + (kMarks[i + 1] - kMarks[i]) * (x - i);
    return std::max(units, 0.0);
}

// Climbs the marks while the next one is not above units, stopping at interval 4 so values past
// 40.2 extend the last interval. Example: 22.18 passes 12.2 and 19.5, so i is 2 and the result is
// 12 + 2.68 / 6.7 = 12.4 V. NaN also gives 0, and units between 0 and 4.8 give about 9.35 to 10 V.
double volts_from_voltmeter_units(double units) {
    if (!(units > 0.0)) return 0.0;
    const auto& kMarks = kVoltmeterMarks;
    int i = 0;
    while (i < 4 && units >= kMarks[i + 1])
        ++i;
    return 10.0 + i + (units - kMarks[i]) / (kMarks[i + 1] - kMarks[i]);
}

// Off, and any value outside the three enumerators, gives false, as does an empty selected tank;
// tick turns false into falling fuel pressure.
bool Aircraft::fuel_available() const {
    switch (state_.fuel_selector) {
    case FuelSelector::Left:
        return state_.left_tank_gal > 0.0;
    case FuelSelector::Right:
        return state_.right_tank_gal > 0.0;
    case FuelSelector::Off:
        break;
    }
    return false;
}

// The id alone picks the change; value is read only by the lever events and by the set-to-value
// switches, where nonzero is on. Every known id returns true even when nothing changes.
bool Aircraft::key_event(std::uint32_t id, std::uint32_t value) {
    State& s = state_;
    const bool on = value != 0;
    switch (id) {
    case 65595:
    case 65597:
    case 65599:
    case 65603:
        // Only the handle moves here; tick carries the flap position to it.
        s.flap_handle = kFlapDetents[id == 65595 ? 0 : id == 65597 ? 1 : id == 65599 ? 2 : 3];
        return true;
    case 65697:
        s.throttle = lever_from_event(value);
        return true;
    case 65767:
        s.propeller = lever_from_event(value);
        return true;
    case 65773:
        s.mixture = lever_from_event(value);
        return true;
    case 65750:
        s.panel_lights = on;
        return true;
    case 65927:
        s.left_magneto = s.right_magneto = false;
        return true;
    case 65928:
        s.left_magneto = false;
        s.right_magneto = true;
        return true;
    case 65929:
        s.left_magneto = true;
        s.right_magneto = false;
        return true;
    case 65930:
        s.left_magneto = s.right_magneto = true;
        return true;
    case 65931:
        s.left_magneto = s.right_magneto = true;
        // The magnetos come on even without power, but the starter is armed only with the battery
        // on; a repeat event restarts the full 4 s.
        if (bus_powered()) s.starter_seconds = kStarterSeconds;
        return true;
    case 65955:
        s.fuel_selector = FuelSelector::Off;
        return true;
    case 65957:
        s.fuel_selector = FuelSelector::Left;
        return true;
    case 65958:
        s.fuel_selector = FuelSelector::Right;
        return true;
    case 66052:
    case 66053:
        // Each of these pairs sets its switch from the id alone: the first id on, the second off.
        s.beacon = id == 66052;
        return true;
    case 66059:
    case 66060:
        s.taxi_light = id == 66059;
        return true;
    case 66072:
    case 66073:
        s.pitot_heat = id == 66072;
        return true;
    case 66240:
        s.landing_light = on;
        return true;
    case 66241:
        s.battery = on;
        return true;
    case 66242:
        s.alternator = on;
        return true;
    case 66340:
        s.fuel_pump = on;
        return true;
    case 66379:
        s.avionics = on;
        return true;
    default:
        return false;
    }
}

// The order matters: fuel pressure uses the previous tick's rpm, combustion the new fuel pressure,
// and oil pressure and the alternator the new rpm.
void Aircraft::tick() {
    State& s = state_;
    s.seconds += kDt;
    const bool powered = bus_powered();

    // Starter: runs only while the bus has power.
    const bool cranking = s.starter_seconds > 0.0 && powered;
    // cranking was taken before this countdown, so the tick that uses up the last time still
    // cranks; losing power drops the rest of the run, and restoring power does not resume it.
    s.starter_seconds = powered ? std::max(0.0, s.starter_seconds - kDt) : 0.0;

    // Fuel pressure from the engine-driven pump (with the engine turning) or the electric pump.
    double pump = kFuelPumpPsf * std::clamp(s.rpm / 200.0, 0.0, 1.0);
    // The engine-driven pump reaches full pressure at 200 rpm (100 rpm gives 2150 psf); the
    // electric pump with bus power gives full pressure at any speed.
    if (s.fuel_pump && powered) pump = kFuelPumpPsf;
    // With no fuel the target is 0, so after the selector goes off or the tank empties, the
    // pressure falls with a 0.7 s lag and the engine runs until it drops below
    // kMinFuelPressurePsf.
    s.fuel_pressure_psf = approach(s.fuel_pressure_psf, fuel_available() ? pump : 0.0, 0.7);
    // The lag alone never reaches 0; this snap lets the pressure read exactly 0.
    if (s.fuel_pressure_psf < 1.0) s.fuel_pressure_psf = 0.0;

    // Combustion needs ignition, a mixture richer than cut-off and fuel at pressure; a stopped
    // engine catches only while turning fast enough.
    const bool can_burn =
        ignition() && s.mixture >= kMixtureCutoff && s.fuel_pressure_psf >= kMinFuelPressurePsf;
    // A running engine keeps running at any speed while it can burn; a stopped one needs at least
    // 150 rpm.
    s.running = can_burn && (s.running || s.rpm >= kCatchRpm);

    if (s.running) {
        // Lean mixtures lose power; the propeller lever caps the speed.
        const double mixture_power =
            std::clamp((s.mixture - kMixtureCutoff) / 0.25 + 0.3, 0.3, 1.0);
        // mixture_power runs from 0.3 at cut-off to 1 at about 0.24. Example with full mixture:
        // throttle 0.5 gives 700 + 1800 × 0.5 = 1600 rpm, throttle 1 gives 2500, which a propeller
        // lever at 0 caps at 2000.
        double target = kIdleRpm + (kFullThrottleRpm - kIdleRpm) * s.throttle * mixture_power;
        target = std::min(target, 2000.0 + 700.0 * s.propeller);
        s.rpm = approach(s.rpm, target, 1.2);
        // Fuel burn from the selected tank: 2 to 10 US gallons per hour.
        const double burn = (2.0 + 8.0 * s.throttle) / 3600.0 * kDt;
        // The burn comes from the left tank when Left is selected and from the right one
        // otherwise; at full throttle it is about 0.00015 gallons per tick, and a tank stops at 0.
        double& tank = s.fuel_selector == FuelSelector::Left ? s.left_tank_gal : s.right_tank_gal;
        tank = std::max(0.0, tank - burn);
    } else if (cranking) {
        // With a 0.5 s lag from rest, the crank passes kCatchRpm on the ninth tick, about 0.5 s.
        s.rpm = approach(s.rpm, kCrankRpm, 0.5);
    } else {
        s.rpm = approach(s.rpm, 0.0, 1.5);
        // Snaps to 0 so a stopped engine reads exactly 0.
        if (s.rpm < 5.0) s.rpm = 0.0;
    }

    // Temperatures: the cylinder heads warm within a minute or two, the oil more slowly.
    if (s.running) {
        // Running targets: cylinder heads 120 °C at throttle 0 to 200 °C at full, oil 85 to 100
        // °C; a stopped engine cools toward kAmbientC more slowly.
        s.cht_c = approach(s.cht_c, 120.0 + 80.0 * s.throttle, 45.0);
        s.oil_temp_c = approach(s.oil_temp_c, 85.0 + 15.0 * s.throttle, 90.0);
    } else {
        s.cht_c = approach(s.cht_c, kAmbientC, 180.0);
        s.oil_temp_c = approach(s.oil_temp_c, kAmbientC, 300.0);
    }

    // Oil pressure follows engine speed; cold oil reads higher.
    const double cold = std::clamp((60.0 - s.oil_temp_c) / 45.0, 0.0, 1.0);
    // cold is 1 with oil at 15 °C and below and 0 from 60 °C up. The warm pressure rises linearly
    // to 40 psi at 700 rpm, then to 80 psi at 2000 rpm, and holds there.
    const double warm_psi = s.rpm <= kIdleRpm
                                ? 40.0 * s.rpm / kIdleRpm
                                : std::min(80.0, 40.0 + 40.0 * (s.rpm - kIdleRpm) / 1300.0);
    // Cold oil adds up to 30%: a cold engine at idle gives 40 × 1.3 = 52 psi, 7488 psf after the ×
    // 144.
    const double psi = warm_psi * (1.0 + 0.3 * cold);
    s.oil_pressure_psf = approach(s.oil_pressure_psf, psi * 144.0, 0.5);

    // Bus voltage: battery alone, pulled down by the starter, or the alternator's regulated
    // output once the engine turns fast enough.
    double volts = 0.0;
    if (powered) {
        volts = 12.4;
        // The alternator needs 600 rpm, so it charges from idle up; without the battery the target
        // stays 0 whatever the alternator does.
        if (s.alternator && s.rpm >= 600.0) volts = 14.2;
        // Tested last so cranking wins, pulling the bus to 10.6 V even with the alternator on.
        if (cranking) volts = 10.6;
    }
    s.bus_volts = approach(s.bus_volts, volts, 0.3);
    if (s.bus_volts < 0.05) s.bus_volts = 0.0;

    // Electric flaps travel toward the handle while the bus has power, stopping exactly on it.
    if (powered) {
        const double step = 16383.0 / kFlapFullTravelSeconds * kDt;
        const double delta = s.flap_handle - s.flap_position;
        // Within one step of the handle the position lands exactly on it, so a detent is reached
        // without overshoot; without power the flaps hold where they are.
        s.flap_position =
            std::abs(delta) <= step ? s.flap_handle : s.flap_position + std::copysign(step, delta);
    }
}

// Writes each of kTokens' 31 tokens once, converting from the model's units: rpm goes to both 136
// and 390, cylinder heads to Rankine and bus volts to voltmeter units. The fuel selector is the
// only integer write, carrying the enumerator's 0, 2 or 3.
void Aircraft::publish(TokenWriter& out) const {
    const State& s = state_;
    auto flag = [](bool b) { return b ? 1.0 : 0.0; };
    out.write_double(kPanelLights, flag(s.panel_lights));
    out.write_double(kBeacon, flag(s.beacon));
    out.write_double(kPitotHeat, flag(s.pitot_heat));
    out.write_double(kTaxiLight, flag(s.taxi_light));
    out.write_double(kMixture16k, s.mixture * 16384.0);
    out.write_double(kRpm, s.rpm);
    // 16384 stands for 140 °C, so 85 °C is written as about 9947; token 416 below carries tenths,
    // 850.
    out.write_double(kOilTempWide, s.oil_temp_c * 16384.0 / 140.0);
    out.write_double(kRpmScale, kTachometerScale);
    out.write_double(kFuelPressure, s.fuel_pressure_psf);
    out.write_double(kRightTank, s.right_tank_gal);
    out.write_double(kLeftTank, s.left_tank_gal);
    out.write_int(kFuelSelectorToken, static_cast<std::int32_t>(s.fuel_selector));
    out.write_double(kFlapHandle, s.flap_handle);
    out.write_double(kFlapPosition, s.flap_position);
    out.write_double(kAlternator, flag(s.alternator));
    out.write_double(kBattery, flag(s.battery));
    out.write_double(kFuelPump, flag(s.fuel_pump));
    out.write_double(kLandingLight, flag(s.landing_light));
    out.write_double(kEngineTurning, s.rpm);
    out.write_double(kThrottle, s.throttle);
    out.write_double(kMixture, s.mixture);
    out.write_double(kPropeller, s.propeller);
    // The auxiliary knob is not modelled and is always written as 0.
    out.write_double(kAuxKnob, 0.0);
    out.write_double(kRightMagneto, flag(s.right_magneto));
    out.write_double(kLeftMagneto, flag(s.left_magneto));
    out.write_double(kCht, rankine_from_celsius(s.cht_c));
    out.write_double(kOilTemp, s.oil_temp_c * 10.0);
    out.write_double(kOilPressure, s.oil_pressure_psf);
    out.write_double(kEngineReference, kRatedRpm);
    out.write_double(kAvionics, flag(s.avionics));
    out.write_double(kBusVolts, voltmeter_units_from_volts(s.bus_volts));
}

} // namespace model
