// Single-engine tachometer: a needle over a black dial printed 0 to 35 hundred rpm. The engine
// speed comes from two simulator variables: the needle's own (token 136) and a scale read through
// a module variable of its own (token 154) that the callback refreshes on every call.
#include "panel/services.hpp"

using namespace panel;

PANEL_MODULE_ROUTINES();

namespace {

// The scale variable: refreshed by the panel system inside the tachometer callback, read right
// after. The module's only state.
constinit ModuleVariable scale = {154, 0, 0, {0}, {}};

// Engine speed in rpm, held between 0 and 3500. The steps keep this order: the needle's value is
// read before the refresh, the scale is truncated and quartered as an unsigned 32-bit number, and
// the product is formed as v / 16384 * n so that exact values such as 3500 come out unrounded.
double PANEL_CALL tach_callback(void* arg) {
    double v = static_cast<ModuleVariable*>(arg)->value;
    refresh_module_variable(&scale);
    u32 n = truncate(scale.value) >> 2;
    double x = v / 16384 * n;
    if (x > 3500) return 3500;
    if (!(x >= 0)) return 0;
    return x;
}

extern ElementHeader* root_slot;
extern GaugeHeader header;
extern MouseRect mouse_list[5];

using Lifecycle = Forwarders610<&root_slot, mouse_list, &header>;

constinit NonlinearityEntry table[8] = {
    {74, 217, 0, {}},    {48, 159, 500, {}},  {62, 97, 1000, {}},   {108, 52, 1500, {}},
    {172, 45, 2000, {}}, {228, 75, 2500, {}}, {258, 132, 3000, {}}, {249, 194, 3500, {}},
};

// The needle turns about the point (13, 10) of its bitmap, on the middle row near the tail,
// placed on the dial's centre.
constinit Needle610 needle = {
    {kNeedle, 0x2000, 151, 151, 0, 0, 13, 10, &header, nullptr, nullptr, nullptr,
     kImageFlagsNeedle610, 0, 0},
    {136, 0, 0, {0}, {}},
    tach_callback,
    {},
    {0, 0},
    table,
    8,
    360,
    {},
};

constinit ElementHeader* dial_next[] = {&needle.header, nullptr};

constinit StaticImage610 dial = {
    {kStaticImage, 0x1000, 0, 0, 0, 0, 0, 0, &header, nullptr, dial_next, nullptr,
     kImageFlagsRoot610, 0, 0},
    {},
};

constinit ElementHeader* root_slot = &dial.header;

// The outermost parent holds one parent over the whole dial that carries the tooltip.
constinit MouseRect mouse_list[5] = {mouse_parent(0, 0, 0, 0, 0),
                                     mouse_parent(0, 0, 302, 302, 0xa020), mouse_end_parent(),
                                     mouse_end_parent(), mouse_end_list()};

constinit GaugeHeader header =
    make_header_610("pellow", &root_slot, PANEL_LIFECYCLE(Lifecycle), 100);

} // namespace

extern "C" {
PANEL_EXPORT constinit ModuleRecord<1> Linkage = {
    kModuleId, panel_module::initialise, panel_module::shutdown, {}, {&header, nullptr}};
}
