#include "bench/draw/panel_drawing.hpp"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

std::string number_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

} // namespace

PanelDrawing::PanelDrawing(std::vector<GaugeSpot> gauges, int width, int height, Image background,
                           std::string name)
    : gauges_(std::move(gauges)), width_(width), height_(height),
      background_(std::move(background)), name_(std::move(name)) {}

PanelDrawing::GaugeCache& PanelDrawing::cache(const host::Gauge* g) {
    auto it = caches_.find(g);
    if (it == caches_.end()) {
        GaugeCache c;
        c.image = Image(std::max(g->width(), 1), std::max(g->height(), 1));
        it = caches_.emplace(g, std::move(c)).first;
    }
    return it->second;
}

Image PanelDrawing::render_gauge(const host::Gauge& g, double scale) {
    Image& own = cache(&g).image;
    own.clear();
    renderer_.draw(own, g);
    const int w = std::max(1, static_cast<int>(std::lround(own.width() * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(own.height() * scale)));
    Image out(w, h);
    composite_scaled(out, own, 0, 0, w, h);
    return out;
}

void PanelDrawing::invalidate() {
    for (auto& [g, c] : caches_)
        c.valid = false;
    for (Drawing& d : other_scales_)
        for (auto& [g, c] : d.caches)
            c.valid = false;
}

void PanelDrawing::switch_scale(double scale) {
    Drawing kept{frame_scale_, std::move(frame_), std::move(backdrop_), backdrop_scale_,
                 std::move(caches_)};
    frame_ = Image();
    backdrop_ = Image();
    frame_scale_ = backdrop_scale_ = 0;
    caches_.clear();
    for (auto it = other_scales_.begin(); it != other_scales_.end(); ++it)
        if (it->scale == scale) {
            frame_ = std::move(it->frame);
            backdrop_ = std::move(it->backdrop);
            frame_scale_ = scale;
            backdrop_scale_ = it->backdrop_scale;
            caches_ = std::move(it->caches);
            other_scales_.erase(it);
            break;
        }
    other_scales_.push_back(std::move(kept));
    if (other_scales_.size() > kScalesKept) other_scales_.erase(other_scales_.begin());
}

namespace {

// Two drawings of a gauge look the same: the same bitmaps at the same places, needles within a
// fiftieth of a degree (a tenth of a pixel at the tip of the longest needle).
bool same_place(const ElementPlacement& a, const ElementPlacement& b) {
    return a.bitmap_id == b.bitmap_id && a.x == b.x && a.y == b.y &&
           std::abs(a.angle - b.angle) <= 0.02;
}

bool same_drawing(const std::vector<ElementPlacement>& a, const std::vector<ElementPlacement>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_place(a[i], b[i])) return false;
    return true;
}

// The bench's backdrop: under the gauges where a window has no background, and where the
// background is pure black (the outside view in the simulator).
constexpr std::uint32_t kFace = 0xFF202428;

bool is_static(const host::Gauge& g, const ElementPlacement& p) {
    return g.elements()[p.element].kind == panel::kStaticImage;
}

// The static images of now are still those the layers were made from.
bool same_statics(const host::Gauge& g, const std::vector<ElementPlacement>& statics,
                  const std::vector<ElementPlacement>& now) {
    std::size_t j = 0;
    for (const auto& p : now) {
        if (!is_static(g, p)) continue;
        if (j == statics.size() || statics[j].element != p.element || !same_place(statics[j], p))
            return false;
        ++j;
    }
    return j == statics.size();
}

// Copies the pixels (x0, y0)-(x1, y1) of dst from a layer whose top-left stands at (ox, oy).
void copy_from(Image& dst, const Image& layer, int ox, int oy, int x0, int y0, int x1, int y1) {
    if (x0 >= x1) return;
    const std::size_t bytes = std::size_t(x1 - x0) * 4;
    const std::uint32_t* from = layer.pixels().data();
    for (int y = y0; y < y1; ++y)
        std::memcpy(&dst.pixel(x0, y),
                    from + std::size_t(y - oy) * layer.width() + std::size_t(x0 - ox), bytes);
}

} // namespace

void PanelDrawing::make_layers(GaugeCache& c, const host::Gauge& g,
                               const std::vector<ElementPlacement>& now, int x, int y, int w, int h,
                               double sx, double sy) {
    c.statics.clear();
    c.first_moving = now.size();
    std::size_t before = 0; // static images before the first moving element
    for (std::size_t k = 0; k < now.size(); ++k) {
        if (!is_static(g, now[k])) {
            c.first_moving = std::min(c.first_moving, k);
            continue;
        }
        c.statics.push_back(now[k]);
        if (k < c.first_moving) ++before;
    }
    // Both layers start from what lies under the gauge's place.
    c.still = Image(w, h);
    copy_from(c.still, backdrop_, -x, -y, 0, 0, w, h);
    renderer_.draw_scaled(c.still, g, c.statics, 0, 0, sx, sy);
    c.under = Image(w, h);
    copy_from(c.under, backdrop_, -x, -y, 0, 0, w, h);
    renderer_.draw_scaled(c.under, g, std::span(c.statics).first(before), 0, 0, sx, sy);
    c.layer_x = x;
    c.layer_y = y;
}

