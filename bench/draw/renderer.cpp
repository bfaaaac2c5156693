/*
 * Turns a gauge's element states into placements and draws them. place() reads each element's
 * record and shown value to pick a bitmap (icons step through consecutive ids), a position
 * (sliders move vertically) or an angle (needles, from a table or straight from the value).
 * sprite() decodes each (module, id) once and caches the result, failures included, with the
 * failure message kept in problems_; scaled_sprite() caches resized copies per scale pair. draw()
 * composites at native size and crosses out a faulted gauge, while draw_scaled() and
 * draw_scaled_in() draw given placements at a scale, the latter only inside damage boxes whose
 * areas box() supplies.
 */
#include "bench/draw/renderer.hpp"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

namespace {

// NaN and infinities become 0, so the clamps, lround and int casts that follow always get a finite
// number.
double finite_or_zero(double v) {
    return std::isfinite(v) ? v : 0.0;
}

// The point a needle's table gives for v: clamped to the first and last entries, linear between.
std::pair<double, double> table_point(const panel::NonlinearityEntry* t, std::uint32_t n,
                                      double v) {
    // Needs n >= 1, which the caller checks. Example: entries of value 0 and 100 at x 10 and 30, v
    // = 25: i = 1, span 100, f = 0.25, x = 10 + 0.25 * 20 = 15. Two entries with the same value
    // give span 0 and f = 1, the later entry's point.
    if (!(v > t[0].value)) return {t[0].x, t[0].y}; // NaN too
    if (v >= t[n - 1].value) return {t[n - 1].x, t[n - 1].y};
    for (std::uint32_t i = 1; i < n; ++i) {
        if (v > t[i].value) continue;
        const double span = t[i].value - t[i - 1].value;
        const double f = span > 0 ? (v - t[i - 1].value) / span : 1.0;
        return {t[i - 1].x + f * (t[i].x - t[i - 1].x), t[i - 1].y + f * (t[i].y - t[i - 1].y)};
    }
    return {t[n - 1].x, t[n - 1].y};
}

} // namespace

// Degrees clockwise from straight up in screen coordinates, where y grows downward: a point to the
// right gives atan2(1, 0) = 90, a point above gives 0, and a point below gives 180.
double bearing_degrees(double x0, double y0, double x1, double y1) {
    return std::atan2(x1 - x0, y0 - y1) * 180.0 / M_PI;
}

// Keyed by module address and bitmap id. A failed decode is stored as an empty entry, so it is
// attempted only once, its message is recorded only once, and every later call returns null.
const GaugeRenderer::Sprite* GaugeRenderer::sprite(const host::Module& m, std::uint32_t id) {
    const auto key = std::make_pair(&m, id);
    auto it = sprites_.find(key);
    if (it == sprites_.end()) {
        std::optional<Sprite> made;
        try {
            Image img = sprite_from_bitmap(m.bitmap(id));
            const Box shown = shown_part(img);
            made = Sprite{std::move(img), shown};
        } catch (const std::exception& e) {
            problems_.push_back(e.what());
        }
        it = sprites_.emplace(key, std::move(made)).first;
    }
    return it->second ? &*it->second : nullptr;
}

std::vector<ElementPlacement> GaugeRenderer::place(const host::Gauge& g) const {
    std::vector<ElementPlacement> out;
    place(g, out);
    return out;
}

