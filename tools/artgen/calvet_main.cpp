// The Calvet module's bitmaps: the entry the generator calls, and the symbols several of its
// pictures share.
#include "calvet_draw.hpp"

namespace calvet_art {

// Side view of an oil can facing left: body, filler cap, handle, long spout and a drop.
void oil_can(cairo_t* cr, double x0, double y0, double x1, double y1, Rgb c) {
    in_box(cr, x0, y0, x1, y1, [&] {
        cairo_move_to(cr, 0.34, 0.40); // body, narrowing to the top
        cairo_line_to(cr, 0.78, 0.40);
        cairo_line_to(cr, 0.84, 1.0);
        cairo_line_to(cr, 0.30, 1.0);
        cairo_close_path(cr);
        cairo_rectangle(cr, 0.50, 0.20, 0.12, 0.22); // filler cap
        cairo_move_to(cr, 0.36, 0.46);               // spout
        cairo_line_to(cr, 0.05, 0.12);
        cairo_line_to(cr, 0.02, 0.22);
        cairo_line_to(cr, 0.32, 0.68);
        cairo_close_path(cr);
    });
    fill(cr, c);
    in_box(cr, x0, y0, x1, y1, [&] { // handle
        cairo_move_to(cr, 0.78, 0.48);
        cairo_curve_to(cr, 1.0, 0.40, 1.0, 0.92, 0.82, 0.88);
    });
    stroke(cr, c, 1.8);
    in_box(cr, x0, y0, x1, y1, [&] { // drop falling from the spout
        cairo_move_to(cr, 0.04, 0.42);
        cairo_curve_to(cr, 0.09, 0.70, 0.08, 0.86, 0.04, 0.86);
        cairo_curve_to(cr, 0.00, 0.86, -0.01, 0.70, 0.04, 0.42);
    });
    fill(cr, c);
}

// A jerrycan seen from the side: chamfered corner with spout, handle on top, optionally the X
// pressed into its flank.
void fuel_can(cairo_t* cr, double x0, double y0, double x1, double y1, Rgb c, bool cross) {
    const double w = x1 - x0 + 1, h = y1 - y0 + 1;
    const double lw = std::max(1.6, std::min(w, h) / 14.0);
    in_box(cr, x0, y0, x1, y1, [&] {
        cairo_move_to(cr, 0.08, 0.42); // body with the chamfered spout corner
        cairo_line_to(cr, 0.30, 0.24);
        cairo_line_to(cr, 0.92, 0.24);
        cairo_line_to(cr, 0.92, 0.96);
        cairo_line_to(cr, 0.08, 0.96);
        cairo_close_path(cr);
        cairo_move_to(cr, 0.50, 0.24); // handle
        cairo_line_to(cr, 0.50, 0.06);
        cairo_line_to(cr, 0.88, 0.06);
        cairo_line_to(cr, 0.88, 0.24);
        cairo_move_to(cr, 0.18, 0.34); // spout
        cairo_line_to(cr, 0.06, 0.16);
    });
    stroke(cr, c, lw);
    if (cross) {
        in_box(cr, x0, y0, x1, y1, [&] {
            cairo_move_to(cr, 0.24, 0.40);
            cairo_line_to(cr, 0.78, 0.84);
            cairo_move_to(cr, 0.78, 0.40);
            cairo_line_to(cr, 0.24, 0.84);
        });
        stroke(cr, c, lw * 0.8);
    }
}

// A lightning bolt lying on its side, from lower left to upper right.
void lightning(cairo_t* cr, double x0, double y0, double x1, double y1, Rgb c) {
    in_box(cr, x0, y0, x1, y1, [&] {
        cairo_move_to(cr, 0.00, 1.00);
        cairo_line_to(cr, 0.40, 0.05);
        cairo_line_to(cr, 0.50, 0.50);
        cairo_line_to(cr, 1.00, 0.00);
        cairo_line_to(cr, 0.60, 0.95);
        cairo_line_to(cr, 0.50, 0.52);
        cairo_close_path(cr);
    });
    fill(cr, c);
}

} // namespace calvet_art

namespace {

void draw_calvet(const std::filesystem::path& root) {
    calvet_art::draw_switches(root);
    calvet_art::draw_indicators(root);
    calvet_art::draw_controls(root);
}

int reg = artgen::register_drawing({"calvet", &draw_calvet});

} // namespace
