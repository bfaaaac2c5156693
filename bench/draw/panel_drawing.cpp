#include "bench/draw/panel_drawing.hpp"

#include "bench/draw/number_text.hpp"
#include "bench/draw/placeholder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace bench {

PanelDrawing::PanelDrawing(std::vector<GaugeSpot> gauges, int width, int height, Image background,
                           std::string name, std::vector<PlaceholderSpot> placeholders)
    : gauges_(std::move(gauges)), width_(width), height_(height),
      background_(std::move(background)), placeholders_(std::move(placeholders)),
      name_(std::move(name)) {}

Image PanelDrawing::render_gauge(const host::Gauge& g, double scale) {
    Image own(std::max(g.width(), 1), std::max(g.height(), 1));
    renderer_.draw(own, g);
    const int w = std::max(1, static_cast<int>(std::lround(own.width() * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(own.height() * scale)));
    Image out(w, h);
    composite_scaled(out, own, 0, 0, w, h);
    return out;
}

void PanelDrawing::invalidate() {
    for (GaugeCache& c : caches_)
        c.valid = false;
    for (Drawing& d : other_scales_)
        for (GaugeCache& c : d.caches)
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

// Copies the pixels of box b of dst from a layer whose top-left stands at (ox, oy).
void copy_from(Image& dst, const Image& layer, int ox, int oy, const Box& b) {
    if (b.empty()) return;
    const std::uint32_t* from = layer.pixels().data() + std::ptrdiff_t(b.x - ox);
    for (int y = b.y; y < b.bottom(); ++y)
        copy_pixels(&dst.pixel(b.x, y), from + std::size_t(y - oy) * layer.width(),
                    std::size_t(b.w));
}

// Splits `area` into boxes that do not overlap, band by band: into `inside` the parts that
// `boxes` (each within `area`) cover, into `outside` the rest. `edges` and `spans` are room to
// work in.
void split(const Box& area, std::span<const Box> boxes, std::vector<Box>& inside,
           std::vector<Box>& outside, std::vector<int>& edges,
           std::vector<std::pair<int, int>>& spans) {
    inside.clear();
    outside.clear();
    if (area.empty()) return;
    edges.assign({area.y, area.bottom()});
    for (const Box& b : boxes) {
        edges.push_back(b.y);
        edges.push_back(b.bottom());
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        const int y0 = edges[e], y1 = edges[e + 1];
        spans.clear();
        for (const Box& b : boxes)
            if (b.y <= y0 && b.bottom() >= y1) spans.emplace_back(b.x, b.right());
        std::sort(spans.begin(), spans.end());
        int x = area.x;
        for (std::size_t k = 0; k < spans.size();) {
            auto [x0, x1] = spans[k];
            for (++k; k < spans.size() && spans[k].first <= x1; ++k)
                x1 = std::max(x1, spans[k].second);
            if (x0 > x) outside.push_back(box_between(x, y0, x0, y1));
            inside.push_back(box_between(x0, y0, x1, y1));
            x = x1;
        }
        if (x < area.right()) outside.push_back(box_between(x, y0, area.right(), y1));
    }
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
    copy_from(c.still, backdrop_, -x, -y, {0, 0, w, h});
    renderer_.draw_scaled(c.still, g, c.statics, 0, 0, sx, sy);
    c.under = Image(w, h);
    copy_from(c.under, backdrop_, -x, -y, {0, 0, w, h});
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
        for (const PlaceholderSpot& p : placeholders_) {
            const int x0 = static_cast<int>(std::lround(p.x * scale));
            const int y0 = static_cast<int>(std::lround(p.y * scale));
            const int x1 = static_cast<int>(std::lround((double(p.x) + p.width) * scale));
            const int y1 = static_cast<int>(std::lround((double(p.y) + p.height) * scale));
            draw_placeholder(backdrop_,
                             box_between(x0, y0, std::max(x1, x0 + 1), std::max(y1, y0 + 1)),
                             p.label, p.guessed, scale);
        }
        backdrop_scale_ = scale;
    }
    return backdrop_;
}

const Image& PanelDrawing::render(double scale, std::vector<Box>* drawn) {
    if (frame_scale_ != 0 && frame_scale_ != scale) switch_scale(scale);
    const Image& under = backdrop(scale);
    const Box whole{0, 0, under.width(), under.height()};
    if (frame_scale_ != scale || frame_.width() != whole.w || frame_.height() != whole.h) {
        frame_ = Image(whole.w, whole.h);
        copy_from(frame_, under, 0, 0, whole);
        frame_scale_ = scale;
        caches_.resize(gauges_.size());
        invalidate();
    }
    find_changes(scale);
    find_parts_to_draw();
    plan_layers(whole);
    Work& f = work_;
    for (std::size_t i = 0; i < gauges_.size(); ++i)
        if (f.dirty[i] && !f.layered[i])
            copy_from(frame_, backdrop_, 0, 0, intersect(f.redraw[i], whole));
    for (std::size_t i = 0; i < gauges_.size(); ++i) {
        if (!f.dirty[i]) continue;
        draw_gauge(i);
        if (drawn)
            if (const Box kept = intersect(f.redraw[i], whole); !kept.empty())
                drawn->push_back(kept);
    }
    return frame_;
}

void PanelDrawing::find_changes(double scale) {
    Work& f = work_;
    const std::size_t n = gauges_.size();
    f.rects.resize(n);
    f.dirty.assign(n, 0);
    f.now.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& g = gauges_[i];
        const int x0 = static_cast<int>(std::lround(g.x * scale));
        const int y0 = static_cast<int>(std::lround(g.y * scale));
        const int x1 = static_cast<int>(std::lround((g.x + g.width) * scale));
        const int y1 = static_cast<int>(std::lround((g.y + g.height) * scale));
        f.rects[i] = box_between(x0, y0, std::max(x1, x0 + 1), std::max(y1, y0 + 1));
        renderer_.place(*g.gauge, f.now[i]);
        const GaugeCache& c = caches_[i];
        f.dirty[i] =
            !c.valid || !same_drawing(c.drawn, f.now[i]) || c.crossed != g.gauge->faulted();
    }
    // A gauge overlapping one that is drawn again is drawn again too.
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n && !f.dirty[i]; ++j)
                if (f.dirty[j] && overlap(f.rects[i], f.rects[j])) {
                    f.dirty[i] = 2; // drawn whole: another gauge's face fill may cross it
                    grew = true;
                }
    }
}

