// Metric oil temperature gauge for a light helicopter: an upright needle swinging over a scale
// printed 40 to 120 degrees Celsius, its pivot hidden under a bezel overlay drawn after it.
// The needle has no table: its callback returns the needle's angle in degrees.
#include "panel/services.hpp"

using namespace panel;

PANEL_MODULE_ROUTINES();

namespace {

// Token 147 to degrees Celsius (16384 is 140 degrees), held between 20 and 120, then turned into
// the needle's angle: one degree of rotation per degree, -53 at 20 and +47 at 120. A value that is
// not a number fails the lower test and shows as 20.
double PANEL_CALL oil_temperature_callback(void* arg) {
    double v = static_cast<ModuleVariable*>(arg)->value;
    double t = v * 0.008544921875;
    if (t > 120) t = 120;
    if (!(t >= 20)) t = 20;
    return (t - 20) * 1.0 + (-53.0);
}

extern ElementHeader* root_slot;
extern GaugeHeader header;
extern MouseRect mouse_list[3];

using Lifecycle = Forwarders610<&root_slot, mouse_list, &header>;

constinit FailurePair needle_failures[] = {{1, 2}, {0, 0}};

// The bezel ring and louvred plate, listed under the needle so that it is drawn over it and
// hides the needle's pivot end. Positions are gauge coordinates: (0, 0) covers the whole dial.
constinit StaticImage610 overlay = {
    {kStaticImage, 3000, 0, 0, 0, 0, 0, 0, &header, nullptr, nullptr, nullptr, kImageFlagsOver, 0,
     0},
    {},
};

constinit ElementHeader* needle_next[] = {&overlay.header, nullptr};

// Upright needle turning about (9, 153) of its bitmap, placed low on the dial at (150, 197).
constinit Needle610 needle = {
    {kNeedle, 2000, 150, 197, 0, 0, 9, 153, &header, nullptr, needle_next, needle_failures,
     kImageFlagsNeedle610, 0, 0},
    {147, 0, 0, {0}, {}},
    oil_temperature_callback,
    {},
    {1, 1},
    nullptr,
    0,
    0,
    {},
};

constinit ElementHeader* dial_next[] = {&needle.header, nullptr};

// The dial carries bit 1 of the image flags as well, unlike the other version-610 roots.
constinit StaticImage610 dial = {
    {kStaticImage, 1000, 0, 0, 0, 0, 0, 0, &header, nullptr, dial_next, nullptr,
     kImageFlagsNeedle610, 0, 0},
    {},
};

constinit ElementHeader* root_slot = &dial.header;

constinit MouseRect mouse_list[3] = {mouse_parent(0, 0, 0, 0, 0xa601), mouse_end_parent(),
                                     mouse_end_list()};

constinit GaugeHeader header =
    make_header_610("Wrenfield", &root_slot, PANEL_LIFECYCLE(Lifecycle), 40);

} // namespace

extern "C" {
PANEL_EXPORT constinit ModuleRecord<1> Linkage = {
    kModuleId, panel_module::initialise, panel_module::shutdown, {}, {&header, nullptr}};
}
