// The light-aircraft systems model: the simulator side of the switches, levers and engine that
// the panel's gauges show and command. It reacts to key events, advances once per update tick
// (18 ticks per second) and publishes every value it holds as token variables. docs/model.md
// lists every token and key event it uses, with unit and range.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

namespace model {

inline constexpr double kTicksPerSecond = 18.0;

// Where the model's values go: the panel system's token variable store. Integer tokens (the fuel
// selector) are written as 32-bit integers, all others as doubles.
class TokenWriter {
  public:
    virtual ~TokenWriter() = default;
    virtual void write_double(std::uint32_t token, double value) = 0;
    virtual void write_int(std::uint32_t token, std::int32_t value) = 0;
};

// One row of the token table: what a token means and how the model writes it.
struct TokenInfo {
    std::uint32_t id;
    bool integer;
    std::string_view name;
    std::string_view unit;
    std::string_view range;
    // An integer token's values: whole numbers from `least` to `most` (its 32-bit storage's
    // whole range unless the token's meaning narrows it).
    std::int32_t least = std::numeric_limits<std::int32_t>::min();
    std::int32_t most = std::numeric_limits<std::int32_t>::max();
};

// One row of the key event table.
struct EventInfo {
    std::uint32_t id;
    std::string_view effect;
};

std::span<const TokenInfo> token_table();
// Tokens the example panel's gauges are bound to that the model does not write.
std::span<const TokenInfo> bound_token_table();
std::span<const EventInfo> event_table();
// The row of either table for a token, or null.
const TokenInfo* find_token(std::uint32_t id);

// Fuel selector settings as token 307 carries them.
enum class FuelSelector : std::int32_t { Off = 0, Left = 2, Right = 3 };

struct State {
    // Electrical system.
    bool battery = false;
    bool alternator = false;
    double bus_volts = 0.0;
    bool panel_lights = false;
    // The push switches, by token id order 367, 11, 619, 13, 369, 14.
    bool fuel_pump = false;     // 367
    bool beacon = false;        // 11
    bool avionics = false;      // 619
    bool pitot_heat = false;    // 13
    bool landing_light = false; // 369
    bool taxi_light = false;    // 14
    // Flaps: handle and travel in 0..16383.
    double flap_handle = 0.0;
    double flap_position = 0.0;
    // Fuel.
    FuelSelector fuel_selector = FuelSelector::Off;
    double left_tank_gal = 26.0;
    double right_tank_gal = 26.0;
    double fuel_pressure_psf = 0.0;
    // Ignition and starter.
    bool left_magneto = false;
    bool right_magneto = false;
    double starter_seconds = 0.0; // time left of the starter's run
    // Levers, 0 (back) to 1 (forward).
    double throttle = 0.0;
    double propeller = 1.0;
    double mixture = 0.0;
    // Engine.
    bool running = false; // combustion
    double rpm = 0.0;
    double oil_temp_c = 15.0;
    double oil_pressure_psf = 0.0;
    double cht_c = 15.0;
    double seconds = 0.0; // simulated time since the model was made
};

class Aircraft {
  public:
    Aircraft() = default;
    explicit Aircraft(const State& initial) : state_(initial) {}

    // Applies one key event; returns false when the model does not know the event.
    bool key_event(std::uint32_t id, std::uint32_t value);
    // Advances the model by one update tick (1/18 s).
    void tick();
    // Writes every token the model owns.
    void publish(TokenWriter& out) const;

    const State& state() const { return state_; }
    State& state() { return state_; }

    // Derived conditions, exposed for the bench's log and for tests.
    bool bus_powered() const { return state_.battery; }
    bool fuel_available() const;
    bool ignition() const { return state_.left_magneto || state_.right_magneto; }

  private:
    State state_;
};

// Token and value conversions the panel's gauges are calibrated for.
double rankine_from_celsius(double c);
double voltmeter_units_from_volts(double volts);
// Its inverse, for reading the bus voltage back from token 753: volts, 0 for 0 and below.
double volts_from_voltmeter_units(double units);

} // namespace model
