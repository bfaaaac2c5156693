// Fuel_Switch: the fuel tank selector. The knob follows the simulator's selector and publishes
// it as the fuel selector state; clicks send the selector commands. Selecting off also switches
// the magnetos off and ends the engine's running state at once.
#include "calvet/gauges.hpp"
#include "calvet/state.hpp"

using namespace panel;

namespace calvet {
namespace {

constexpr u32 kFuelOffEvent = 65955;
constexpr u32 kLeftTankEvent = 65957;
constexpr u32 kRightTankEvent = 65958;
constexpr u32 kMagnetoOffEvent = 65927;

// The selector token is an integer token: the panel system writes it into the first four bytes of
// the value, not as a double. Simulator 1 (both) shows the upright pointer but counts as fuel on.
double PANEL_CALL fuel_selector_update(void* element) {
    u32 state;
    switch (static_cast<Icon700*>(element)->variable.int_value) {
    case 1:
        state = 2;
        break;
    case 2:
        state = 1;
        break;
    case 3:
        state = 3;
        break;
    default:
        state = 0;
        break;
    }
    fuel_selector_state = state;
    return state;
}

u32 PANEL_CALL fuel_off(MousePoint*, u32) {
    fire_key_event(kFuelOffEvent, 0);
    fire_key_event(kMagnetoOffEvent, 0);
    engine_start_flag = 0;
    return 1;
}

u32 PANEL_CALL left_tank(MousePoint*, u32) {
    fire_key_event(kLeftTankEvent, 0);
    return 1;
}

u32 PANEL_CALL right_tank(MousePoint*, u32) {
    fire_key_event(kRightTankEvent, 0);
    return 1;
}

extern ElementHeader* root_slot;

constinit Icon700 knob =
    make_icon(0x2200, 36, 25, fuel_switch_header, 307, 4, fuel_selector_update);

constinit ElementHeader* root_next[] = {&knob.header, nullptr};
constinit StaticImage700 root = make_root(0x2100, fuel_switch_header, root_next);
constinit ElementHeader* root_slot = &root.header;

constinit MouseRect mouse_list[6] = {
    mouse_parent(0, 0, 0, 0, 0xab2d),
    mouse_child(56, 0, 61, 55, 5, fuel_off),
    mouse_child(0, 55, 62, 51, 5, left_tank),
    mouse_child(112, 55, 62, 51, 5, right_tank),
    mouse_end_parent(),
    mouse_end_list(),
};

} // namespace

constinit GaugeHeader700 fuel_switch_header =
    make_header_700("Fuel_Switch", &root_slot, PANEL_FORWARDERS_700(root_slot), 50, mouse_list);

} // namespace calvet
