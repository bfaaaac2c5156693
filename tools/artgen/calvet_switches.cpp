// Master_Switches, PanelLight_Switch and Misc_Switches: the push buttons and the panel-light
// knob.
#include "calvet_draw.hpp"

namespace calvet_art {
namespace {

const Rgb placard_grey{150, 152, 154};
const Rgb bezel_brown{92, 58, 32};
const Rgb lamp_red{210, 20, 16};

// Red push button in a brown bezel, filling the box x0..x1, y0..y1.
void red_button(cairo_t* cr, double x0, double y0, double x1, double y1) {
    rounded_rect(cr, x0, y0, x1 - x0 + 1, y1 - y0 + 1, 5);
    linear(cr, 0, y0, 0, y1, Rgb{140, 94, 56}, Rgb{60, 36, 18});
    cairo_fill(cr);
    rounded_rect(cr, x0 + 4, y0 + 3.5, x1 - x0 - 7, y1 - y0 - 6, 3.5);
    linear(cr, 0, y0 + 3, 0, y1 - 3, Rgb{250, 90, 80}, Rgb{150, 10, 8});
    cairo_fill(cr);
    rounded_rect(cr, x0 + 7, y0 + 5, x1 - x0 - 13, 3, 1.5);
    colour(cr, white, 0.45);
    cairo_fill(cr);
}

// Placard with a soft top-lit shading and a dark rim.
void placard(cairo_t* cr, int x0, int x1) {
    cairo_rectangle(cr, x0, 0, x1 - x0 + 1, 34);
    linear(cr, 0, 0, 0, 34, Rgb{176, 178, 180}, Rgb{122, 124, 126});
    cairo_fill(cr);
    cairo_rectangle(cr, x0 + 0.5, 0.5, x1 - x0, 33);
    stroke(cr, Rgb{96, 96, 98}, 1);
}

void master_background(cairo_t* cr) {
    placard(cr, 0, 76);
    placard(cr, 88, 163);
    // Lightning bolt, upright.
    cairo_move_to(cr, 44, 3);
    cairo_line_to(cr, 29, 18);
    cairo_line_to(cr, 37, 18);
    cairo_line_to(cr, 31, 31);
    cairo_line_to(cr, 48, 14);
    cairo_line_to(cr, 40, 14);
    cairo_line_to(cr, 47, 3);
    cairo_close_path(cr);
    fill(cr, white);
    // Generator: the letter G beside a coil.
    artgen::text(cr, 109, 17, "G", 22, white, true);
    for (int i = 0; i < 4; ++i) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, 127 + i * 6.5, 17, 5.5, pi * 0.5, pi * 2.3);
    }
    stroke(cr, white, 2);
    cairo_move_to(cr, 122, 22.5);
    cairo_line_to(cr, 122, 28);
    cairo_move_to(cr, 152, 22.5);
    cairo_line_to(cr, 152, 28);
    stroke(cr, white, 2);

    // Sockets the on buttons stand in, and the red off buttons below them.
    for (int x : {13, 97}) {
        rounded_rect(cr, x + 1, 58, 52, 16, 6);
        linear(cr, 0, 58, 0, 74, Rgb{70, 70, 72}, Rgb{24, 24, 26});
        cairo_fill(cr);
    }
    red_button(cr, 24, 86, 62, 107);
    red_button(cr, 108, 86, 146, 107);
}

// On button, 54 x 39: a grey cap standing on a teal skirt, or pressed flush into it.
void on_button(cairo_t* cr, bool pressed) {
    // Skirt.
    rounded_rect(cr, 2, 22, 50, 16, 6);
    linear(cr, 0, 22, 0, 38, Rgb{0, 150, 150}, Rgb{0, 70, 70});
    cairo_fill(cr);
    if (pressed) {
        // Cap flush with the skirt: one teal face with a faint ring where the cap sits.
        rounded_rect(cr, 6, 17, 42, 12, 5);
        linear(cr, 0, 17, 0, 29, Rgb{30, 190, 190}, teal_light);
        cairo_fill(cr);
        rounded_rect(cr, 6.5, 17.5, 41, 11, 5);
        stroke(cr, Rgb{0, 90, 90}, 1);
        return;
    }
    // Cap: side in shadow, top face lit.
    rounded_rect(cr, 7, 8, 40, 22, 5);
    linear(cr, 0, 8, 0, 30, Rgb{120, 122, 126}, Rgb{70, 72, 76});
    cairo_fill(cr);
    rounded_rect(cr, 7, 2, 40, 13, 5);
    linear(cr, 0, 2, 0, 15, Rgb{226, 228, 230}, Rgb{160, 162, 166});
    cairo_fill(cr);
    rounded_rect(cr, 7.5, 2.5, 39, 27, 5);
    stroke(cr, Rgb{60, 60, 64}, 1);
}