void PanelDrawing::find_parts_to_draw() {
    // The whole gauge when it is new, was drawn elsewhere or overlaps another gauge drawn again;
    // otherwise only the boxes its moved elements left and now cover (the rest of the gauge,
    // dial included, stays as it was).
    Work& f = work_;
    f.redraw.assign(gauges_.size(), Box{});
    for (std::size_t i = 0; i < gauges_.size(); ++i) {
        if (!f.dirty[i]) continue;
        const GaugeCache& c = caches_[i];
        const host::Gauge& g = *gauges_[i].gauge;
        const Box& r = f.rects[i];
        const auto& now = f.now[i];
        f.redraw[i] = r;
        if (f.dirty[i] != 1 || !c.valid || c.drawn.size() != now.size() || g.faulted()) continue;
        Box moved;
        const double sx = double(r.w) / std::max(g.width(), 1);
        const double sy = double(r.h) / std::max(g.height(), 1);
        for (std::size_t k = 0; k < now.size(); ++k) {
            if (same_place(c.drawn[k], now[k])) continue;
            moved = unite(moved, renderer_.box(g, c.drawn[k], r.x, r.y, sx, sy));
            moved = unite(moved, renderer_.box(g, now[k], r.x, r.y, sx, sy));
        }
        f.redraw[i] = intersect(moved, r);
    }
}

void PanelDrawing::plan_layers(const Box& whole) {
    // A gauge standing apart (inside the frame, overlapping no other gauge) is drawn from its
    // layers: the unchanging part copied, the moving elements drawn only inside their boxes.
    // Like every gauge it draws nothing outside its own place.
    Work& f = work_;
    const std::size_t n = gauges_.size();
    f.layered.assign(n, 0);
    f.first_box.assign(n + 1, 0);
    f.boxes.clear();
    for (std::size_t i = 0; i < n; ++i) {
        f.first_box[i] = f.boxes.size();
        if (!f.dirty[i]) continue;
        const host::Gauge& g = *gauges_[i].gauge;
        const Box& r = f.rects[i];
        bool apart =
            r.x >= 0 && r.y >= 0 && r.right() <= whole.w && r.bottom() <= whole.h && !g.faulted();
        for (std::size_t j = 0; j < n && apart; ++j)
            apart = j == i || !overlap(r, f.rects[j]);
        if (!apart) continue;
        const double sx = double(r.w) / std::max(g.width(), 1);
        const double sy = double(r.h) / std::max(g.height(), 1);
        GaugeCache& c = caches_[i];
        const auto& now = f.now[i];
        if (c.still.width() != r.w || c.still.height() != r.h || c.layer_x != r.x ||
            c.layer_y != r.y || !same_statics(g, c.statics, now))
            make_layers(c, g, now, r.x, r.y, r.w, r.h, sx, sy);
        f.layered[i] = 1;
        for (std::size_t k = c.first_moving; k < now.size(); ++k) {
            if (is_static(g, now[k])) continue;
            const Box kept = intersect(renderer_.box(g, now[k], r.x, r.y, sx, sy), f.redraw[i]);
            if (!kept.empty()) f.boxes.push_back(kept);
        }
    }
    f.first_box[n] = f.boxes.size();
}

void PanelDrawing::draw_gauge(std::size_t i) {
    Work& f = work_;
    GaugeCache& c = caches_[i];
    const host::Gauge& g = *gauges_[i].gauge;
    const Box& r = f.rects[i];
    const double sx = double(r.w) / std::max(g.width(), 1);
    const double sy = double(r.h) / std::max(g.height(), 1);
    const Box& d = f.redraw[i];
    if (f.layered[i] && !d.empty()) {
        // Each pixel copied once: `under` inside the moving elements' boxes, `still` around
        // them; the moving elements are then drawn inside their boxes only.
        split(d, std::span(f.boxes).subspan(f.first_box[i], f.first_box[i + 1] - f.first_box[i]),
              f.inside, f.outside, f.edges, f.spans);
        for (const Box& b : f.outside)
            copy_from(frame_, c.still, r.x, r.y, b);
        for (const Box& b : f.inside)
            copy_from(frame_, c.under, r.x, r.y, b);
        renderer_.draw_scaled_in(frame_, g, std::span(f.now[i]).subspan(c.first_moving), r.x, r.y,
                                 sx, sy, f.inside);
    } else if (!f.layered[i] && !d.empty()) {
        renderer_.draw_scaled(frame_, g, f.now[i], r.x, r.y, sx, sy, &d);
        if (g.faulted()) cross_out(frame_, r.x, r.y, r.right(), r.bottom());
    }
    std::swap(c.drawn, f.now[i]); // the old placements' room is used for the next frame's
    c.valid = true;
    c.crossed = g.faulted();
}

} // namespace bench
