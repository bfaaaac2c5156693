// PanelLight_Switch: a knob whose picture follows the simulator's panel-light state, while a
// click flips a latch of the gauge's own and sends it. The latch is never read back from the
// simulator, so clicks alternate 1, 0, 1, ... from load whatever the picture shows.
#include "calvet/gauges.hpp"

using namespace panel;

namespace calvet {
namespace {

constexpr u32 kPanelLightEvent = 65750;

constinit u32 panel_light_latch = 0;

double PANEL_CALL knob_update(void* element) {
    return truncate(icon_value(element));
}

u32 PANEL_CALL toggle(MousePoint*, u32) {
    panel_light_latch = panel_light_latch == 0 ? 1 : 0;
    fire_key_event(kPanelLightEvent, panel_light_latch);
    return 0;
}

extern ElementHeader* root_slot;

constinit Icon700 knob = make_icon(0x1300, 0, 0, panel_light_switch_header, 10, 2, knob_update);

constinit ElementHeader* root_next[] = {&knob.header, nullptr};
constinit StaticImage700 root = make_root(0x1200, panel_light_switch_header, root_next);
constinit ElementHeader* root_slot = &root.header;

constinit MouseRect mouse_list[4] = {
    mouse_parent(0, 0, 0, 0, 0xab40),
    mouse_child(0, 0, 30, 28, 5, toggle),
    mouse_end_parent(),
    mouse_end_list(),
};

} // namespace

constinit GaugeHeader700 panel_light_switch_header = make_header_700(
    "PanelLight_Switch", &root_slot, PANEL_FORWARDERS_700(root_slot), 8, mouse_list);

} // namespace calvet
