#include "bench/panel/panel.hpp"

#include "host/module_call.hpp"

#include <pixman.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <tuple>

#ifndef BENCH_DIST_DIR
#define BENCH_DIST_DIR "dist"
#endif

namespace bench {

namespace {

struct SystemTokens : model::TokenWriter {
    host::PanelSystem& ps;
    explicit SystemTokens(host::PanelSystem& p) : ps(p) {}
    void write_double(std::uint32_t t, double v) override { ps.set(t, v); }
    void write_int(std::uint32_t t, std::int32_t v) override {
        ps.set_integer_token(t);
        ps.set(t, v);
    }
};

} // namespace

std::vector<std::filesystem::path> default_module_dirs() {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates{"dist"};
    std::error_code ec;
    if (const fs::path data = installed_data_dir(); !data.empty()) candidates.push_back(data);
    candidates.emplace_back(BENCH_DIST_DIR);
    std::vector<fs::path> dirs, seen;
    for (const auto& c : candidates) {
        if (!fs::is_directory(c, ec)) continue;
        const fs::path real = fs::weakly_canonical(c, ec);
        if (ec || std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
        seen.push_back(real);
        // The folder as the user would name it: relative ones as given, the others resolved.
        dirs.push_back(c.is_relative() ? c : real);
    }
    return dirs;
}

std::unique_ptr<Panel> Panel::open(const std::filesystem::path& cfg_path,
                                   const PanelOptions& options) {
    const std::filesystem::path given = cfg_path.empty() ? default_panel_path() : cfg_path;
    std::string why;
    const auto file = find_panel_cfg(given, why);
    if (!file) throw PanelError(given.string() + ": " + why);
    PanelConfig cfg = load_panel_config(*file);
    if (cfg.windows.empty() && cfg.errors.size() == 1 && cfg.errors[0].line == 0)
        throw PanelError(cfg.errors[0].text()); // the file could not be read
    return from_config(std::move(cfg), file->parent_path(), options);
}

namespace {

// The names of a module's gauges, read only where the module's memory holds them.
std::vector<std::string> gauge_names(const host::Module& m) {
    std::vector<std::string> names;
    for (const panel::GaugeHeader* h : m.gauges()) {
        std::string name;
        for (std::size_t n = 0; h->name && m.contains(h->name + n, 1) && h->name[n] && n < 256; ++n)
            name += h->name[n];
        names.push_back(name);
    }
    return names;
}

std::string number_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Checks a .bmp file's header before it is decoded: a BMP, not larger than the bench draws, and
// holding the pixels it declares (so memory follows the file's size, not its header's claims).
// Returns the fault, or an empty string.
std::string check_bmp_header(const std::filesystem::path& file) {
    return host::bitmap_file_fault(file);
}

} // namespace

void Panel::load_background(const std::filesystem::path& folder) {
    const std::string& name = window_.background;
    if (name.empty()) return;
    const std::string where = config_.source + ":" + std::to_string(window_.background_line) +
                              ": background " + name + ": ";
    // Only a file of the panel's own folder: a panel.cfg cannot send the bench elsewhere.
    if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
        problems_.push_back(where + "must name a file in the panel.cfg's folder");
        return;
    }
    const std::filesystem::path dir = folder.empty() ? "." : folder;
    const auto file = find_ignoring_case(dir, name);
    std::error_code ec;
    if (!file || !std::filesystem::is_regular_file(*file, ec)) {
        problems_.push_back(where + "not found in " + dir.string());
        return;
    }
    if (const std::string fault = check_bmp_header(*file); !fault.empty()) {
        problems_.push_back(where + fault);
        return;
    }
    try {
        background_ = sprite_from_bitmap(host::load_bmp_file(*file));
    } catch (const std::exception& e) {
        std::string what = e.what();
        if (const std::string prefix = file->string() + ": "; what.starts_with(prefix))
            what.erase(0, prefix.size());
        problems_.push_back(where + what);
    }
}

std::unique_ptr<Panel> Panel::from_config(PanelConfig cfg, const std::filesystem::path& folder,
                                          const PanelOptions& options) {
    std::unique_ptr<Panel> p(new Panel);
    p->with_model_ = options.with_model;
    for (const auto& e : cfg.errors)
        p->problems_.push_back(e.text());

    const PanelWindow* window = nullptr;
    if (options.window.empty()) {
        window = first_shown_window(cfg);
        if (!window)
            throw PanelError(
                cfg.source + ": no visible window with gauges (windows: " + window_list(cfg) + ")",
                p->problems_);
    } else {
        window = find_window(cfg, options.window);
        if (!window)
            throw PanelError(cfg.source + ": no window \"" + options.window +
                                 "\"; the windows are: " + window_list(cfg),
                             p->problems_);
    }
    p->window_ = *window;
    p->config_ = std::move(cfg);
    p->folder_ = folder;
    const PanelConfig& config = p->config_;
    const PanelWindow& win = p->window_;
    p->system_ = std::make_unique<host::PanelSystem>();
    p->system_->record_calls(false); // a running panel reads no call log
    p->load_background(folder);

    const auto dirs = module_search_path(options.gauges_dir, folder, default_module_dirs());
    for (const auto& place : win.gauges) {
        const std::string where = config.source + ":" + std::to_string(place.line) + ": ";
        const std::string key = lower(place.module);
        auto it = p->modules_.find(key);
        if (it == p->modules_.end()) {
            std::optional<std::filesystem::path> file;
            for (const auto& d : dirs)
                if ((file = find_module_file(d, place.module))) break;
            if (!file) {
                std::string searched;
                for (const auto& d : dirs)
                    searched += (searched.empty() ? "" : ", ") + d.string();
                p->problems_.push_back(where + "module " + place.module + ".gau not found in " +
                                       searched);
                p->modules_.emplace(key, nullptr);
                continue;
            }
            try {
                auto m = host::Module::open(*file);
                p->system_->attach(*m);
                it = p->modules_.emplace(key, std::move(m)).first;
            } catch (const std::exception& e) {
                p->problems_.push_back(where + e.what());
                p->modules_.emplace(key, nullptr);
                continue;
            }
        }
        if (!it->second) continue; // already reported
        host::Module& m = *it->second;
        std::string name = place.gauge;
        if (name.empty()) {
            // The module named alone: its one gauge.
            const auto names = gauge_names(m);
            if (names.size() != 1) {
                std::string list;
                for (const auto& n : names)
                    list += (list.empty() ? "" : ", ") + m.name() + "!" + n;
                p->problems_.push_back(where + "module " + m.name() + " has " +
                                       std::to_string(names.size()) + " gauges; name one: " + list);
                continue;
            }
            name = names[0];
        }
        if (!m.gauge(name)) {
            p->problems_.push_back(where + "module " + m.name() + " has no gauge \"" + name + "\"");
            continue;
        }
        try {
            host::Gauge& g = p->system_->install(m, name);
            PlacedGauge pg{m.name(), name, &g, place.x, place.y, 0, 0};
            const std::int64_t w = std::max(g.width(), 1), h = std::max(g.height(), 1);
            const std::int64_t width = place.width.value_or(w);
            const std::int64_t height =
                place.height.value_or(place.width ? (*place.width * h + w / 2) / w : h);
            if (width > kMaxPanelSide || height > kMaxPanelSide) {
                p->problems_.push_back(where + "gauge " + name + " would be " +
                                       std::to_string(width) + " x " + std::to_string(height) +
                                       ", more than " + std::to_string(kMaxPanelSide) + " a side");
                p->system_->kill(g);
                continue;
            }
            pg.width = static_cast<int>(width);
            pg.height = static_cast<int>(height);
            p->placed_.push_back(pg);
        } catch (const std::exception& e) {
            p->problems_.push_back(where + e.what());
        }
    }

    // The window's size: size_mm as given; a width alone takes its height from the background's
    // proportions; no size_mm, the background's own size; without a background, the extent of
    // the gauges.
    std::int64_t width = win.design_width, height = win.design_height;
    std::int64_t extent_w = 0, extent_h = 0;
    for (const auto& g : p->placed_) {
        extent_w = std::max<std::int64_t>(extent_w, std::int64_t(g.x) + g.width);
        extent_h = std::max<std::int64_t>(extent_h, std::int64_t(g.y) + g.height);
    }
    const std::int64_t bw = p->background_.width(), bh = p->background_.height();
    if (width > 0 && height == 0)
        height = bw > 0 ? (width * bh + bw / 2) / bw : extent_h;
    else if (width == 0)
        std::tie(width, height) = bw > 0 ? std::pair(bw, bh) : std::pair(extent_w, extent_h);
    width = std::max<std::int64_t>(width, 1);
    height = std::max<std::int64_t>(height, 1);
    if (width > kMaxPanelSide || height > kMaxPanelSide || width * height > kMaxImagePixels)
        throw PanelError(config.source + ":" + std::to_string(win.line) + ": window " +
                             std::to_string(win.number) + " would be " + std::to_string(width) +
                             " x " + std::to_string(height) +
                             " pixels, more than the bench draws (" +
                             std::to_string(kMaxPanelSide) + " a side, " +
                             std::to_string(kMaxImagePixels) + " in all)",
                         p->problems_);
    p->width_ = static_cast<int>(width);
    p->height_ = static_cast<int>(height);

    if (p->with_model_)
        p->system_->set_key_listener(
            [ac = &p->aircraft_](const host::KeyEvent& e) { ac->key_event(e.id, e.value); });
    p->publish();
    return p;
}

Panel::~Panel() {
    if (!system_) return;
    for (auto& g : placed_) {
        try {
            system_->kill(*g.gauge);
        } catch (const host::ModuleError& e) {
            report_fault(e.what());
        }
    }
    placed_.clear();
    for (auto& [name, m] : modules_) {
        try {
            if (m) system_->detach(*m);
        } catch (const host::ModuleError& e) {
            report_fault(e.what());
        }
    }
    system_.reset(); // before the modules unload
}

void Panel::report_fault(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::fflush(stderr);
    faults_.push_back(what);
}

PlacedGauge* Panel::find(std::string_view name) {
    for (auto& g : placed_)
        if (g.name == name) return &g;
    for (auto& g : placed_)
        if (lower(g.name) == lower(name)) return &g;
    return nullptr;
}

void Panel::pin(std::uint32_t token, double value) {
    pinned_[token] = value;
    system_->set(token, value);
}

void Panel::release(std::uint32_t token) {
    pinned_.erase(token);
}

void Panel::publish() {
    if (with_model_) {
        SystemTokens out(*system_);
        aircraft_.publish(out);
    }
    for (const auto& [t, v] : pinned_)
        system_->set(t, v);
}

void Panel::tick() {
    if (with_model_) aircraft_.tick();
    publish();
    for (auto& g : placed_) {
        try {
            system_->update(*g.gauge);
        } catch (const host::ModuleFault& e) {
            report_fault(e.what());
        }
    }
    ++ticks_;
}

std::optional<std::uint32_t> Panel::click(PlacedGauge& g, int x, int y, std::uint32_t flags) {
    try {
        return system_->click(*g.gauge, x, y, flags);
    } catch (const host::ModuleFault& e) {
        report_fault(e.what());
        return std::nullopt;
    }
}

Panel::GaugeCache& Panel::cache(const host::Gauge* g) {
    auto it = caches_.find(g);
    if (it == caches_.end()) {
        GaugeCache c;
        c.image = Image(std::max(g->width(), 1), std::max(g->height(), 1));
        it = caches_.emplace(g, std::move(c)).first;
    }
    return it->second;
}

Image Panel::render_gauge(const PlacedGauge& g, double scale) {
    Image& own = cache(g.gauge).image;
    own.clear();
    renderer_.draw(own, *g.gauge);
    const int w = std::max(1, static_cast<int>(std::lround(own.width() * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(own.height() * scale)));
    Image out(w, h);
    composite_scaled(out, own, 0, 0, w, h);
    return out;
}

void Panel::invalidate() {
    for (auto& [g, c] : caches_)
        c.valid = false;
    for (Drawing& d : other_scales_)
        for (auto& [g, c] : d.caches)
            c.valid = false;
}

void Panel::switch_scale(double scale) {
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

void Panel::make_layers(GaugeCache& c, const host::Gauge& g,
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

const Image& Panel::backdrop(double scale) {
    const double fw = std::max(1.0, std::round(width_ * scale));
    const double fh = std::max(1.0, std::round(height_ * scale));
    if (!(fw <= kMaxPanelSide && fh <= kMaxPanelSide && fw * fh <= kMaxImagePixels))
        throw std::runtime_error(
            config_.source + ": window " + std::to_string(window_.number) + " at scale " +
            number_text(scale) + " would be " + std::to_string(std::llround(fw)) + " x " +
            std::to_string(std::llround(fh)) + " pixels, more than the bench draws (" +
            std::to_string(kMaxPanelSide) + " a side, " + std::to_string(kMaxImagePixels) +
            " in all)");
    const int w = static_cast<int>(fw), h = static_cast<int>(fh);
    if (backdrop_scale_ != scale || backdrop_.width() != w || backdrop_.height() != h) {
        backdrop_ = Image(w, h);
        backdrop_.clear(kFace);
        if (has_background()) composite_scaled(backdrop_, background_, 0, 0, w, h);
        backdrop_scale_ = scale;
    }
    return backdrop_;
}

const Image& Panel::render(double scale, std::vector<std::array<int, 4>>* drawn) {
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
    const std::size_t n = placed_.size();
    std::vector<Rect> rects(n);
    std::vector<char> dirty(n, 0); // 1: its elements moved, 2: it overlaps one drawn again
    std::vector<std::vector<ElementPlacement>> now(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& g = placed_[i];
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
        const GaugeCache& c = cache(placed_[i].gauge);
        const host::Gauge& g = *placed_[i].gauge;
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
        const host::Gauge& g = *placed_[i].gauge;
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
        GaugeCache& c = cache(placed_[i].gauge);
        const host::Gauge& g = *placed_[i].gauge;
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

std::unique_ptr<Panel> open_panel(const std::filesystem::path& cfg_path,
                                  const PanelOptions& options, std::ostream& err) {
    try {
        auto panel = Panel::open(cfg_path, options);
        for (const auto& p : panel->problems())
            err << p << "\n";
        return panel;
    } catch (const PanelError& e) {
        for (const auto& p : e.problems)
            err << p << "\n";
        throw;
    }
}

std::vector<std::string> panel_window_numbers(const std::filesystem::path& cfg_path) {
    const std::filesystem::path given = cfg_path.empty() ? default_panel_path() : cfg_path;
    std::string why;
    const auto file = find_panel_cfg(given, why);
    if (!file) throw PanelError(given.string() + ": " + why);
    const PanelConfig cfg = load_panel_config(*file);
    if (cfg.windows.empty())
        throw PanelError(cfg.errors.empty() || cfg.errors[0].line != 0 ? cfg.source + ": no windows"
                                                                       : cfg.errors[0].text());
    std::vector<std::string> out;
    for (const auto& w : cfg.windows)
        out.push_back((w.number < 10 ? "0" : "") + std::to_string(w.number));
    return out;
}

} // namespace bench
