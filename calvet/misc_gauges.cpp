// Misc_Gauges: six bar indicators. Data only: the panel system moves each marker by its
// variable's value times the slider's scale; the gauge adds no code of its own.
#include "calvet/gauges.hpp"

using namespace panel;

namespace calvet {
namespace {

extern ElementHeader* root_slot;

// One list for all six markers.
constinit FailurePair failures[] = {{20, 2}, {0, 0}};

constinit Slider700 oil_temperature =
    make_slider(0x1700, 64, 148, misc_gauges_header, 416, -0.07, failures);
constinit Slider700 oil_pressure =
    make_slider(0x1700, 165, 148, misc_gauges_header, 418, -0.007, failures);
constinit Slider700 fuel_pressure =
    make_slider(0x1700, 261, 148, misc_gauges_header, 157, -0.015, failures);
constinit Slider700 fuel_quantity_left =
    make_slider(0x1700, 361, 148, misc_gauges_header, 304, -4.5, failures);
constinit Slider700 fuel_quantity_right =
    make_slider(0x1700, 458, 148, misc_gauges_header, 303, -4.5, failures);
constinit Slider700 voltage =
    make_slider(0x1700, 555, 148, misc_gauges_header, 753, -3.0, failures);

constinit ElementHeader* root_next[] = {&oil_temperature.header,
                                        &oil_pressure.header,
                                        &fuel_pressure.header,
                                        &fuel_quantity_left.header,
                                        &fuel_quantity_right.header,
                                        &voltage.header,
                                        nullptr};
constinit StaticImage700 root = make_root(0x1600, misc_gauges_header, root_next);
constinit ElementHeader* root_slot = &root.header;

// Tooltip areas over five of the bars; the voltmeter has none.
constinit MouseRect mouse_list[13] = {
    mouse_parent(0, 0, 0, 0, 0),
    mouse_parent(64, 19, 27, 133, 0xab4f),
    mouse_end_parent(),
    mouse_parent(165, 19, 27, 133, 0xab4e),
    mouse_end_parent(),
    mouse_parent(261, 19, 27, 133, 0xab2c),
    mouse_end_parent(),
    mouse_parent(361, 19, 27, 133, 0xab29),
    mouse_end_parent(),
    mouse_parent(458, 19, 27, 133, 0xab2a),
    mouse_end_parent(),
    mouse_end_parent(),
    mouse_end_list(),
};

} // namespace

constinit GaugeHeader700 misc_gauges_header =
    make_header_700("Misc_Gauges", &root_slot, PANEL_FORWARDERS_700(root_slot), 155, mouse_list);

} // namespace calvet
