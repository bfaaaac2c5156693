/*
 * Turns the token store, read through the function it is given, into one Reading per gauge value,
 * each converted from its token's unit back into rpm, degrees Celsius, bar, litres, volts, degrees
 * or percent.
 */
#include "model/readings.hpp"

#include "model/aircraft.hpp"
#include "panel/panel.hpp"

#include <initializer_list>

namespace model {

std::vector<Reading> readings(const std::function<double(std::uint32_t)>& t) {
    constexpr double litres_per_gallon = 3.785411784;
    constexpr double psf_per_bar = 2088.543;
    constexpr double full_flap_degrees = 30.0;
    const auto reading = [](const char* name, double value, const char* unit,
                            std::initializer_list<std::uint32_t> from, bool charted = false) {
        // Every call passes at least one token, so the first is the Reading's token and all of
        // them its from list.
        Reading r{name, value, unit};
        r.token = *from.begin();
        r.charted = charted;
        r.from.assign(from.begin(), from.end());
        return r;
    };
    // The tachometer multiplies 136 by its scale token: (truncate(154) >> 2) / 16384.
    const double rpm_scale = static_cast<double>(panel::truncate(t(154)) >> 2) / 16384.0;
    // Token 154 holds 65536, so rpm_scale is (65536 >> 2) / 16384 = 1 and token 136 reads as rpm
    // unchanged; the cylinder heads subtract 491.67 Rankine, so 518.67 reads 15 °C.
    return {
        reading("Engine speed", t(136) * rpm_scale, "rpm", {136, 154}, true),
        reading("Oil temperature", t(416) / 10.0, "°C", {416}, true),
        reading("Oil temperature, wide scale", t(147) * 140.0 / 16384.0, "°C", {147}),
        reading("Oil pressure", t(418) / psf_per_bar, "bar", {418}),
        reading("Cylinder head temperature", (t(415) - 491.67) * 5.0 / 9.0, "°C", {415}, true),
        reading("Fuel pressure", t(157) / psf_per_bar * 1000.0, "mbar", {157}),
        reading("Fuel left tank", t(304) * litres_per_gallon, "l", {304}),
        reading("Fuel right tank", t(303) * litres_per_gallon, "l", {303}),
        reading("Bus voltage", volts_from_voltmeter_units(t(753)), "V", {753}, true),
        reading("Flaps", t(329) / 16383.0 * full_flap_degrees, "°", {329}),
        reading("Throttle", t(392) * 100.0, "%", {392}),
        reading("Propeller", t(394) * 100.0, "%", {394}),
        reading("Mixture", t(393) * 100.0, "%", {393}),
    };
}

} // namespace model
