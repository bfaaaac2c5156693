// Flaps: the flap lever and the flap position indicator. Four boxes on the indicator select a
// detent directly; the upper and lower lever areas step one detent up or down from the detent the
// simulator's handle position gave at the last update. Nothing is sent without battery power.
// The lever shows held up or down while the flaps travel and centred once they have arrived.
#include "calvet/gauges.hpp"
#include "calvet/state.hpp"

using namespace panel;

namespace calvet {
namespace {

// Event of each detent: up, first, second, full. All are sent with value 1.
constexpr u32 kDetentEvent[4] = {65595, 65597, 65599, 65603};

constexpr u32 kFirstDetent = 5460;
constexpr u32 kSecondDetent = 10920;
constexpr u32 kFullDetent = 16380;

enum LeverImage : u32 { kCentred = 0, kHeldUp = 1, kHeldDown = 2 };

constinit u32 flap_position = 0;
constinit u32 flap_handle_position = 0;
constinit u32 flap_detent = 0;

double PANEL_CALL flap_position_update(void* element) {
    flap_position = truncate(slider_value(element));
    return flap_position;
}

// Runs after the bar's update in the same pass (the bar comes first in the next list), so it
// compares the handle with the flap position of this very update.
double PANEL_CALL flap_lever_update(void* element) {
    flap_handle_position = truncate(icon_value(element));
    const u32 handle = flap_handle_position;
    const u32 flaps = flap_position;
    u32 image;
    if (handle >= kFullDetent) {
        flap_detent = 3;
        image = flaps >= kFullDetent ? kCentred : kHeldDown;
    } else if (handle >= kSecondDetent) {
        flap_detent = 2;
        image = flaps > 10930 ? kHeldUp : flaps >= kSecondDetent ? kCentred : kHeldDown;
    } else if (handle >= kFirstDetent) {
        flap_detent = 1;
        image = flaps > 5465 ? kHeldUp : flaps >= kFirstDetent ? kCentred : kHeldDown;
    } else {
        flap_detent = 0;
        image = flaps == 0 ? kCentred : kHeldUp;
    }
    return image;
}

template <u32 Detent> u32 PANEL_CALL select_detent(MousePoint*, u32) {
    if (battery_master_latch == 0) return 0;
    fire_key_event(kDetentEvent[Detent], 1);
    return 0;
}

// At the end stops the same detent is sent again.
u32 PANEL_CALL lever_up(MousePoint*, u32) {
    if (battery_master_latch == 0) return 0;
    if (flap_detent > 0) flap_detent -= 1;
    fire_key_event(kDetentEvent[flap_detent], 1);
    return 0;
}

u32 PANEL_CALL lever_down(MousePoint*, u32) {
    if (battery_master_latch == 0) return 0;
    if (flap_detent < 3) flap_detent += 1;
    fire_key_event(kDetentEvent[flap_detent], 1);
    return 0;
}

extern ElementHeader* root_slot;

// One list shared by the bar and the lever.
constinit FailurePair failures[] = {{20, 2}, {0, 0}};

constinit Slider700 position_bar =
    make_slider(0x1900, 11, 28, flaps_header, 329, 0.0065, failures, flap_position_update);
constinit Icon700 lever =
    make_icon(0x2000, 49, 43, flaps_header, 328, 3, flap_lever_update, failures);

constinit ElementHeader* root_next[] = {&position_bar.header, &lever.header, nullptr};
constinit StaticImage700 root = make_root(0x1800, flaps_header, root_next);
constinit ElementHeader* root_slot = &root.header;

constinit MouseRect mouse_list[13] = {
    mouse_parent(0, 0, 0, 0, 0),
    mouse_parent(0, 20, 50, 130, 0xab24),
    mouse_child(0, 0, 45, 25, 5, select_detent<0>),
    mouse_child(0, 35, 45, 25, 5, select_detent<1>),
    mouse_child(0, 70, 45, 25, 5, select_detent<2>),
    mouse_child(0, 105, 45, 25, 5, select_detent<3>),
    mouse_end_parent(),
    mouse_parent(50, 30, 50, 110, 0xab25),
    mouse_child(2, 0, 50, 50, 2, lever_up),
    mouse_child(2, 80, 50, 50, 1, lever_down),
    mouse_end_parent(),
    mouse_end_parent(),
    mouse_end_list(),
};

} // namespace

constinit GaugeHeader700 flaps_header =
    make_header_700("Flaps", &root_slot, PANEL_FORWARDERS_700(root_slot), 26, mouse_list);

} // namespace calvet