// Panel-light knob, 31 x 29: dark knob with a ribbed rim, white index dot at the given pixel.
void panel_knob(cairo_t* cr, int dot_x, int dot_y) {
    const double cx = 15, cy = 14;
    circle(cr, cx, cy, 13.5);
    radial(cr, cx - 5, cy - 6, cx, cy, 14, Rgb{130, 130, 134}, Rgb{40, 40, 44});
    cairo_fill(cr);
    for (int i = 0; i < 24; ++i) { // ribs
        const double a = i * pi / 12;
        cairo_move_to(cr, cx + 11.2 * std::cos(a), cy + 11.2 * std::sin(a));
        cairo_line_to(cr, cx + 13.2 * std::cos(a), cy + 13.2 * std::sin(a));
    }
    stroke(cr, Rgb{30, 30, 34}, 1);
    circle(cr, cx, cy, 10);
    radial(cr, cx - 3, cy - 4, cx, cy, 10.5, Rgb{96, 96, 100}, knob_black);
    cairo_fill(cr);
    cairo_arc(cr, cx, cy, 9, pi * 1.05, pi * 1.55); // highlight
    stroke(cr, Rgb{170, 170, 174}, 1);
    px(cr, dot_x, dot_y, dot_x + 2, dot_y + 3, white);
}

const int switch_x[7] = {56, 140, 220, 301, 388, 469, 553}; // left edge of each cap image

void panel_texture(cairo_t* cr, int x0, int y0, int x1, int y1) {
    px(cr, x0, y0, x1, y1, Rgb{44, 44, 46});
    // Fine crackle finish: a fixed scatter of slightly lighter and darker pixels.
    unsigned seed = 12345;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            seed = seed * 1103515245u + 12345u;
            const unsigned r = (seed >> 16) & 15;
            if (r == 0) px(cr, x, y, x, y, Rgb{58, 58, 60});
            if (r == 1) px(cr, x, y, x, y, Rgb{34, 34, 36});
        }
}

// Button cap, 45 x 39, as image or as the background under it: light teal top over a dark
// teal side in a dark recess; pressed, the top sits low with only a thin rim of side below it.
void push_cap(cairo_t* cr, double x, double y, bool pressed) {
    const double cx = x + 22.5;
    cairo_save(cr);
    cairo_translate(cr, cx, y + 31);
    cairo_scale(cr, 19, 7);
    circle(cr, 0, 0, 1); // recess
    cairo_restore(cr);
    fill(cr, Rgb{18, 18, 20});
    const double top = pressed ? y + 26 : y + 9, bottom = y + 30;
    cairo_save(cr);
    cairo_translate(cr, cx, bottom); // side: a cylinder from the recess up to the top face
    cairo_scale(cr, 15, 5);
    cairo_arc(cr, 0, 0, 1, 0, pi);
    cairo_restore(cr);
    cairo_line_to(cr, cx - 15, top);
    cairo_line_to(cr, cx + 15, top);
    cairo_close_path(cr);
    fill(cr, teal_dark);
    cairo_save(cr);
    cairo_translate(cr, cx, top);
    cairo_scale(cr, 15, 5);
    circle(cr, 0, 0, 1); // top face
    cairo_restore(cr);
    fill(cr, teal_light);
    cairo_save(cr);
    cairo_translate(cr, cx - 4, top - 1.5);
    cairo_scale(cr, 6, 1.6);
    circle(cr, 0, 0, 1); // shine
    cairo_restore(cr);
    fill(cr, Rgb{90, 190, 190});
}

