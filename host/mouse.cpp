// Mouse rectangle lists: laid out into boxes, hit tested for cursors and tooltips, and clicks
// dispatched to the mouse functions.
#include "host/panel_system_detail.hpp"

#include "panel/services.hpp"

namespace host {

using detail::u32;
using namespace detail;

bool MouseBox::contains(int px, int py) const {
    // Only an outermost parent can have parent -1, since a child needs an open parent. A
    // zero-sized outermost parent contains every point whatever its x and y, while any other
    // zero-sized box contains none.
    if (parent == -1 && width == 0 && height == 0) return true; // the whole gauge
    return px >= x && px < x + width && py >= y && py < y + height;
}

// ---- Mouse lists ------------------------------------------------------------------------------

std::string layout_mouse_list(const panel::MouseRect* list, std::vector<MouseBox>& out,
                              const std::function<bool(const void*, std::size_t)>& inside) {
    out.clear();
    // Open parents are kept as indices into out, so each box is offset by the laid-out position of
    // the innermost open parent.
    std::vector<int> open; // indices of the open parents, innermost last
    // At most kMaxMouseRects records are read, and a list without kMouseEndList among them is
    // rejected after the loop.
    for (std::size_t i = 0; i < kMaxMouseRects; ++i) {
        const panel::MouseRect* r = list + i;
        // Each record is checked against the module before any of its fields is read, so a list
        // that runs off the module's memory stops here.
        if (!inside(r, sizeof *r))
            return "mouse rectangle " + std::to_string(i) + " lies outside the module";
        int ox = open.empty() ? 0 : out[open.back()].x;
        int oy = open.empty() ? 0 : out[open.back()].y;
        switch (r->type) {
        case panel::kMouseParent:
        case panel::kMouseChild: {
            if (r->type == panel::kMouseChild && open.empty())
                return "mouse rectangle " + std::to_string(i) + " is a child outside any parent";
            MouseBox b;
            b.rect = r;
            b.type = r->type;
            // For example, a parent laid out at (10, 20) holding a child at (5, 5) gives the child
            // box (15, 25).
            b.x = ox + r->x;
            b.y = oy + r->y;
            b.width = r->width;
            b.height = r->height;
            b.depth = static_cast<int>(open.size());
            b.parent = open.empty() ? -1 : open.back();
            out.push_back(b);
            // Only a parent opens a level, and it is pushed after push_back so that its index
            // names its own box.
            if (r->type == panel::kMouseParent) open.push_back(static_cast<int>(out.size()) - 1);
            break;
        }
        case panel::kMouseEndParent:
            if (open.empty())
                return "mouse rectangle " + std::to_string(i) + " closes a parent that is not open";
            open.pop_back();
            break;
        case panel::kMouseEndList:
            // The end record is the only way to succeed, and only when every parent has been
            // closed.
            if (!open.empty()) return "mouse list ends with a parent still open";
            return {};
        default:
            return "mouse rectangle " + std::to_string(i) + " has type " + std::to_string(r->type);
        }
    }
    return "mouse list has no end";
}

namespace detail {

std::string layout_mouse_list(const Module& m, const panel::MouseRect* list,
                              std::vector<MouseBox>& out) {
    return layout_mouse_list(list, out,
                             [&m](const void* p, std::size_t n) { return m.contains(p, n); });
}
} // namespace detail

// The tree is given only for the gauge whose routine is running and whose header the module
// passed. Otherwise the service faults the panel system and returns nullptr.
Gauge::Tree* PanelSystem::Services::mouse_tree(PanelSystem& ps, const char* service,
                                               panel::GaugeHeader* h) {
    Gauge* g = ps.current_;
    if (!g || g->header_ != h || !g->tree_) {
        fault(ps, std::string(service) + " for a gauge header that is not being installed "
                                         "or killed");
        return nullptr;
    }
    return g->tree_.get();
}

u32 PANEL_CALL PanelSystem::Services::attach_mouse(panel::MouseRect* list, panel::GaugeHeader* h,
                                                   u32 p) {
    const ServiceScope in_service;
    auto& ps = active_or_die("AttachMouseList");
    log(ps, panel::kAttachMouseList, "AttachMouseList",
        {reinterpret_cast<u32>(list), reinterpret_cast<u32>(h), p});
    Gauge::Tree* t = mouse_tree(ps, "AttachMouseList", h);
    if (!t) return 0;
    std::string err = layout_mouse_list(*t->module, list, t->boxes);
    // A bad list leaves no partial layout behind: the boxes are cleared, the attached list is left
    // unchanged and the service returns 0.
    if (!err.empty()) {
        fault(ps, t->module->path().string() + ": " + err);
        t->boxes.clear();
        return 0;
    }
    t->attached_list = list;
    return 1;
}

u32 PANEL_CALL PanelSystem::Services::arm_mouse(panel::MouseRect* list, panel::GaugeHeader* h) {
    const ServiceScope in_service;
    auto& ps = active_or_die("ArmMouseList");
    log(ps, panel::kArmMouseList, "ArmMouseList",
        {reinterpret_cast<u32>(list), reinterpret_cast<u32>(h)});
    Gauge::Tree* t = mouse_tree(ps, "ArmMouseList", h);
    // Arming succeeds only for the list that is attached, and arming any other list disarms the
    // gauge.
    if (t) t->armed = t->attached_list == list;
    return 1;
}

u32 PANEL_CALL PanelSystem::Services::detach_mouse(panel::MouseRect* list, panel::GaugeHeader* h) {
    const ServiceScope in_service;
    auto& ps = active_or_die("DetachMouseList");
    log(ps, panel::kDetachMouseList, "DetachMouseList",
        {reinterpret_cast<u32>(list), reinterpret_cast<u32>(h)});
    Gauge::Tree* t = mouse_tree(ps, "DetachMouseList", h);
    // Instances of one gauge share the list: it stays until the last one goes.
    if (t && t->instances <= 1) {
        t->attached_list = nullptr;
        t->armed = false;
        t->boxes.clear();
    }
    return 1;
}

// Walks the boxes once in list order. Each containing parent may become the innermost one. The
// first containing child sets child, cursor and the parent to start from. The first containing
// child with a function whose flags share a bit with flags becomes the target. Once a target is
// found the walk stops, so boxes listed after it are not seen.
MouseHit mouse_hit(const std::vector<MouseBox>& boxes, int x, int y, std::uint32_t flags) {
    MouseHit h;
    int from = -1;  // the parent to take the help id from, walking outwards
    int depth = -1; // the innermost parent containing the point (the deepest; the last in order)
    int inner = -1;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const MouseBox& b = boxes[i];
        if (!b.contains(x, y)) continue;
        if (b.type == panel::kMouseParent) {
            // Using >= lets the later of two containing parents at the same depth win.
            if (b.depth >= depth) {
                depth = b.depth;
                inner = static_cast<int>(i);
            }
            continue;
        }
        if (b.type != panel::kMouseChild) continue;
        if (!h.child) {
            h.child = b.rect;
            h.child_index = static_cast<int>(i);
            h.cursor = b.rect->cursor;
            from = b.parent;
        }
        if (h.target < 0 && b.rect->function && (b.rect->mouse_flags & flags))
            h.target = static_cast<int>(i);
        if (h.target >= 0) break; // both found: the child hit comes first or is the target
    }
    // With no child hit, help comes from the innermost containing parent. For example, a point
    // inside parents at depths 0 and 1 starts at the depth-1 parent and walks outward to the first
    // parent with a help id.
    if (!h.child) from = inner;
    // The result's parent is set to the starting parent even when no parent on the walk has a help
    // id.
    if (from >= 0) h.parent = boxes[from].rect;
    for (int p = from; p >= 0; p = boxes[p].parent) {
        if (boxes[p].rect->help_id) {
            h.help_id = boxes[p].rect->help_id;
            h.parent = boxes[p].rect;
            break;
        }
    }
    return h;
}

