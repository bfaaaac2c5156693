// The example aircraft's panel background (examples/Trainer/panel/panel_bg.bmp): a light
// aeroplane's grey instrument panel under a padded glareshield, with a pure black windshield band
// above it (where the simulator shows the outside view), recessed rings behind the three round
// instruments, darker plates behind the switch groups, placards and screws. The gauges' places
// are those of examples/Trainer/panel/panel.cfg.
#include "artgen.hpp"
#include "parts.hpp"

#include <cmath>
#include <numbers>

namespace {

using namespace artgen;

constexpr int kWidth = 1180, kHeight = 660;

constexpr Rgb kCoaming{30, 30, 32};
constexpr Rgb kPlacard{214, 214, 206};
constexpr Rgb kPlacardDim{150, 152, 150};

// The glareshield's upper edge, moved down by `offset`: a parabola from 86 at the sides to 58 in
// the middle, as one cubic curve from left to right (or, continuing a path, right to left).
void arch(cairo_t* cr, double offset, bool leftwards = false) {
    // The parabola's quadratic control point is (kWidth / 2, 30); the cubic's lie two thirds of
    // the way to it from each end.
    const double ends = 86 + offset, mid = 86 + 2.0 / 3 * (30 - 86) + offset;
    const double x0 = leftwards ? kWidth : 0, x1 = leftwards ? 0 : kWidth;
    if (leftwards)
        cairo_line_to(cr, x0, ends);
    else
        cairo_move_to(cr, x0, ends);
    cairo_curve_to(cr, x0 + (x1 - x0) / 3, mid, x1 - (x1 - x0) / 3, mid, x1, ends);
}

// A rectangle with rounded corners, as a path.
void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
    constexpr double q = std::numbers::pi / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -q, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, q);
    cairo_arc(cr, x + r, y + h - r, r, q, 2 * q);
    cairo_arc(cr, x + r, y + r, r, 2 * q, 3 * q);
    cairo_close_path(cr);
}

// A plate set into the panel: darker, with a shadow along its top and left edges and a light
// edge along the others, and a screw in each corner.
void plate(cairo_t* cr, double x, double y, double w, double h) {
    rounded(cr, x, y, w, h, 8);
    set(cr, {58, 61, 64});
    cairo_fill(cr);
    cairo_set_line_width(cr, 2);
    rounded(cr, x + 1, y + 1, w - 2, h - 2, 7);
    cairo_pattern_t* g = cairo_pattern_create_linear(x, y, x + w, y + h);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.12, 0.12, 0.13);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.52, 0.53, 0.54);
    cairo_set_source(cr, g);
    cairo_stroke(cr);
    cairo_pattern_destroy(g);
    const double turns[] = {15, 70, -40, 5};
    const Point corners[] = {
        {x + 9, y + 9}, {x + w - 9, y + 9}, {x + 9, y + h - 9}, {x + w - 9, y + h - 9}};
    for (int i = 0; i < 4; ++i)
        screw(cr, corners[i].x, corners[i].y, 4, turns[i]);
}

// The recess behind a round instrument: a shadow ring just outside its bezel.
void recess(cairo_t* cr, double cx, double cy, double r) {
    cairo_pattern_t* g = cairo_pattern_create_radial(cx, cy, r - 2, cx, cy, r + 9);
    cairo_pattern_add_color_stop_rgba(g, 0, 0.06, 0.06, 0.07, 1);
    cairo_pattern_add_color_stop_rgba(g, 1, 0.06, 0.06, 0.07, 0);
    cairo_arc(cr, cx, cy, r + 9, 0, 2 * std::numbers::pi);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
}

void draw_panel_background(const std::filesystem::path& root) {
    cairo_surface_t* s = canvas(kWidth, kHeight); // pure black: the windshield
    cairo_t* cr = cairo_create(s);

    // The panel face below the glareshield, lit from above.
    arch(cr, 0);
    cairo_line_to(cr, kWidth, kHeight);
    cairo_line_to(cr, 0, kHeight);
    cairo_close_path(cr);
    cairo_pattern_t* face = cairo_pattern_create_linear(0, 60, 0, kHeight);
    cairo_pattern_add_color_stop_rgb(face, 0, 0.36, 0.37, 0.39);
    cairo_pattern_add_color_stop_rgb(face, 1, 0.26, 0.27, 0.29);
    cairo_set_source(cr, face);
    cairo_fill(cr);
    cairo_pattern_destroy(face);

    // Plates behind the ignition and fuel selectors and behind the lower switches and levers.
    plate(cr, 700, 128, 470, 184);
    plate(cr, 664, 356, 512, 178);

    // Recesses behind the three round instruments (their places in panel.cfg).
    recess(cr, 16 + 120, 106 + 120, 120);
    recess(cr, 272 + 100, 126 + 100, 100);
    recess(cr, 488 + 100, 126 + 100, 100);

    // The padded glareshield: its shadow on the panel, the pad, and a light lip along its edge.
    cairo_save(cr);
    arch(cr, 26);
    arch(cr, 36, true);
    cairo_close_path(cr);
    set(cr, {20, 20, 22}, 0.35);
    cairo_fill(cr);
    arch(cr, 0);
    arch(cr, 28, true);
    cairo_close_path(cr);
    set(cr, kCoaming);
    cairo_fill(cr);
    cairo_set_line_width(cr, 2);
    arch(cr, 27);
    set(cr, {92, 92, 96});
    cairo_stroke(cr);
    cairo_restore(cr);

    // Placards.
    text(cr, 136, 356, "ENGINE RPM", 11, kPlacard, true);
    text(cr, 372, 338, "CYL HEAD TEMP", 11, kPlacard, true);
    text(cr, 588, 338, "OIL TEMP", 11, kPlacard, true);
    text(cr, 802, 300, "IGNITION", 11, kPlacard, true);
    text(cr, 1017, 300, "FUEL SELECTOR", 11, kPlacard, true);
    text(cr, 920, 524, "ELECTRICAL  -  FLAPS  -  POWER", 11, kPlacard, true);
    text(cr, 1040, 596, "EXAMPLE TRAINER", 14, kPlacard, true);
    text(cr, 1040, 616, "gaugebench example aircraft", 10, kPlacardDim);

    // Screws holding the panel.
    cairo_new_path(cr); // the placards leave the current point at the end of their text
    const Point screws[] = {{14, 116}, {1166, 116}, {14, 648}, {1166, 648}, {660, 648}};
    for (const Point& p : screws)
        screw(cr, p.x, p.y, 5, 30);

    cairo_destroy(cr);
    write_bmp(root / "examples" / "Trainer" / "panel" / "panel_bg.bmp", s, 8, {});
    cairo_surface_destroy(s);
}

const int reg = register_drawing({"example_panel", &draw_panel_background});

} // namespace
