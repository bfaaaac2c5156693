// Drawing helpers shared by the Calvet pictures: colours, pixel-exact fills, symbols drawn into a
// box, and the one-call way to make and write a bitmap.
#pragma once

#include "artgen.hpp"

#include <cairo.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <initializer_list>

namespace calvet_art {

using artgen::Rgb;
namespace fs = std::filesystem;

inline constexpr double pi = 3.14159265358979323846;

// Colours that the gauges and their tests rely on exactly.
inline constexpr Rgb black{0, 0, 0};
inline constexpr Rgb white{255, 255, 255};
inline constexpr Rgb grey{128, 128, 128};
inline constexpr Rgb dark_grey{72, 72, 72};
inline constexpr Rgb red{255, 0, 0};
inline constexpr Rgb yellow{255, 255, 0};
inline constexpr Rgb olive{128, 128, 0};
inline constexpr Rgb dark_blue{0, 0, 128};
inline constexpr Rgb teal_dark{0, 64, 64};
inline constexpr Rgb teal_light{0, 128, 128};
// The dark surfaces of knobs and bodies: never pure black, which the panel leaves undrawn.
inline constexpr Rgb knob_black{34, 34, 38};
inline constexpr Rgb panel_strip{58, 52, 46};

inline void colour(cairo_t* cr, Rgb c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

inline Rgb mix(Rgb a, Rgb b, double t) {
    auto m = [t](int x, int y) { return static_cast<std::uint8_t>(std::lround(x + (y - x) * t)); };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

// Fills the pixels x0..x1, y0..y1 (inclusive) with one colour, no blending at the edges.
inline void px(cairo_t* cr, int x0, int y0, int x1, int y1, Rgb c) {
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_rectangle(cr, x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    colour(cr, c);
    cairo_fill(cr);
    cairo_restore(cr);
}

inline void circle(cairo_t* cr, double cx, double cy, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * pi);
}

inline void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
    cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
    cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

// A vertical or radial shading between two colours, set as the source.
inline void linear(cairo_t* cr, double x0, double y0, double x1, double y1, Rgb a, Rgb b) {
    cairo_pattern_t* p = cairo_pattern_create_linear(x0, y0, x1, y1);
    cairo_pattern_add_color_stop_rgb(p, 0, a.r / 255.0, a.g / 255.0, a.b / 255.0);
    cairo_pattern_add_color_stop_rgb(p, 1, b.r / 255.0, b.g / 255.0, b.b / 255.0);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
}

inline void radial(cairo_t* cr, double fx, double fy, double cx, double cy, double r, Rgb a,
                   Rgb b) {
    cairo_pattern_t* p = cairo_pattern_create_radial(fx, fy, 0, cx, cy, r);
    cairo_pattern_add_color_stop_rgb(p, 0, a.r / 255.0, a.g / 255.0, a.b / 255.0);
    cairo_pattern_add_color_stop_rgb(p, 1, b.r / 255.0, b.g / 255.0, b.b / 255.0);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
}

// Runs `path` with the unit square mapped onto the pixel box x0..x1, y0..y1 (inclusive), so a
// symbol is designed once in unit coordinates; stroking afterwards uses pixel line widths.
inline void in_box(cairo_t* cr, double x0, double y0, double x1, double y1,
                   const std::function<void()>& path) {
    cairo_save(cr);
    cairo_translate(cr, x0, y0);
    cairo_scale(cr, x1 - x0 + 1, y1 - y0 + 1);
    path();
    cairo_restore(cr);
}

inline void stroke(cairo_t* cr, Rgb c, double width) {
    colour(cr, c);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

inline void fill(cairo_t* cr, Rgb c) {
    colour(cr, c);
    cairo_fill(cr);
}

// Resource file of a bitmap id in the module's res/ folder.
inline fs::path res_file(const fs::path& root, unsigned id) {
    fs::path f = artgen::resource_file(root, "calvet", id);
    fs::create_directories(f.parent_path());
    return f;
}

// Makes a w x h black canvas, lets `draw` paint on it and writes it as bitmap `id`.
inline void bitmap(const fs::path& root, unsigned id, int w, int h, int depth,
                   const std::function<void(cairo_t*)>& draw,
                   std::initializer_list<Rgb> exact = {}) {
    cairo_surface_t* s = artgen::canvas(w, h);
    cairo_t* cr = cairo_create(s);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    artgen::write_bmp(res_file(root, id), s, depth, exact);
    cairo_surface_destroy(s);
}

// Symbols that several Calvet pictures share, each drawn into a pixel box.
void oil_can(cairo_t* cr, double x0, double y0, double x1, double y1, Rgb c);
void fuel_can(cairo_t* cr, double x0, double y0, double x1, double y1, Rgb c, bool cross);
void lightning(cairo_t* cr, double x0, double y0, double x1, double y1, Rgb c);

void draw_switches(const fs::path& root);   // Master_Switches, PanelLight_Switch, Misc_Switches
void draw_indicators(const fs::path& root); // Misc_Gauges, Flaps
void draw_controls(const fs::path& root);   // Fuel_Switch, Magneto_Switch, Quadrant

} // namespace calvet_art
