// The picture of one panel window, drawn as the simulator's panel draws it: the frame is kept
// between calls and only the gauges whose elements moved since they were last drawn (and the
// gauges overlapping them) are drawn again; a gauge standing apart draws again only the boxes its
// moved elements left and now cover, from cached layers of its unchanging parts. The drawings
// of the last few scales are kept.
#pragma once

#include "bench/draw/box.hpp"
#include "bench/draw/raster.hpp"
#include "bench/draw/renderer.hpp"
#include "host/panel_system.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Where the panel places a gauge, in design units of the window.
struct GaugeSpot {
    host::Gauge* gauge = nullptr;
    int x = 0, y = 0, width = 0, height = 0;
};

// Where the panel places a gauge line it cannot run, in design units, and what the box says
// (draw/placeholder.hpp).
struct PlaceholderSpot {
    std::string label;
    int x = 0, y = 0, width = 0, height = 0;
    bool guessed = false; // the size is a guess
};

class PanelDrawing {
  public:
    PanelDrawing() = default;
    // A window of width x height design units holding `gauges` in drawing order, over its
    // background sprite (empty: none) with the boxes of `placeholders` drawn on it. `name` names
    // the window in messages ("FILE: window N").
    PanelDrawing(std::vector<GaugeSpot> gauges, int width, int height, Image background,
                 std::string name, std::vector<PlaceholderSpot> placeholders = {});

    bool has_background() const { return background_.width() > 0; }
    bool has_placeholders() const { return !placeholders_.empty(); }

    // The whole window at a scale (1 = one pixel per design unit). The frame is kept between
    // calls and, as in the simulator's panel, only gauges whose elements moved since they were
    // last drawn (and gauges overlapping them) are drawn again.
    // Throws std::runtime_error when the window is too large to draw at that scale.
    // With `drawn`, it lists the boxes of the frame drawn again, one per gauge, each holding
    // what the gauge's moved elements left and now cover; a frame drawn afresh (the first at a
    // scale, or at one whose drawing was given up for others since) lists every gauge, not the
    // parts between. The drawings of the last few scales are kept.
    const Image& render(double scale = 1.0, std::vector<Box>* drawn = nullptr);
    // What lies under the gauges at a scale: the bench's backdrop with the window's background
    // stretched over it (its pure black not drawn) and the placeholders' boxes. Kept until asked
    // for at another scale. The boxes never change, so being part of it they are drawn once and
    // stay under the gauges however often those are drawn again.
    const Image& backdrop(double scale = 1.0);
    // Makes the next render() draw every gauge.
    void invalidate();
    // One gauge at its own pixel size times scale.
    Image render_gauge(const host::Gauge& g, double scale = 1.0);
    GaugeRenderer& renderer() { return renderer_; }

  private:
    std::vector<GaugeSpot> gauges_;
    int width_ = 0, height_ = 0;
    Image background_; // the window's background bitmap as a sprite; empty when none
    std::vector<PlaceholderSpot> placeholders_;
    std::string name_;
    GaugeRenderer renderer_;
    struct GaugeCache {
        std::vector<ElementPlacement> drawn;
        bool valid = false;
        bool crossed = false; // drawn crossed out: its gauge faulted
        // The parts of the gauge that never move, at the size the panel last gave it: `still`
        // is the face with every static image, `under` the face with the static images that
        // come before the first element that moves. Drawing the gauge again copies `still` and
        // draws the moving elements and all that follows them over `under`, inside their boxes.
        Image still, under;
        int layer_x = 0, layer_y = 0;          // where in the frame the layers were made for
        std::vector<ElementPlacement> statics; // the static images the layers were made from
        std::size_t first_moving = 0;          // index of the first element that is not static
    };
    // Makes c's layers for the gauge drawn w x h pixels at frame position (x, y), scaled by
    // (sx, sy), with placements now.
    void make_layers(GaugeCache& c, const host::Gauge& g, const std::vector<ElementPlacement>& now,
                     int x, int y, int w, int h, double sx, double sy);
    std::vector<GaugeCache> caches_; // one for each gauge, in the order of gauges_
    Image frame_;
    Image backdrop_;
    double backdrop_scale_ = 0;
    double frame_scale_ = 0;
    // What render() works out for each gauge, kept so that a frame allocates nothing.
    struct Work {
        std::vector<Box> rects; // where each gauge is drawn
        // 1: its elements moved, 2: it overlaps a gauge drawn again, so is drawn whole
        std::vector<char> dirty;
        std::vector<std::vector<ElementPlacement>> now; // where its elements are now
        std::vector<Box> redraw;                        // the part of it drawn again
        std::vector<char> layered;                      // drawn from its layers
        std::vector<Box> boxes;                         // its moving elements' boxes, ...
        std::vector<std::size_t> first_box;             // ... from boxes[first_box[i]]
        std::vector<Box> inside, outside;               // one gauge's boxes, split
        std::vector<int> edges;                         // room for the split
        std::vector<std::pair<int, int>> spans;
    } work_;
    // The frame, backdrop and gauge layers of the scales drawn before the current one, most
    // recent last: drawing at one of them again goes on from where it was rather than afresh.
    struct Drawing {
        double scale = 0;
        Image frame, backdrop;
        double backdrop_scale = 0;
        std::vector<GaugeCache> caches;
    };
    // The steps of render(): which gauges changed at this scale, which part of each is drawn
    // again, which are drawn from their layers and inside which boxes, and the drawing of one.
    void find_changes(double scale);
    void find_parts_to_draw();
    void plan_layers(const Box& whole);
    void draw_gauge(std::size_t i);
    static constexpr std::size_t kScalesKept = 3;
    std::vector<Drawing> other_scales_;
    // Keeps the current scale's drawing and takes up the one of `scale` (or none).
    void switch_scale(double scale);
};

} // namespace bench
