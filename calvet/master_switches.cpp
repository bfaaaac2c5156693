// Master_Switches: the split master switch. The battery and alternator buttons show the
// simulator's switch states; clicks change the latches at once and send the commands, and the
// two halves interlock (alternator on pulls the battery on, battery off pulls the alternator off).
#include "calvet/gauges.hpp"
#include "calvet/state.hpp"

using namespace panel;

namespace calvet {
namespace {

constexpr u32 kBatteryEvent = 66241;
constexpr u32 kAlternatorEvent = 66242;

// Both latches follow the simulator on every update, so a command the simulator ignored, or a
// change made elsewhere, shows at the next update.
double PANEL_CALL battery_button_update(void* element) {
    battery_master_latch = truncate(icon_value(element));
    return battery_master_latch;
}

double PANEL_CALL alternator_button_update(void* element) {
    alternator_latch = truncate(icon_value(element));
    return alternator_latch;
}

u32 PANEL_CALL battery_on(MousePoint*, u32) {
    if (battery_master_latch == 0) {
        battery_master_latch = 1;
        fire_key_event(kBatteryEvent, 1);
    }
    return 0;
}

u32 PANEL_CALL battery_off(MousePoint*, u32) {
    if (battery_master_latch != 1) return 0;
    battery_master_latch = 0;
    if (alternator_latch == 1) {
        alternator_latch = 0;
        fire_key_event(kAlternatorEvent, 0);
    }
    fire_key_event(kBatteryEvent, 0);
    return 0;
}

u32 PANEL_CALL alternator_on(MousePoint*, u32) {
    if (alternator_latch != 0) return 0;
    alternator_latch = 1;
    fire_key_event(kAlternatorEvent, 1);
    if (battery_master_latch == 0) {
        battery_master_latch = 1;
        fire_key_event(kBatteryEvent, 1);
    }
    return 0;
}

u32 PANEL_CALL alternator_off(MousePoint*, u32) {
    if (alternator_latch == 1) {
        alternator_latch = 0;
        fire_key_event(kAlternatorEvent, 0);
    }
    return 0;
}

extern ElementHeader* root_slot;

constinit Icon700 alternator_button =
    make_icon(0x1100, 97, 36, master_switches_header, 363, 2, alternator_button_update);
constinit Icon700 battery_button =
    make_icon(0x1100, 13, 36, master_switches_header, 364, 2, battery_button_update);

constinit ElementHeader* root_next[] = {&alternator_button.header, &battery_button.header, nullptr};
constinit StaticImage700 root = make_root(0x1000, master_switches_header, root_next);
constinit ElementHeader* root_slot = &root.header;

constinit MouseRect mouse_list[11] = {
    mouse_parent(0, 0, 0, 0, 0),
    mouse_parent(0, 33, 76, 82, 0xab13),
    mouse_child(13, 3, 53, 38, 5, battery_on),
    mouse_child(21, 49, 41, 32, 5, battery_off),
    mouse_end_parent(),
    mouse_parent(88, 33, 75, 82, 0xab04),
    mouse_child(9, 3, 53, 38, 5, alternator_on),
    mouse_child(17, 49, 41, 32, 5, alternator_off),
    mouse_end_parent(),
    mouse_end_parent(),
    mouse_end_list(),
};

} // namespace

constinit GaugeHeader700 master_switches_header =
    make_header_700("Master_Switches", &root_slot, PANEL_FORWARDERS_700(root_slot), 40, mouse_list);

} // namespace calvet
