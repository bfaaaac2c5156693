// Fuel_Switch, Magneto_Switch and Quadrant: the fuel selector, the ignition key and the engine
// levers.
#include "calvet_draw.hpp"

namespace calvet_art {
namespace {

// ---- Fuel selector ----------------------------------------------------------------------

// The arc runs through (20, 62), (87.5, 16) and (155, 62): centre (87.5, 88.5), radius 72.5.
constexpr double arc_cx = 87.5, arc_cy = 88.5, arc_r = 72.5;

void arrow_h(cairo_t* cr, double x_tail, double x_tip, double y) {
    const double dir = x_tip > x_tail ? 1 : -1;
    cairo_move_to(cr, x_tail, y);
    cairo_line_to(cr, x_tip - dir * 4, y);
    stroke(cr, white, 2);
    cairo_move_to(cr, x_tip, y);
    cairo_line_to(cr, x_tip - dir * 6, y - 4.5);
    cairo_line_to(cr, x_tip - dir * 6, y + 4.5);
    cairo_close_path(cr);
    fill(cr, white);
}

void fuel_background(cairo_t* cr) {
    // The arc, broken where the off symbol stands on it.
    const double gap = std::asin(17.0 / arc_r);
    const double a0 = pi + std::atan2(arc_cy - 62, arc_cx - 20);
    const double a1 = 2 * pi - std::atan2(arc_cy - 62, arc_cx - 20);
    cairo_arc(cr, arc_cx, arc_cy, arc_r, a0, 1.5 * pi - gap);
    stroke(cr, white, 2.2);
    cairo_arc(cr, arc_cx, arc_cy, arc_r, 1.5 * pi + gap, a1);
    stroke(cr, white, 2.2);
    // Detent ticks at the three settings.
    for (double a : {a0, a1}) {
        cairo_move_to(cr, arc_cx + (arc_r - 5) * std::cos(a), arc_cy + (arc_r - 5) * std::sin(a));
        cairo_line_to(cr, arc_cx + (arc_r + 4) * std::cos(a), arc_cy + (arc_r + 4) * std::sin(a));
    }
    stroke(cr, white, 2.2);

    // Off: a fuel can struck through.
    fuel_can(cr, 80, 2, 100, 17, white, false);
    cairo_move_to(cr, 78, 17);
    cairo_line_to(cr, 102, 2.5);
    colour(cr, black);
    cairo_set_line_width(cr, 4.5);
    cairo_stroke(cr);
    cairo_move_to(cr, 78, 17);
    cairo_line_to(cr, 102, 2.5);
    stroke(cr, white, 2);

    // Left and right tanks: a can with an arrow pointing to its side.
    fuel_can(cr, 14, 68, 31, 87, white, false);
    arrow_h(cr, 13, 3, 80);
    fuel_can(cr, 143, 68, 160, 87, white, false);
    arrow_h(cr, 162, 173, 80);
}

// Selector knob, 102 x 101, centre (51, 50.5): a black fluted knob with a pointer ridge.
// angle: pointer direction in radians, clockwise from straight up.
void fuel_knob(cairo_t* cr, double angle) {
    const double cx = 51, cy = 50.5;
    // Body with a fluted rim.
    for (int i = 0; i < 36; ++i) {
        const double a = i * pi / 18;
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx + 43 * std::cos(a), cy + 43 * std::sin(a), 4.5, 0, 2 * pi);
    }
    fill(cr, Rgb{40, 40, 44});
    circle(cr, cx, cy, 44);
    radial(cr, cx - 16, cy - 18, cx, cy, 46, Rgb{92, 92, 98}, Rgb{22, 22, 24});
    cairo_fill(cr);
    circle(cr, cx, cy, 36);
    radial(cr, cx + 8, cy + 10, cx, cy, 38, Rgb{44, 44, 48}, Rgb{20, 20, 22});
    cairo_fill(cr);

    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, angle);
    // Pointer ridge across the knob, pointed towards the selected setting.
    cairo_move_to(cr, 0, -45);
    cairo_line_to(cr, 11, -24);
    cairo_line_to(cr, 10, 34);
    cairo_arc(cr, 0, 34, 10, 0, pi);
    cairo_line_to(cr, -11, -24);
    cairo_close_path(cr);
    linear(cr, -11, 0, 11, 0, Rgb{110, 110, 116}, Rgb{26, 26, 28});
    cairo_fill_preserve(cr);
    stroke(cr, Rgb{14, 14, 16}, 1.2);
    cairo_move_to(cr, -2, -40);
    cairo_line_to(cr, -3, 30);
    stroke(cr, Rgb{170, 170, 176}, 1.5);
    // White index arrow on the pointer end.
    cairo_move_to(cr, 0, -42);
    cairo_line_to(cr, 5.5, -28);
    cairo_line_to(cr, 1.8, -28);
    cairo_line_to(cr, 1.8, -14);
    cairo_line_to(cr, -1.8, -14);
    cairo_line_to(cr, -1.8, -28);
    cairo_line_to(cr, -5.5, -28);
    cairo_close_path(cr);
    fill(cr, white);
    cairo_restore(cr);
}