const Image& PanelDrawing::backdrop(double scale) {
    const double fw = std::max(1.0, std::round(width_ * scale));
    const double fh = std::max(1.0, std::round(height_ * scale));
    if (!(fw <= kMaxPanelSide && fh <= kMaxPanelSide && fw * fh <= kMaxImagePixels))
        throw std::runtime_error(
            name_ + " at scale " + number_text(scale) + " would be " +
            std::to_string(std::llround(fw)) + " x " + std::to_string(std::llround(fh)) +
            " pixels, more than the bench draws (" + std::to_string(kMaxPanelSide) + " a side, " +
            std::to_string(kMaxImagePixels) + " in all)");
    const int w = static_cast<int>(fw), h = static_cast<int>(fh);
    if (backdrop_scale_ != scale || backdrop_.width() != w || backdrop_.height() != h) {
        backdrop_ = Image(w, h);
        backdrop_.clear(kFace);
        if (has_background()) composite_scaled(backdrop_, background_, 0, 0, w, h);
        backdrop_scale_ = scale;
    }
    return backdrop_;
}

const Image& PanelDrawing::render(double scale, std::vector<std::array<int, 4>>* drawn) {
    if (frame_scale_ != 0 && frame_scale_ != scale) switch_scale(scale);
    const Image& under = backdrop(scale);
    const int w = under.width(), h = under.height();
    if (frame_scale_ != scale || frame_.width() != w || frame_.height() != h) {
        frame_ = Image(w, h);
        copy_from(frame_, under, 0, 0, 0, 0, w, h);
        frame_scale_ = scale;
        invalidate();
    }
    struct Rect {
        int x0, y0, x1, y1;
        bool meets(const Rect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    };
    const std::size_t n = gauges_.size();
    std::vector<Rect> rects(n);
    std::vector<char> dirty(n, 0); // 1: its elements moved, 2: it overlaps one drawn again
    std::vector<std::vector<ElementPlacement>> now(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& g = gauges_[i];
        rects[i] = {static_cast<int>(std::lround(g.x * scale)),
                    static_cast<int>(std::lround(g.y * scale)),
                    static_cast<int>(std::lround((g.x + g.width) * scale)),
                    static_cast<int>(std::lround((g.y + g.height) * scale))};
        rects[i].x1 = std::max(rects[i].x1, rects[i].x0 + 1);
        rects[i].y1 = std::max(rects[i].y1, rects[i].y0 + 1);
        now[i] = renderer_.place(*g.gauge);
        const GaugeCache& c = cache(g.gauge);
        dirty[i] = !c.valid || !same_drawing(c.drawn, now[i]) || c.crossed != g.gauge->faulted();
    }
    // A gauge overlapping one that is drawn again is drawn again too.
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n && !dirty[i]; ++j)
                if (dirty[j] && rects[i].meets(rects[j])) {
                    dirty[i] = 2; // drawn whole: another gauge's face fill may cross it
                    grew = true;
                }
    }
    // What each gauge draws again: the whole gauge when it is new, was drawn elsewhere or
    // overlaps another gauge drawn again; otherwise only the boxes its moved elements left and
    // now cover (the rest of the gauge, dial included, stays as it was).
    std::vector<Rect> redraw(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!dirty[i]) continue;
        const GaugeCache& c = cache(gauges_[i].gauge);
        const host::Gauge& g = *gauges_[i].gauge;
        redraw[i] = rects[i];
        if (dirty[i] != 1 || !c.valid || c.drawn.size() != now[i].size() || g.faulted()) continue;
        Rect u{rects[i].x1, rects[i].y1, rects[i].x0, rects[i].y0};
        const double sx = double(rects[i].x1 - rects[i].x0) / std::max(g.width(), 1);
        const double sy = double(rects[i].y1 - rects[i].y0) / std::max(g.height(), 1);
        for (std::size_t k = 0; k < now[i].size(); ++k) {
            if (same_place(c.drawn[k], now[i][k])) continue;
            for (const ElementPlacement* p :
                 {&c.drawn[k], static_cast<const ElementPlacement*>(&now[i][k])}) {
                const auto b = renderer_.box(g, *p, rects[i].x0, rects[i].y0, sx, sy);
                u = Rect{std::min(u.x0, b[0]), std::min(u.y0, b[1]), std::max(u.x1, b[2]),
                         std::max(u.y1, b[3])};
            }
        }
        redraw[i] = {std::max(u.x0, rects[i].x0), std::max(u.y0, rects[i].y0),
                     std::min(u.x1, rects[i].x1), std::min(u.y1, rects[i].y1)};
    }
    // A gauge standing apart (inside the frame, overlapping no other gauge) is drawn from its
    // layers: the unchanging part copied, the moving elements drawn only inside their boxes.
    // Like every gauge it draws nothing outside its own place.
    std::vector<char> layered(n, 0);
    std::vector<std::size_t> first_box(n + 1, 0);
    boxes_.clear();
    for (std::size_t i = 0; i < n; ++i) {
        first_box[i] = boxes_.size();
        if (!dirty[i]) continue;
        const host::Gauge& g = *gauges_[i].gauge;
        const Rect& r = rects[i];
        bool apart = r.x0 >= 0 && r.y0 >= 0 && r.x1 <= w && r.y1 <= h && !g.faulted();
        for (std::size_t j = 0; j < n && apart; ++j)
            apart = j == i || !r.meets(rects[j]);
        if (!apart) continue;
        const int gw = r.x1 - r.x0, gh = r.y1 - r.y0;
        const double sx = double(gw) / std::max(g.width(), 1);
        const double sy = double(gh) / std::max(g.height(), 1);
        GaugeCache& c = cache(&g);
        if (c.still.width() != gw || c.still.height() != gh || c.layer_x != r.x0 ||
            c.layer_y != r.y0 || !same_statics(g, c.statics, now[i]))
            make_layers(c, g, now[i], r.x0, r.y0, gw, gh, sx, sy);
        layered[i] = 1;
        const Rect& d = redraw[i];
        for (std::size_t k = c.first_moving; k < now[i].size(); ++k) {
            if (is_static(g, now[i][k])) continue;
            const auto b = renderer_.box(g, now[i][k], r.x0, r.y0, sx, sy);
            const std::array<int, 4> kept{std::max(b[0], d.x0), std::max(b[1], d.y0),
                                          std::min(b[2], d.x1), std::min(b[3], d.y1)};
            if (kept[0] < kept[2] && kept[1] < kept[3]) boxes_.push_back(kept);
        }
    }
    first_box[n] = boxes_.size();

    for (std::size_t i = 0; i < n; ++i) {
        if (!dirty[i] || layered[i]) continue;
        const Rect r{std::max(redraw[i].x0, 0), std::max(redraw[i].y0, 0),
                     std::min(redraw[i].x1, w), std::min(redraw[i].y1, h)};
        copy_from(frame_, backdrop_, 0, 0, r.x0, r.y0, r.x1, r.y1);
    }
    std::vector<pixman_box32_t> region_boxes;
    for (std::size_t i = 0; i < n; ++i) {
        if (!dirty[i]) continue;
        GaugeCache& c = cache(gauges_[i].gauge);
        const host::Gauge& g = *gauges_[i].gauge;
        const double sx = double(rects[i].x1 - rects[i].x0) / std::max(g.width(), 1);
        const double sy = double(rects[i].y1 - rects[i].y0) / std::max(g.height(), 1);
        const Rect& d = redraw[i];
        if (layered[i]) {
            const auto boxes =
                std::span(boxes_).subspan(first_box[i], first_box[i + 1] - first_box[i]);
            // Each pixel copied once: `under` inside the boxes, `still` around them.
            region_boxes.clear();
            for (const auto& x : boxes)
                region_boxes.push_back({x[0], x[1], x[2], x[3]});
            pixman_region32_t moving, around;
            pixman_region32_init_rects(&moving, region_boxes.data(),
                                       static_cast<int>(region_boxes.size()));
            pixman_region32_init_rect(&around, d.x0, d.y0, static_cast<unsigned>(d.x1 - d.x0),
                                      static_cast<unsigned>(d.y1 - d.y0));
            pixman_region32_subtract(&around, &around, &moving);
            for (auto [layer, region] : {std::pair{&c.still, &around}, {&c.under, &moving}}) {
                int count = 0;
                const pixman_box32_t* parts = pixman_region32_rectangles(region, &count);
                for (int q = 0; q < count; ++q)
                    copy_from(frame_, *layer, rects[i].x0, rects[i].y0, parts[q].x1, parts[q].y1,
                              parts[q].x2, parts[q].y2);
            }
            pixman_region32_fini(&moving);
            pixman_region32_fini(&around);
            renderer_.draw_scaled_in(frame_, g, std::span(now[i]).subspan(c.first_moving),
                                     rects[i].x0, rects[i].y0, sx, sy, boxes);
        } else if (d.x0 < d.x1 && d.y0 < d.y1) {
            const std::array<int, 4> clip{d.x0, d.y0, d.x1, d.y1};
            renderer_.draw_scaled(frame_, g, now[i], rects[i].x0, rects[i].y0, sx, sy, &clip);
            if (g.faulted()) cross_out(frame_, rects[i].x0, rects[i].y0, rects[i].x1, rects[i].y1);
        }
        c.drawn = std::move(now[i]);
        c.valid = true;
        c.crossed = g.faulted();
        if (drawn) {
            const std::array<int, 4> kept{std::max(d.x0, 0), std::max(d.y0, 0), std::min(d.x1, w),
                                          std::min(d.y1, h)};
            if (kept[0] < kept[2] && kept[1] < kept[3]) drawn->push_back(kept);
        }
    }
    return frame_;
}

} // namespace bench
