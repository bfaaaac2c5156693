/*
 * Draws the bezel ring and the cross-head screw onto a caller's cairo context at given centres.
 * Each call wraps its work in cairo_save and cairo_restore, so the source, line width, cap and
 * screw rotation it sets do not reach the caller's later drawing. Each gradient is destroyed
 * before the call returns.
 */
#include "parts.hpp"

#include <cmath>
#include <numbers>

namespace artgen {

void bezel(cairo_t* cr, double cx, double cy, double outer, double lip, double face, double shade) {
    cairo_save(cr);
    cairo_pattern_t* g =
        cairo_pattern_create_linear(cx - outer, cy - outer, cx + outer, cy + outer);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.42 * shade, 0.43 * shade, 0.43 * shade);
    cairo_pattern_add_color_stop_rgb(g, 0.5, 0.22 * shade, 0.23 * shade, 0.23 * shade);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.10 * shade, 0.10 * shade, 0.10 * shade);
    cairo_arc(cr, cx, cy, outer, 0, 2 * std::numbers::pi);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    // The lip disc is painted over the outer disc, so the outer gradient shows only as the ring
    // between radii lip and outer. The lip's gradient runs dark to light, the reverse of the
    // ring's.
    g = cairo_pattern_create_linear(cx - lip, cy - lip, cx + lip, cy + lip);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.08 * shade, 0.08 * shade, 0.08 * shade);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.36 * shade, 0.37 * shade, 0.37 * shade);
    cairo_arc(cr, cx, cy, lip, 0, 2 * std::numbers::pi);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_arc(cr, cx, cy, face, 0, 2 * std::numbers::pi);
    set(cr, {12, 12, 12});
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void screw(cairo_t* cr, double cx, double cy, double r, double turn_deg) {
    cairo_save(cr);
    cairo_pattern_t* g = cairo_pattern_create_radial(cx - r / 3, cy - r / 3, r / 8, cx, cy, r);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.70, 0.70, 0.68);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.28, 0.28, 0.27);
    cairo_arc(cr, cx, cy, r, 0, 2 * std::numbers::pi);
    cairo_set_source(cr, g);
    // fill_preserve keeps the circle as the path, so the dark outline is stroked along the same
    // edge.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    set(cr, {20, 20, 20});
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // The cross: two dark slots with a light lower edge, as if cut into the head.
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, turn_deg * std::numbers::pi / 180);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < 2; ++i) {
        const double a = i * std::numbers::pi / 2;
        // Before the turn, slot 0 runs across and slot 1 runs upright. Each slot is 1.24 r long
        // and 0.28 r wide, so r = 12 gives 14.88 by 3.36. The light stroke, shifted 0.6 down and
        // right, goes first so the dark stroke covers all but its lower edge.
        const double dx = std::cos(a) * r * 0.62, dy = std::sin(a) * r * 0.62;
        cairo_set_line_width(cr, r * 0.28);
        set(cr, {190, 190, 185});
        cairo_move_to(cr, -dx + 0.6, -dy + 0.6);
        cairo_line_to(cr, dx + 0.6, dy + 0.6);
        cairo_stroke(cr);
        set(cr, {25, 25, 25});
        cairo_move_to(cr, -dx, -dy);
        cairo_line_to(cr, dx, dy);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

} // namespace artgen
