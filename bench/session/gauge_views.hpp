// The bench's panel as the session sees it: a window's gauges and placeholders as GaugeViews, with
// their mouse areas as the host's hit test lays them out and their elements' tokens and failure
// keys.
#pragma once

#include "bench/session/live_panel.hpp"

#include <cstdint>
#include <vector>

namespace host {
class Gauge;
struct ElementState;
} // namespace host

namespace bench {

struct LoadedWindow;

// A window's gauges in drawing order, then its placeholders in line order, each with its address.
std::vector<GaugeView> gauge_views(const LoadedWindow& w);

// The keys an element's failure list names, read only where the module's memory holds it.
std::vector<std::uint32_t> element_failure_keys(const host::Gauge& g, const host::ElementState& e);

// A gauge's mouse rectangles as boxes in its own pixels (own_w x own_h), with the cursor and the
// tooltip the host's hit test gives at each.
std::vector<MouseArea> mouse_areas(const host::Gauge& g, int own_w, int own_h);

} // namespace bench
