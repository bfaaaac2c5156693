// The module record: the eight gauges in the order panels know them, and the import table.
#include "calvet/gauges.hpp"

using namespace panel;

PANEL_MODULE_ROUTINES();

extern "C" {
PANEL_EXPORT constinit ModuleRecord<8> Linkage = {
    kModuleId,
    panel_module::initialise,
    panel_module::shutdown,
    {},
    {&calvet::master_switches_header.base, &calvet::panel_light_switch_header.base,
     &calvet::misc_switches_header.base, &calvet::misc_gauges_header.base,
     &calvet::flaps_header.base, &calvet::fuel_switch_header.base,
     &calvet::magneto_switch_header.base, &calvet::quadrant_header.base, nullptr}};
}