// Gives one placement per element, in element order, keeping the index so callers can reach the
// record and kind. A failed element is placed as if its value were 0.
void GaugeRenderer::place(const host::Gauge& g, std::vector<ElementPlacement>& out) const {
    out.clear();
    const auto& elements = g.elements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const host::ElementState& e = elements[i];
        const panel::ElementHeader& h = *e.record;
        ElementPlacement p;
        p.element = static_cast<int>(i);
        p.bitmap_id = h.bitmap_id;
        p.x = h.x;
        p.y = h.y;
        p.drawn = g.module().has_bitmap(h.bitmap_id);
        const double v = e.failed ? 0.0 : e.shown;
        switch (e.kind) {
        case panel::kIcon: {
            const auto& icon = *reinterpret_cast<const panel::Icon700*>(e.record);
            // The value chooses among image_count consecutive bitmap ids, clamped and then
            // truncated: image_count 3 and v = 1.7 give bitmap_id + 1. A count of zero or less
            // behaves as 1.
            const int last = std::max(icon.image_count, 1) - 1;
            const double c = std::clamp(finite_or_zero(v), 0.0, static_cast<double>(last));
            p.bitmap_id = h.bitmap_id + static_cast<std::uint32_t>(c);
            p.drawn = g.module().has_bitmap(p.bitmap_id);
            break;
        }
        case panel::kSlider: {
            const auto& slider = *reinterpret_cast<const panel::Slider700*>(e.record);
            // The offset is clamped to ±1e6 before lround so the int result cannot overflow.
            // Example: vertical_scale 2 and v = 3.4 give dy 6.8, so y moves down 7.
            const double dy = finite_or_zero(v) * slider.vertical_scale;
            p.y = h.y + static_cast<int>(std::lround(std::clamp(dy, -1e6, 1e6)));
            break;
        }
        case panel::kNeedle: {
            // The table as the panel system last checked it: the record's own pointer may have
            // been moved by the module since.
            if (e.table && e.table_count > 0) {
                // The needle points from the element's origin towards the table point. A point
                // straight to the right has bearing 90, which gives angle 0 and leaves the bitmap
                // unturned.
                const auto [tx, ty] = table_point(e.table, e.table_count, v);
                p.bearing = bearing_degrees(h.x, h.y, tx, ty);
                p.angle = p.bearing - 90.0; // the bitmap is drawn pointing right
            } else {
                // Without a table the value is the angle in degrees; fmod keeps it within (-360,
                // 360) and keeps its sign.
                p.angle = std::fmod(finite_or_zero(v), 360.0);
                p.bearing = p.angle; // drawn upright
            }
            break;
        }
        default:
            break;
        }
        out.push_back(p);
    }
}

// `only` draws a single element index and also suppresses the fault cross. Needles turn about
// their image offset, which lands on the element position.
void GaugeRenderer::draw(Image& dst, const host::Gauge& g, int x, int y, std::optional<int> only) {
    const auto placements = place(g);
    const auto& elements = g.elements();
    for (const auto& p : placements) {
        if (only && *only != p.element) continue;
        const Sprite* s = sprite(g.module(), p.bitmap_id);
        if (!s) continue;
        const auto& h = *elements[p.element].record;
        if (elements[p.element].kind == panel::kNeedle)
            composite_rotated(dst, s->image, h.image_offset_x, h.image_offset_y, x + p.x, y + p.y,
                              p.angle);
        else
            composite(dst, s->image, x + p.x, y + p.y);
    }
    if (g.faulted() && !only)
        cross_out(dst, x, y, x + std::max(g.width(), 1), y + std::max(g.height(), 1));
}

// Draws both diagonals of the box, three pixels wide, clipped to dst and to the box's columns.
// Stepping along the longer side leaves no gaps: w = 10 and h = 4 give 10 steps with dy = t * 3 /
// 9, rising from 0 to 3.
void cross_out(Image& dst, int x0, int y0, int x1, int y1) {
    constexpr std::uint32_t red = 0xFFE0201C;
    const int w = x1 - x0, h = y1 - y0;
    const int steps = std::max(w, h);
    // An empty or inverted box returns before any division by steps - 1.
    if (w <= 0 || h <= 0) return;
    for (int t = 0; t < steps; ++t) {
        const int dx = steps > 1 ? static_cast<int>(std::int64_t{t} * (w - 1) / (steps - 1)) : 0;
        const int dy = steps > 1 ? static_cast<int>(std::int64_t{t} * (h - 1) / (steps - 1)) : 0;
        for (int k = -1; k <= 1; ++k) // three pixels wide
            for (const auto& [px, py] :
                 {std::pair{x0 + dx + k, y0 + dy}, {x1 - 1 - dx + k, y0 + dy}})
                if (px >= std::max(x0, 0) && px < std::min(x1, dst.width()) && py >= 0 &&
                    py < dst.height())
                    dst.pixel(px, py) = red;
    }
}

// A unit scale returns the native sprite. Other scales are cached by module, id and the exact
// scale pair, with the size rounded and at least one pixel each way.
const GaugeRenderer::Sprite* GaugeRenderer::scaled_sprite(const host::Module& m, std::uint32_t id,
                                                          double sx, double sy) {
    const Sprite* s = sprite(m, id);
    if (!s || (sx == 1.0 && sy == 1.0)) return s;
    const auto key = std::make_tuple(&m, id, sx, sy);
    auto it = scaled_.find(key);
    if (it == scaled_.end()) {
        const int w = std::max(1, static_cast<int>(std::lround(s->image.width() * sx)));
        const int h = std::max(1, static_cast<int>(std::lround(s->image.height() * sy)));
        Image img(w, h);
        composite_scaled(img, s->image, 0, 0, w, h);
        const Box shown = shown_part(img);
        it = scaled_.emplace(key, Sprite{std::move(img), shown}).first;
    }
    return &it->second;
}