int mouse_target(const std::vector<MouseBox>& boxes, int x, int y, std::uint32_t flags) {
    return mouse_hit(boxes, x, y, flags).target;
}

MouseHit PanelSystem::hit(const Gauge& g, int x, int y) const {
    // With flags 0 no child's mouse flags share a bit, so target stays -1 and hit only reports
    // what lies under the point.
    return mouse_hit(g.mouse_boxes(), x, y);
}

std::optional<std::uint32_t> PanelSystem::click(Gauge& g, int x, int y, std::uint32_t flags,
                                                MouseHit* hit) {
    // The hit test runs before the armed and fault checks, so hit is filled even when no function
    // runs.
    const MouseHit under = mouse_hit(g.mouse_boxes(), x, y, flags);
    if (hit) *hit = under;
    if (!g.armed() || g.faulted()) return std::nullopt;
    if (const int i = under.target; i >= 0) {
        const MouseBox& b = g.mouse_boxes()[i];
        const auto* function = reinterpret_cast<const void*>(b.rect->function);
        const std::string where = g.module_->path().string() + ": gauge " + g.name();
        // The function must be executable module code. fail throws, so neither fault case reaches
        // the call.
        switch (g.module_->access_check(function, 1, Module::Access::Execute)) {
        case Module::AccessFault::None:
            break;
        case Module::AccessFault::Outside:
            fail(g, where + ": mouse function outside the module");
        case Module::AccessFault::Refused:
            fail(g, where + ": mouse function " +
                        g.module_->access_fault(function, 1, Module::Access::Execute));
        }
        panel::MousePoint pt{x, y};
        std::uint32_t result = 0;
        drive(g, [&] {
            // The mouse function gets two arguments: the address of pt and the flags.
            result = call_module(
                routine_site(g, "mouse function", reinterpret_cast<const void*>(b.rect->function)),
                {reinterpret_cast<u32>(&pt), flags});
        });
        return result;
    }
    return std::nullopt;
}

} // namespace host
