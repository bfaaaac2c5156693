// Misc_Switches: seven push switches. A click on a cap presses a released switch, a click on its
// pictogram and lamp releases a pressed one; each change sends the switch's event with the new
// state. The latches are loaded once from the simulator at each switch's first update and from
// then on changed only by clicks. Switch 2 has no simulator variable and sends nothing.
#include "calvet/gauges.hpp"

using namespace panel;

namespace calvet {
namespace {

constexpr int kSwitches = 7;

// Per switch, 0-based: press and release events (0 = none: switch 2).
constexpr u32 kPressEvent[kSwitches] = {66340, 0, 66052, 66379, 66072, 66240, 66059};
constexpr u32 kReleaseEvent[kSwitches] = {66340, 0, 66053, 66379, 66073, 66240, 66060};

constinit u32 switch_latch[kSwitches] = {};
constinit u32 synchronised[kSwitches] = {}; // switch 2's entry is never used

// Switch 1 shows its latch, loaded once from its variable.
double PANEL_CALL switch1_update(void* element) {
    if (synchronised[0] == 0) {
        switch_latch[0] = truncate(icon_value(element));
        synchronised[0] = 1;
    }
    return switch_latch[0];
}

// Switch 2 shows its latch and reads nothing.
double PANEL_CALL switch2_update(void*) {
    return switch_latch[1];
}

// Switches 3 to 7 show the simulator's state; the latch is loaded from it once.
template <int N> double PANEL_CALL token_switch_update(void* element) {
    u32 v = truncate(icon_value(element));
    if (synchronised[N] == 0) {
        switch_latch[N] = v;
        synchronised[N] = 1;
    }
    return v;
}

template <int N> u32 PANEL_CALL press(MousePoint*, u32) {
    if (switch_latch[N] == 0) {
        switch_latch[N] = 1;
        if (kPressEvent[N] != 0) fire_key_event(kPressEvent[N], 1);
    }
    return 0;
}

template <int N> u32 PANEL_CALL release(MousePoint*, u32) {
    if (switch_latch[N] == 1) {
        switch_latch[N] = 0;
        if (kReleaseEvent[N] != 0) fire_key_event(kReleaseEvent[N], 0);
    }
    return 0;
}

extern ElementHeader* root_slot;

#define SWITCH_ICON(x, token, callback)                                                            \
    make_icon(0x1500, x, 1, misc_switches_header, token, 2, callback)
constinit Icon700 switches[kSwitches] = {
    SWITCH_ICON(56, 367, switch1_update),         SWITCH_ICON(140, 0, switch2_update),
    SWITCH_ICON(220, 11, token_switch_update<2>), SWITCH_ICON(301, 619, token_switch_update<3>),
    SWITCH_ICON(388, 13, token_switch_update<4>), SWITCH_ICON(469, 369, token_switch_update<5>),
    SWITCH_ICON(553, 14, token_switch_update<6>),
};
#undef SWITCH_ICON

constinit ElementHeader* root_next[] = {
    &switches[0].header, &switches[1].header, &switches[2].header, &switches[3].header,
    &switches[4].header, &switches[5].header, &switches[6].header, nullptr};
constinit StaticImage700 root = make_root(0x1400, misc_switches_header, root_next);
constinit ElementHeader* root_slot = &root.header;

// One parent per switch: the cap presses, the pictogram and lamp below it release.
#define SWITCH_AREA(n, x, help_id)                                                                 \
    mouse_parent(x, 0, 50, 90, help_id), mouse_child(0, 0, 40, 30, 5, press<n>),                   \
        mouse_child(5, 50, 30, 30, 5, release<n>), mouse_end_parent()
constinit MouseRect mouse_list[31] = {
    mouse_parent(0, 0, 0, 0, 0), SWITCH_AREA(0, 55, 0xab67),
    SWITCH_AREA(1, 139, 0),      SWITCH_AREA(2, 220, 0xab3d),
    SWITCH_AREA(3, 301, 0xab3f), SWITCH_AREA(4, 386, 0xab57),
    SWITCH_AREA(5, 467, 0xab43), SWITCH_AREA(6, 551, 0xab3e),
    mouse_end_parent(),          mouse_end_list(),
};
#undef SWITCH_AREA

} // namespace

constinit GaugeHeader700 misc_switches_header =
    make_header_700("Misc_Switches", &root_slot, PANEL_FORWARDERS_700(root_slot), 155, mouse_list);

} // namespace calvet
