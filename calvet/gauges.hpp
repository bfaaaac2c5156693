// The eight gauge headers of the module, each defined in its gauge's source, listed by Linkage;
// and small builders for the version-700 element records the gauges declare.
#pragma once

#include "panel/services.hpp"

namespace calvet {

extern panel::GaugeHeader700 master_switches_header;
extern panel::GaugeHeader700 panel_light_switch_header;
extern panel::GaugeHeader700 misc_switches_header;
extern panel::GaugeHeader700 misc_gauges_header;
extern panel::GaugeHeader700 flaps_header;
extern panel::GaugeHeader700 fuel_switch_header;
extern panel::GaugeHeader700 magneto_switch_header;
extern panel::GaugeHeader700 quadrant_header;

// The background of a gauge: a static image at (0, 0) over which its next list is drawn.
constexpr panel::StaticImage700 make_root(panel::u32 bitmap_id, panel::GaugeHeader700& gauge,
                                          panel::ElementHeader** next) {
    return {{panel::kStaticImage, bitmap_id, 0, 0, 0, 0, 0, 0, &gauge.base, nullptr, next, nullptr,
             panel::kImageFlagsRoot700, 0, 0},
            {}};
}

// An icon showing bitmap_id + the callback's result, over the background.
constexpr panel::Icon700 make_icon(panel::u32 bitmap_id, panel::s32 x, panel::s32 y,
                                   panel::GaugeHeader700& gauge, panel::u32 token,
                                   panel::s32 image_count, panel::UpdateCallback callback,
                                   panel::FailurePair* failures = nullptr) {
    return {{panel::kIcon, bitmap_id, x, y, 0, 0, 0, 0, &gauge.base, nullptr, nullptr, failures,
             panel::kImageFlagsOver, 0, 0},
            {token, 0, 0, {0}, {}},
            {},
            image_count,
            {},
            callback};
}

// A bitmap moved vertically by its variable (or its callback's result) times scale.
constexpr panel::Slider700 make_slider(panel::u32 bitmap_id, panel::s32 x, panel::s32 y,
                                       panel::GaugeHeader700& gauge, panel::u32 token, double scale,
                                       panel::FailurePair* failures = nullptr,
                                       panel::UpdateCallback callback = nullptr) {
    return {{panel::kSlider, bitmap_id, x, y, 0, 0, 0, 0, &gauge.base, nullptr, nullptr, failures,
             panel::kImageFlagsOver, 0, 0},
            {},
            {token, 0, 0, {0}, {}},
            0,
            scale,
            {},
            callback,
            {}};
}

// The current value of an element's variable, as the panel system left it before the callback.
inline double icon_value(void* element) {
    return static_cast<panel::Icon700*>(element)->variable.value;
}
inline double slider_value(void* element) {
    return static_cast<panel::Slider700*>(element)->vertical.value;
}

} // namespace calvet