// ---- Magneto and starter key ------------------------------------------------------------

constexpr double key_cx = 47.5, key_cy = 56.5; // centre of the key image on the gauge

void magneto_background(cairo_t* cr) {
    // Switch body: dark ring round a silver centre.
    circle(cr, key_cx, key_cy, 31);
    radial(cr, key_cx - 10, key_cy - 12, key_cx, key_cy, 32, Rgb{90, 90, 94}, Rgb{26, 26, 28});
    cairo_fill(cr);
    circle(cr, key_cx, key_cy, 31);
    stroke(cr, Rgb{120, 120, 124}, 1);
    circle(cr, key_cx, key_cy, 22);
    radial(cr, key_cx - 7, key_cy - 8, key_cx, key_cy, 23, Rgb{236, 236, 238}, Rgb{120, 122, 126});
    cairo_fill(cr);
    circle(cr, key_cx, key_cy, 22);
    stroke(cr, Rgb{60, 60, 64}, 1);

    // Position symbols round the upper half, each 10 x 10 at radius 40.
    auto at = [](double deg, double r, double& x, double& y) {
        x = key_cx + r * std::cos(deg * pi / 180);
        y = key_cy - r * std::sin(deg * pi / 180);
    };
    double x, y;
    auto square = [&](int half) { // 0 empty, 1 right half filled, 2 left half filled
        cairo_rectangle(cr, x - 5.5, y - 5.5, 11, 11);
        stroke(cr, white, 1.3);
        if (half == 1) cairo_rectangle(cr, x, y - 5.5, 5.5, 11);
        if (half == 2) cairo_rectangle(cr, x - 5.5, y - 5.5, 5.5, 11);
        if (half) fill(cr, white);
    };
    at(180, 39, x, y); // off
    square(0);
    at(135, 40, x, y); // right magneto
    square(1);
    at(90, 40, x, y); // left magneto
    square(2);
    at(45, 40, x, y); // both
    cairo_rectangle(cr, x - 5.5, y - 5.5, 4, 11);
    cairo_rectangle(cr, x + 1.5, y - 5.5, 4, 11);
    fill(cr, white);
    // Start: an arrow pointing at a spiral, right of the body at three o'clock.
    arrow_h(cr, 83, 98, key_cy);
    cairo_move_to(cr, 108, key_cy);
    for (int i = 1; i <= 60; ++i) {
        const double t = i / 60.0 * 2.6 * pi, r = 1 + 8.5 * i / 60.0;
        cairo_line_to(cr, 108 + r * std::cos(t + pi), key_cy + r * std::sin(t + pi));
    }
    stroke(cr, white, 1.6);
}

