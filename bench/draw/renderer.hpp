// Draws an installed gauge from its element tree, as the simulator's panel system would: every
// element in tree order (children over their parents) with the value it showed at the last
// update. Static images stand at their position; an icon shows bitmap id + value; a slider
// moves down by value x vertical scale (rounded to whole pixels); a needle with a table points
// from its position toward the table's point for the value (bitmap drawn pointing right), a
// needle without one turns by the value in degrees clockwise from the way its bitmap is drawn.
// Values outside an icon's images or a needle's table are drawn at the nearest valid image or
// end point. An element whose failure is active is drawn dead: a needle, icon or slider at the
// place of value 0 (clamped like any value), a static image as it is.
#pragma once

#include "bench/draw/box.hpp"
#include "bench/draw/raster.hpp"
#include "host/panel_system.hpp"

#include <pixman.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace bench {

// Where one element is drawn, for tests and for the scenario language.
struct ElementPlacement {
    int element = 0;             // index in Gauge::elements()
    std::uint32_t bitmap_id = 0; // the bitmap drawn (icons: the chosen image)
    int x = 0, y = 0;            // where its top-left corner stands (needles: the pivot)
    double angle = 0;            // needles: degrees clockwise from the way the bitmap is drawn
    double bearing = 0;          // needles: degrees clockwise from straight up
    bool drawn = false;          // false when its bitmap is missing
};

class GaugeRenderer {
  public:
    // Where every element of the gauge goes at its current shown values.
    std::vector<ElementPlacement> place(const host::Gauge& g) const;
    // The same into `out`, whose room is used again.
    void place(const host::Gauge& g, std::vector<ElementPlacement>& out) const;

    // Draws the gauge at its own pixel size onto dst at (x, y), crossed out when it faulted.
    // With `only` set, draws that one element alone (tests measure a needle so).
    void draw(Image& dst, const host::Gauge& g, int x = 0, int y = 0,
              std::optional<int> only = std::nullopt);
    // Draws the gauge onto dst with its top-left at (x, y), scaled by (sx, sy), each element
    // straight from a sprite scaled once (needles turned and scaled in one resampling).
    // With a clip box (in dst pixels) only that part of dst is touched.
    void draw_scaled(Image& dst, const host::Gauge& g, std::span<const ElementPlacement> placements,
                     int x, int y, double sx, double sy, const Box* clip = nullptr);
    // As draw_scaled, touching only the pixels of dst inside the boxes, which do not overlap.
    void draw_scaled_in(Image& dst, const host::Gauge& g,
                        std::span<const ElementPlacement> placements, int x, int y, double sx,
                        double sy, std::span<const Box> boxes);
    // The pixels of dst an element drawn so covers (empty when its bitmap is missing).
    Box box(const host::Gauge& g, const ElementPlacement& p, int x, int y, double sx, double sy);
    // A new image of the gauge's own size, transparent where the gauge draws nothing.
    Image render(const host::Gauge& g, std::optional<int> only = std::nullopt);

    // Bitmaps that could not be drawn ("Module: bitmap 0x1234: fault"), each reported once.
    const std::vector<std::string>& problems() const { return problems_; }

    // A sprite, and the part of it that is not transparent: nothing is drawn outside it.
    struct Sprite {
        Image image;
        Box shown;
    };

    // The sprite of a module bitmap, decoded once; nullptr when the module cannot give it.
    const Sprite* sprite(const host::Module& m, std::uint32_t id);

    // The sprite scaled by (sx, sy) with averaging, made once; nullptr as sprite().
    const Sprite* scaled_sprite(const host::Module& m, std::uint32_t id, double sx, double sy);

  private:
    std::map<std::pair<const host::Module*, std::uint32_t>, std::optional<Sprite>> sprites_;
    std::map<std::tuple<const host::Module*, std::uint32_t, double, double>, Sprite> scaled_;
    std::vector<std::string> problems_;
};

// Crosses out the box (x0, y0)-(x1, y1) of dst (x1, y1 excluded) with two red diagonals, as a
// gauge whose module code faulted is drawn; pixels outside dst are left alone.
void cross_out(Image& dst, int x0, int y0, int x1, int y1);

// Bearing, clockwise from straight up, from (x0, y0) toward (x1, y1), in degrees.
double bearing_degrees(double x0, double y0, double x1, double y1);

} // namespace bench