// The area draw_scaled() touches for this placement, computed from the same positions it uses.
// Needles use the unscaled sprite, because composite_rotated() applies the scale itself. An
// element without a sprite gives an empty box.
Box GaugeRenderer::box(const host::Gauge& g, const ElementPlacement& p, int x, int y, double sx,
                       double sy) {
    const auto& e = g.elements()[p.element];
    if (e.kind == panel::kNeedle) {
        // The area draw_scaled() turns the needle's sprite into.
        const Sprite* sp = sprite(g.module(), p.bitmap_id);
        if (!sp) return {};
        const auto& h = *e.record;
        return turned_box(sp->image.width(), sp->image.height(), h.image_offset_x, h.image_offset_y,
                          x + p.x * sx, y + p.y * sy, p.angle, sx, sy);
    }
    const Sprite* sp = scaled_sprite(g.module(), p.bitmap_id, sx, sy);
    if (!sp) return {};
    const Image* s = &sp->image;
    const int ex = x + static_cast<int>(std::lround(p.x * sx));
    const int ey = y + static_cast<int>(std::lround(p.y * sy));
    return {ex, ey, s->width(), s->height()};
}

void GaugeRenderer::draw_scaled(Image& dst, const host::Gauge& g,
                                std::span<const ElementPlacement> placements, int x, int y,
                                double sx, double sy, const Box* clip) {
    // The clip is set on dst's pixman image only for this call and removed at the end so later
    // drawing is not clipped; the region is initialised only when a clip is given, matching the
    // fini below.
    pixman_region32_t region;
    if (clip) {
        pixman_region32_init_rect(&region, clip->x, clip->y, static_cast<unsigned>(clip->w),
                                  static_cast<unsigned>(clip->h));
        pixman_image_set_clip_region32(dst.handle(), &region);
    }
    const auto& elements = g.elements();
    for (const auto& p : placements) {
        const auto& h = *elements[p.element].record;
        if (elements[p.element].kind == panel::kNeedle) {
            const Sprite* s = sprite(g.module(), p.bitmap_id);
            if (s)
                composite_rotated(dst, s->image, h.image_offset_x, h.image_offset_y, x + p.x * sx,
                                  y + p.y * sy, p.angle, sx, sy);
            continue;
        }
        const Sprite* s = scaled_sprite(g.module(), p.bitmap_id, sx, sy);
        if (s)
            composite(dst, s->image, x + static_cast<int>(std::lround(p.x * sx)),
                      y + static_cast<int>(std::lround(p.y * sy)));
    }
    if (clip) {
        pixman_image_set_clip_region32(dst.handle(), nullptr);
        pixman_region32_fini(&region);
    }
}

void GaugeRenderer::draw_scaled_in(Image& dst, const host::Gauge& g,
                                   std::span<const ElementPlacement> placements, int x, int y,
                                   double sx, double sy, std::span<const Box> boxes) {
    // Each sprite is clipped to its shown part, so boxes that meet only its transparent pixels
    // cost nothing.
    if (boxes.empty()) return;
    const auto& elements = g.elements();
    for (const auto& p : placements) {
        const auto& h = *elements[p.element].record;
        if (elements[p.element].kind == panel::kNeedle) {
            if (const Sprite* s = sprite(g.module(), p.bitmap_id))
                composite_rotated_in(dst, s->image, s->shown, h.image_offset_x, h.image_offset_y,
                                     x + p.x * sx, y + p.y * sy, p.angle, sx, sy, boxes);
            continue;
        }
        const Sprite* s = scaled_sprite(g.module(), p.bitmap_id, sx, sy);
        if (!s) continue;
        const int ex = x + static_cast<int>(std::lround(p.x * sx));
        const int ey = y + static_cast<int>(std::lround(p.y * sy));
        // Outside the part shown the sprite leaves dst as it is.
        const Box shown{ex + s->shown.x, ey + s->shown.y, s->shown.w, s->shown.h};
        for (const Box& b : boxes)
            if (const Box part = intersect(b, shown); !part.empty())
                composite_in(dst, s->image, ex, ey, part.x, part.y, part.right(), part.bottom());
    }
}

Image GaugeRenderer::render(const host::Gauge& g, std::optional<int> only) {
    // At least 1x1 so a gauge reporting a zero size does not make the Image constructor throw.
    Image img(std::max(g.width(), 1), std::max(g.height(), 1));
    draw(img, g, 0, 0, only);
    return img;
}

} // namespace bench