// The seven pictograms, drawn white around their centre (cx, cy) in pixels.
void pictogram(cairo_t* cr, int n, double cx, double cy) {
    const Rgb bg{44, 44, 46};
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    switch (n) {
    case 1: { // circled cross in a double-line pipe, up from below on the left, off right
        auto pipe = [&] {
            cairo_move_to(cr, -11, 11);
            cairo_line_to(cr, -11, 2);
            cairo_curve_to(cr, -11, -3, -9, -4, -5, -4);
            cairo_line_to(cr, 15, -4);
        };
        // Double line: a broad white stroke hollowed by a narrower one, ends left open.
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        pipe();
        colour(cr, white);
        cairo_set_line_width(cr, 6);
        cairo_stroke(cr);
        pipe();
        colour(cr, bg);
        cairo_set_line_width(cr, 2.6);
        cairo_stroke(cr);
        circle(cr, 4, -4, 6.5);
        fill(cr, bg);
        circle(cr, 4, -4, 6.5);
        stroke(cr, white, 1.6);
        cairo_move_to(cr, 4 - 4.2, -4 - 4.2);
        cairo_line_to(cr, 4 + 4.2, -4 + 4.2);
        cairo_move_to(cr, 4 + 4.2, -4 - 4.2);
        cairo_line_to(cr, 4 - 4.2, -4 + 4.2);
        stroke(cr, white, 1.6);
        break;
    }
    case 2: { // oval crossed by a bar, a dot and a shorter bar below the bar
        cairo_save(cr);
        cairo_scale(cr, 8, 10);
        circle(cr, 0, 0, 1);
        cairo_restore(cr);
        stroke(cr, white, 1.6);
        cairo_move_to(cr, -13, -2);
        cairo_line_to(cr, 13, -2);
        stroke(cr, white, 2.2);
        circle(cr, -3.5, 4, 1.6);
        fill(cr, white);
        cairo_move_to(cr, 0.5, 4);
        cairo_line_to(cr, 5, 4);
        stroke(cr, white, 2);
        break;
    }
    case 3: { // dome lamp with rays fanning out above it
        cairo_move_to(cr, -7, 9);
        cairo_arc(cr, 0, 9, 7, pi, 2 * pi);
        cairo_close_path(cr);
        fill(cr, white);
        cairo_move_to(cr, -10, 9.5);
        cairo_line_to(cr, 10, 9.5);
        stroke(cr, white, 1.6);
        for (int i = 0; i < 5; ++i) {
            const double a = pi + pi * (i + 0.5) / 5;
            cairo_move_to(cr, 10 * std::cos(a), 9 + 10 * std::sin(a));
            cairo_line_to(cr, 16 * std::cos(a), 9 + 16 * std::sin(a));
        }
        stroke(cr, white, 1.6);
        break;
    }
    case 4: { // circle in three sectors
        circle(cr, 0, 0, 9.5);
        stroke(cr, white, 1.8);
        for (int i = 0; i < 3; ++i) {
            const double a = -pi / 2 + i * 2 * pi / 3;
            cairo_move_to(cr, 0, 0);
            cairo_line_to(cr, 9.5 * std::cos(a), 9.5 * std::sin(a));
        }
        stroke(cr, white, 1.8);
        circle(cr, 0, 0, 1.8);
        fill(cr, white);
        break;
    }
    case 5: { // heating wire wound along a tube ending in a square head
        cairo_move_to(cr, -14, -3);
        cairo_line_to(cr, 8, -3);
        cairo_move_to(cr, -14, 3);
        cairo_line_to(cr, 8, 3);
        stroke(cr, white, 1.4);
        cairo_move_to(cr, -13, 0);
        for (int i = 0; i < 7; ++i)
            cairo_line_to(cr, -11 + i * 3, (i % 2) ? 6 : -6);
        stroke(cr, white, 1.4);
        cairo_rectangle(cr, 8, -4.5, 6, 9);
        fill(cr, white);
        break;
    }
    case 6:   // lamp bowl with diverging rays
    case 7: { // lamp bowl with parallel rays
        cairo_move_to(cr, -8, 4);
        cairo_arc_negative(cr, 0, 4, 8, pi, 0);
        cairo_close_path(cr);
        fill(cr, white);
        cairo_move_to(cr, -9, 4);
        cairo_line_to(cr, 9, 4);
        stroke(cr, white, 1.4);
        for (int i = -2; i <= 2; ++i) {
            if (n == 6) {
                cairo_move_to(cr, i * 2.5, 0);
                cairo_line_to(cr, i * 6.0, -12);
            } else {
                cairo_move_to(cr, i * 3.6, 0);
                cairo_line_to(cr, i * 3.6, -12);
            }
        }
        stroke(cr, white, 1.5);
        break;
    }
    }
    cairo_restore(cr);
}

void misc_switches_background(cairo_t* cr) {
    panel_texture(cr, 0, 0, 637, 92);
    for (int n = 1; n <= 7; ++n) {
        const double x = switch_x[n - 1], cx = x + 22.5;
        push_cap(cr, x, 1, false);
        pictogram(cr, n, cx, 53);
        // Lamp: red lens in a brown bezel.
        circle(cr, cx, 77, 9.5);
        radial(cr, cx - 3, 74, cx, 77, 10, Rgb{150, 100, 62}, Rgb{70, 42, 20});
        cairo_fill(cr);
        circle(cr, cx, 77, 6.5);
        radial(cr, cx - 2, 75, cx, 77, 7, Rgb{255, 120, 100}, Rgb{150, 8, 6});
        cairo_fill(cr);
        circle(cr, cx - 2.2, 74.8, 1.6);
        colour(cr, white, 0.7);
        cairo_fill(cr);
    }
}

} // namespace

void draw_switches(const fs::path& root) {
    bitmap(root, 0x1000, 164, 116, 8, master_background, {white});
    bitmap(root, 0x1100, 54, 39, 8, [](cairo_t* cr) { on_button(cr, false); });
    bitmap(root, 0x1101, 54, 39, 8, [](cairo_t* cr) { on_button(cr, true); });

    bitmap(root, 0x1200, 31, 29, 8, [](cairo_t*) {});
    bitmap(root, 0x1300, 31, 29, 8, [](cairo_t* cr) { panel_knob(cr, 7, 17); }, {white});
    bitmap(root, 0x1301, 31, 29, 8, [](cairo_t* cr) { panel_knob(cr, 10, 8); }, {white});

    bitmap(root, 0x1400, 638, 93, 8, misc_switches_background, {white, teal_light, teal_dark});
    auto cap = [](bool pressed) {
        return [pressed](cairo_t* cr) {
            panel_texture(cr, 0, 0, 44, 38);
            push_cap(cr, 0, 0, pressed);
        };
    };
    bitmap(root, 0x1500, 45, 39, 8, cap(false), {teal_light, teal_dark});
    bitmap(root, 0x1501, 45, 39, 8, cap(true), {teal_light, teal_dark});
}

} // namespace calvet_art