// Key, 55 x 55, centre (27.5, 27.5): black key head over the silver cylinder, pointed with a
// white index towards its position's symbol. pos 0..4 turns it from nine to three o'clock.
void key(cairo_t* cr, int pos) {
    const double cx = 27.5, cy = 27.5;
    circle(cr, cx, cy, 11); // lock cylinder face with the keyway collar
    radial(cr, cx - 4, cy - 4, cx, cy, 12, Rgb{220, 220, 224}, Rgb{110, 110, 116});
    cairo_fill(cr);
    circle(cr, cx, cy, 11);
    stroke(cr, Rgb{70, 70, 74}, 1);

    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, (pos - 2) * pi / 4);
    // Head: long and flat, tapering to the pointing end, with a grip hole at the other.
    cairo_move_to(cr, 0, -26);
    cairo_curve_to(cr, 5, -26, 8, -20, 8, -12);
    cairo_line_to(cr, 9, 12);
    cairo_curve_to(cr, 9, 20, 5, 24, 0, 24);
    cairo_curve_to(cr, -5, 24, -9, 20, -9, 12);
    cairo_line_to(cr, -8, -12);
    cairo_curve_to(cr, -8, -20, -5, -26, 0, -26);
    cairo_close_path(cr);
    linear(cr, -9, 0, 9, 0, Rgb{104, 104, 110}, Rgb{30, 30, 34});
    cairo_fill_preserve(cr);
    stroke(cr, Rgb{14, 14, 16}, 1);
    cairo_move_to(cr, -6, -12); // highlight along one flank
    cairo_line_to(cr, -7, 12);
    stroke(cr, Rgb{120, 120, 126}, 1);
    circle(cr, 0, 16, 3.2); // grip hole
    fill(cr, Rgb{14, 14, 16});
    cairo_move_to(cr, 0, -24); // white index arrow at the pointing end
    cairo_line_to(cr, 3.2, -17);
    cairo_line_to(cr, 1.1, -17);
    cairo_line_to(cr, 1.1, -6);
    cairo_line_to(cr, -1.1, -6);
    cairo_line_to(cr, -1.1, -17);
    cairo_line_to(cr, -3.2, -17);
    cairo_close_path(cr);
    fill(cr, white);
    cairo_restore(cr);
}

// ---- Engine control quadrant ------------------------------------------------------------

void quadrant_background(cairo_t* cr) {
    // Slots: dark teal with a black gap down the middle where the lever shaft runs.
    auto slot = [&](double x0, double x1, double y0, double y1) {
        rounded_rect(cr, x0, y0, x1 - x0 + 1, y1 - y0 + 1, 3);
        fill(cr, teal_dark);
    };
    slot(23, 39, 14, 30); // the throttle slot's wide top end
    slot(27, 35, 14, 100);
    slot(57, 64, 14, 100);
    slot(82, 89, 14, 100);
    for (double x : {31.0, 60.5, 85.5}) {
        cairo_move_to(cr, x, 17);
        cairo_line_to(cr, x, 97);
        stroke(cr, Rgb{6, 16, 16}, 2);
    }
    // Markings: forward and back ends of travel, lever names along the bottom.
    for (double x : {45.0, 72.5, 98.0}) {
        px(cr, static_cast<int>(x) - 2, 17, static_cast<int>(x) + 2, 17, grey);
        px(cr, static_cast<int>(x) - 2, 84, static_cast<int>(x) + 2, 84, grey);
    }
    // Lever names run up beside each slot, where the knobs leave them readable.
    const struct {
        double x;
        const char* name;
    } names[] = {{47.5, "THROTTLE"}, {74, "PROP"}, {104, "MIXTURE"}};
    for (const auto& n : names) {
        cairo_save(cr);
        cairo_translate(cr, n.x, 52);
        cairo_rotate(cr, -pi / 2);
        artgen::text(cr, 0, 0, n.name, 7.5, white, true);
        cairo_restore(cr);
    }
}

// Auxiliary knob, 28 x 30: light blue oval with a short stem at its lower right.
void aux_knob(cairo_t* cr) {
    cairo_move_to(cr, 17, 19);
    cairo_line_to(cr, 24, 27);
    stroke(cr, Rgb{150, 150, 156}, 4);
    cairo_save(cr);
    cairo_translate(cr, 12, 12);
    cairo_scale(cr, 11, 9.5);
    circle(cr, 0, 0, 1);
    cairo_restore(cr);
    radial(cr, 8, 8, 12, 12, 12, Rgb{200, 230, 255}, Rgb{60, 130, 210});
    cairo_fill(cr);
}

// Stem into the slot at x..x+w, y.
void stem(cairo_t* cr, double x0, double x1, double y, double h) {
    cairo_rectangle(cr, x0, y - h / 2, x1 - x0, h);
    linear(cr, 0, y - h / 2, 0, y + h / 2, Rgb{200, 200, 204}, Rgb{90, 90, 96});
    cairo_fill(cr);
}

// Throttle knob, 37 x 22: broad black rectangular knob with grey highlights.
void throttle_knob(cairo_t* cr) {
    stem(cr, 0, 10, 11, 5);
    rounded_rect(cr, 8, 1, 28, 20, 3);
    linear(cr, 0, 1, 0, 21, Rgb{72, 72, 76}, Rgb{26, 26, 28});
    cairo_fill(cr);
    rounded_rect(cr, 8.5, 1.5, 27, 19, 3);
    stroke(cr, Rgb{150, 150, 156}, 1);
    for (int i = 0; i < 5; ++i) { // grip grooves
        cairo_move_to(cr, 13 + i * 4.5, 5);
        cairo_line_to(cr, 13 + i * 4.5, 17);
    }
    stroke(cr, Rgb{110, 110, 116}, 1);
}

