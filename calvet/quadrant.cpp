// Quadrant: throttle, propeller and mixture levers. A mouse action in a lever's column sets the
// lever to the height under the pointer (16384 at the top, 0 at 67 pixels lower, negative below
// that: nothing clamps it) and sends it. The knobs follow the simulator's own lever variables.
#include "calvet/gauges.hpp"
#include "calvet/state.hpp"

using namespace panel;

namespace calvet {
namespace {

constexpr u32 kThrottleEvent = 65697;
constexpr u32 kPropellerEvent = 65767;
constexpr u32 kMixtureEvent = 65773;

// ((67 - y) * 16384) / 67 in signed 32-bit arithmetic. The product wraps as the 32-bit multiply
// does (computed unsigned to keep it defined); the division truncates toward zero.
s32 lever_value(const MousePoint* point) {
    s32 product = static_cast<s32>((67u - static_cast<u32>(point->y)) * 16384u);
    return product / 67;
}

template <u32* Position, u32 Event> u32 PANEL_CALL lever(MousePoint* point, u32) {
    *Position = static_cast<u32>(lever_value(point));
    fire_key_event(Event, *Position);
    return 0;
}

u32 PANEL_CALL auxiliary_knob(MousePoint*, u32) {
    return 0;
}

constexpr auto throttle = lever<&throttle_lever_position, kThrottleEvent>;
constexpr auto propeller = lever<&propeller_lever_position, kPropellerEvent>;
constexpr auto mixture = lever<&mixture_lever_position, kMixtureEvent>;

extern ElementHeader* root_slot;

constinit Slider700 auxiliary_knob_slider = make_slider(0x2600, 0, 0, quadrant_header, 396, -32.0);
constinit Slider700 mixture_knob = make_slider(0x2900, 84, 85, quadrant_header, 393, -90.0);
constinit Slider700 propeller_knob = make_slider(0x2800, 55, 85, quadrant_header, 394, -90.0);
constinit Slider700 throttle_knob = make_slider(0x2700, 26, 90, quadrant_header, 392, -90.0);

constinit ElementHeader* root_next[] = {&auxiliary_knob_slider.header, &mixture_knob.header,
                                        &propeller_knob.header, &throttle_knob.header, nullptr};
constinit StaticImage700 root = make_root(0x2500, quadrant_header, root_next);
constinit ElementHeader* root_slot = &root.header;

// Each lever column answers both mouse actions with the same function.
#define LEVER_COLUMN(x, help_id, fn)                                                               \
    mouse_parent(x, 0, 25, 110, help_id), mouse_child(0, 9, 25, 95, 5, fn, kMouseLeftSingle),      \
        mouse_child(0, 9, 25, 95, 5, fn, kMouseLeftDrag), mouse_end_parent()
constinit MouseRect mouse_list[18] = {
    mouse_parent(0, 0, 0, 0, 0),
    mouse_parent(0, 0, 25, 50, 0xa00f),
    mouse_child(0, 0, 20, 45, 5, auxiliary_knob),
    mouse_end_parent(),
    LEVER_COLUMN(26, 0xab6c, throttle),
    LEVER_COLUMN(55, 0xab6a, propeller),
    LEVER_COLUMN(84, 0xab6b, mixture),
    mouse_end_parent(),
    mouse_end_list(),
};
#undef LEVER_COLUMN

} // namespace

constinit GaugeHeader700 quadrant_header =
    make_header_700("Quadrant", &root_slot, PANEL_FORWARDERS_700(root_slot), 75, mouse_list);

} // namespace calvet
