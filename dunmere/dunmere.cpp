// Cylinder-head temperature gauge: a needle over a dial, fed by the simulator's cylinder-head
// temperature in degrees Rankine, shown in degrees Celsius from 0 to 300.
#include "panel/services.hpp"

using namespace panel;

PANEL_MODULE_ROUTINES();

namespace {

// Degrees Rankine to degrees Celsius, held between 0 and 300. Each step is a rounded double
// operation in this order, so that 491.67 gives exactly 0 and 1031.67 exactly 300.
double PANEL_CALL cht_callback(void* arg) {
    double v = static_cast<ModuleVariable*>(arg)->value;
    double t = (v - 459.67 - 32) / 9 * 5;
    if (t > 300) return 300;
    if (!(t >= 0)) return 0;
    return t;
}

extern ElementHeader* root_slot;
extern GaugeHeader header;
extern MouseRect mouse_list[3];

using Lifecycle = Forwarders610<&root_slot, mouse_list, &header>;

constinit FailurePair failures[] = {{20, 2}, {0, 0}};

constinit NonlinearityEntry table[8] = {
    {55, 115, 0, {}},   {82, 100, 50, {}},  {115, 80, 100, {}}, {135, 85, 125, {}},
    {150, 85, 150, {}}, {188, 78, 200, {}}, {213, 85, 230, {}}, {246, 15, 300, {}},
};

constinit Needle610 needle = {
    {kNeedle, 0x2000, 151, 225, 0, 0, 0, 3, &header, nullptr, nullptr, failures,
     kImageFlagsNeedle610, 0, 0},
    {415, 0, 0, {0}, {}},
    cht_callback,
    {},
    {130, 3},
    table,
    8,
    6,
    {},
};

constinit ElementHeader* dial_next[] = {&needle.header, nullptr};

constinit StaticImage610 dial = {
    {kStaticImage, 0x1000, 0, 0, 0, 0, 0, 0, &header, nullptr, dial_next, failures,
     kImageFlagsRoot610, 0, 0},
    {},
};

constinit ElementHeader* root_slot = &dial.header;

constinit MouseRect mouse_list[3] = {mouse_parent(0, 0, 0, 0, 0), mouse_end_parent(),
                                     mouse_end_list()};

constinit GaugeHeader header =
    make_header_610("dunmere", &root_slot, PANEL_LIFECYCLE(Lifecycle), 89);

} // namespace

extern "C" {
PANEL_EXPORT constinit ModuleRecord<1> Linkage = {
    kModuleId, panel_module::initialise, panel_module::shutdown, {}, {&header, nullptr}};
}
