/*
 * Turns a loaded window into the views the session works with. Each placed gauge becomes a
 * GaugeView with its place on the panel, its own size, its mouse areas and, for each element, the
 * token it reads and its failure keys, all read from the host gauge. Each placeholder becomes a
 * bare view flagged as a placeholder, with no areas or elements. gauge_views calls mouse_areas and
 * element_failure_keys once per gauge.
 */
#include "bench/session/gauge_views.hpp"

#include "bench/panel/panel.hpp"
#include "host/panel_system.hpp"

#include <algorithm>

namespace bench {

std::vector<GaugeView> gauge_views(const LoadedWindow& w) {
    std::vector<GaugeView> out;
    for (const PlacedGauge& g : w.gauges) {
        GaugeView v;
        v.name = g.name;
        v.module = g.gauge->module().name();
        v.key = g.index;
        v.line = g.line;
        // Sizes are raised to at least 1, so a gauge giving width 0 still gets a 1-pixel box;
        // placeholders below are copied unclamped.
        v.x = g.x, v.y = g.y, v.w = std::max(1, g.width), v.h = std::max(1, g.height);
        v.own_w = std::max(1, g.gauge->width());
        v.own_h = std::max(1, g.gauge->height());
        // Areas are laid out against the clamped own size, which also fills in an empty outermost
        // parent box.
        v.areas = mouse_areas(*g.gauge, v.own_w, v.own_h);
        v.window = g.window;
        for (const host::ElementState& e : g.gauge->elements()) {
            ElementView ev;
            ev.kind = e.kind;
            // An element without a module variable, such as a static image, gets token 0.
            ev.token = e.variable ? e.variable->token : 0;
            ev.failure_keys = element_failure_keys(*g.gauge, e);
            v.elements.push_back(std::move(ev));
        }
        out.push_back(std::move(v));
    }
    for (const Placeholder& p : w.placeholders) {
        GaugeView v;
        v.name = p.name.empty() ? p.module : p.name;
        v.module = p.module;
        v.key = p.index;
        v.line = p.line;
        v.x = p.x, v.y = p.y, v.w = p.width, v.h = p.height;
        v.own_w = p.width, v.own_h = p.height;
        v.window = p.window;
        v.placeholder = true;
        v.guessed = p.guessed;
        out.push_back(std::move(v));
    }
    return out;
}

std::vector<std::uint32_t> element_failure_keys(const host::Gauge& g, const host::ElementState& e) {
    std::vector<std::uint32_t> out;
    const panel::FailurePair* f = e.record->failure_list;
    // Reads the list as an array ended by a zero key, at most 16 entries, stopping before any
    // entry the module's memory does not hold; repeats are kept once, in first-seen order, so keys
    // 5, 7, 5, 0 give [5, 7].
    for (int i = 0; f && i < 16 && g.module().contains(f + i, sizeof *f) && f[i].key; ++i)
        if (std::find(out.begin(), out.end(), f[i].key) == out.end()) out.push_back(f[i].key);
    return out;
}

std::vector<MouseArea> mouse_areas(const host::Gauge& g, int own_w, int own_h) {
    std::vector<MouseArea> out;
    const auto& boxes = g.mouse_boxes();
    for (const host::MouseBox& b : boxes) {
        MouseArea a;
        a.x = b.x, a.y = b.y, a.w = b.width, a.h = b.height;
        // The outermost parent's empty box stands for the whole gauge.
        if (b.depth == 0 && b.width == 0 && b.height == 0) a.w = own_w, a.h = own_h;
        a.cursor = b.rect->cursor;
        a.child = b.type == panel::kMouseChild;
        // Only children answer mouse actions, so a parent's flags stay 0 whatever its record
        // holds.
        a.flags = a.child ? b.rect->mouse_flags : 0;
        a.depth = b.depth;
        // A child's tooltip is its nearest enclosing parent's that has one, a parent's its
        // own or else its nearest enclosing one's: what the panel system's hit test gives.
        std::uint32_t help = a.child ? 0 : b.rect->help_id;
        // Climbs parent indices until a nonzero help id turns up or the index goes negative; a
        // child starts from 0, so it always takes an ancestor's. A child whose parent has 0 and
        // grandparent 12 gets 12.
        for (int p = b.parent; !help && p >= 0; p = boxes[p].parent)
            help = boxes[p].rect->help_id;
        a.help_id = help;
        out.push_back(a);
    }
    return out;
}

} // namespace bench