// Propeller knob, 29 x 34: black, angular and faceted, the crenellated shape pilots know.
void propeller_knob(cairo_t* cr) {
    const double cx = 17.5, cy = 17;
    stem(cr, 0, 9, cy, 5);
    const int teeth = 8;
    for (int i = 0; i < 2 * teeth; ++i) { // facets, alternately lit and shaded
        const double a0 = i * pi / teeth, a1 = (i + 1) * pi / teeth;
        const double r0 = (i % 2) ? 9.5 : 11.5, r1 = (i % 2) ? 11.5 : 9.5;
        cairo_move_to(cr, cx, cy);
        cairo_line_to(cr, cx + r0 * std::cos(a0), cy + r0 * std::sin(a0));
        cairo_line_to(cr, cx + r1 * std::cos(a1), cy + r1 * std::sin(a1));
        cairo_close_path(cr);
        const double light = 0.5 + 0.5 * std::cos((a0 + a1) / 2 + 2.3);
        fill(cr, mix(Rgb{24, 24, 26}, Rgb{130, 130, 136}, light * ((i % 2) ? 0.55 : 1.0)));
    }
    cairo_move_to(cr, cx - 6, cy - 6);
    cairo_line_to(cr, cx + 6, cy - 6);
    cairo_line_to(cr, cx + 6, cy + 6);
    cairo_line_to(cr, cx - 6, cy + 6);
    cairo_close_path(cr);
    linear(cr, cx - 6, cy - 6, cx + 6, cy + 6, Rgb{80, 80, 86}, Rgb{28, 28, 30});
    cairo_fill(cr);
}

// Mixture knob, 29 x 31: pale orange round knob, ridged rim, short stem at its left.
void mixture_knob(cairo_t* cr) {
    const double cx = 16.5, cy = 15.5;
    stem(cr, 0, 6, cy, 5);
    for (int i = 0; i < 20; ++i) {
        const double a = i * pi / 10;
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx + 11 * std::cos(a), cy + 11 * std::sin(a), 1.6, 0, 2 * pi);
    }
    fill(cr, Rgb{196, 120, 60});
    circle(cr, cx, cy, 11.2);
    radial(cr, cx - 4, cy - 4, cx, cy, 12, Rgb{255, 222, 176}, Rgb{214, 140, 70});
    cairo_fill(cr);
    circle(cr, cx, cy, 6);
    stroke(cr, Rgb{190, 116, 56}, 1);
}

} // namespace

void draw_controls(const fs::path& root) {
    bitmap(root, 0x2100, 175, 128, 4, fuel_background, {white});
    // Knob image 2 is image 0: one surface written twice gives identical files.
    const double knob_angle[4] = {0, -pi / 2, 0, pi / 2};
    cairo_surface_t* up = nullptr;
    for (unsigned i = 0; i < 4; ++i) {
        if (i == 2) {
            artgen::write_bmp(res_file(root, 0x2202), up, 24);
            continue;
        }
        cairo_surface_t* s = artgen::canvas(102, 101);
        cairo_t* cr = cairo_create(s);
        fuel_knob(cr, knob_angle[i]);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        artgen::write_bmp(res_file(root, 0x2200 + i), s, 24);
        if (i == 0)
            up = s;
        else
            cairo_surface_destroy(s);
    }
    cairo_surface_destroy(up);

    bitmap(root, 0x2300, 120, 93, 8, magneto_background, {white});
    for (int pos = 0; pos < 5; ++pos)
        bitmap(root, 0x2400 + pos, 55, 55, 8, [pos](cairo_t* cr) { key(cr, pos); }, {white});

    bitmap(root, 0x2500, 113, 111, 8, quadrant_background, {teal_dark, white, grey});
    bitmap(root, 0x2600, 28, 30, 8, aux_knob);
    bitmap(root, 0x2700, 37, 22, 8, throttle_knob);
    bitmap(root, 0x2800, 29, 34, 8, propeller_knob);
    bitmap(root, 0x2900, 29, 31, 8, mixture_knob);
}

} // namespace calvet_art
