// Pellow: the single tachometer. A near-black dial printed 0 to 35 (hundreds of rpm) with "RPM"
// over "HUNDRED", a green arc with a red band, cross-head screws in the corners, and a white
// needle with a dark purple tail that turns about the dial's centre (151, 151).
#include "artgen.hpp"
#include "parts.hpp"
#include "scales.hpp"

#include <cmath>
#include <iterator>

namespace {

using namespace artgen;

constexpr Rgb kFace{43, 43, 43};
constexpr Rgb kWhite{244, 244, 240};
constexpr Rgb kGreen{114, 162, 97};
constexpr Rgb kRed{148, 32, 41};

constexpr Rgb kTail{38, 0, 64};
constexpr Rgb kNeedleWhite{246, 246, 246};
constexpr Rgb kNeedleEdge{196, 178, 222}; // pale purple, rows 7 and 13
constexpr Rgb kNeedleRim{22, 18, 28};     // near-black, rows 6 and 14

// Centre of the dial and, in drawing coordinates, of the pivot pixel.
constexpr double kCx = 151, kCy = 151;
constexpr double kPx = scales::pellow::kPivotX + 0.5, kPy = scales::pellow::kPivotY + 0.5;
constexpr double kFaceRadius = 134;

using scales::pellow::mark_bearing;

void draw_dial(const std::filesystem::path& root) {
    cairo_surface_t* s = canvas(302, 302);
    cairo_t* cr = cairo_create(s);

    // Cross-head screws in the black corners, outside the bezel.
    const double turns[] = {20, 65, -35, 80};
    const Point corners[] = {{19, 19}, {283, 19}, {19, 283}, {283, 283}};
    for (int i = 0; i < 4; ++i)
        screw(cr, corners[i].x, corners[i].y, 12, turns[i]);

    bezel(cr, kCx, kCy, 151, 141, kFaceRadius, 0.85);
    cairo_arc(cr, kCx, kCy, kFaceRadius, 0, 2 * M_PI);
    set(cr, kFace);
    cairo_fill_preserve(cr);
    cairo_clip(cr);

    // Coloured arc outside the marks: green 7 to 27 with a red band 21.7 to 24, and a red radial
    // line closing the green at 27.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_width(cr, 6);
    arc_path(cr, kPx, kPy, 123, mark_bearing(7), mark_bearing(21.7));
    set(cr, kGreen);
    cairo_stroke(cr);
    arc_path(cr, kPx, kPy, 123, mark_bearing(24), mark_bearing(27));
    cairo_stroke(cr);
    arc_path(cr, kPx, kPy, 123, mark_bearing(21.7), mark_bearing(24));
    set(cr, kRed);
    cairo_stroke(cr);
    radial(cr, kPx, kPy, 112, 127, mark_bearing(27), 3.5);

    // Marks: long every 500 rpm, short every 100 between; numerals inside the long marks.
    set(cr, kWhite);
    for (int h = 0; h <= scales::pellow::kLastHundred; ++h) {
        if (h % 5 == 0)
            radial(cr, kPx, kPy, 97, 119, mark_bearing(h), 4);
        else
            radial(cr, kPx, kPy, 108, 119, mark_bearing(h), 2);
    }
    for (int h = 0; h <= scales::pellow::kLastHundred; h += 5) {
        Point p = polar(kPx, kPy, 81, mark_bearing(h));
        text(cr, p.x, p.y, std::to_string(h), 19, kWhite, true);
    }
    text(cr, 151, 106, "RPM", 15, kWhite, true);
    text(cr, 154, 138, "HUNDRED", 10, kWhite, false);

    // A hub under the needle's pivot.
    cairo_pattern_t* g = cairo_pattern_create_radial(kPx - 4, kPy - 4, 1, kPx, kPy, 14);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.40, 0.40, 0.42);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.08, 0.08, 0.09);
    cairo_arc(cr, kPx, kPy, 14, 0, 2 * M_PI);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);

    cairo_destroy(cr);
    write_bmp(resource_file(root, "pellow", 0x1000), s, 8, {kFace, kGreen, kRed});
    cairo_surface_destroy(s);
}

// 130 x 21, pivot (13, 10). Rows 0 to 5 and 15 to 20 are not drawn; rows 6 to 14 hold a bar with
// rounded ends, its tail (columns 0 to 35) dark purple, its body near-white with a pale purple
// edge on rows 7 and 13 and a near-black rim on rows 6 and 14.
void draw_needle(const std::filesystem::path& root) {
    cairo_surface_t* s = canvas(130, 21);
    struct Row {
        int y, first, last;
        Rgb body;
    };
    const Row rows[] = {
        {6, 2, 125, kNeedleRim},    {7, 1, 127, kNeedleEdge},   {8, 0, 129, kNeedleWhite},
        {9, 0, 129, kNeedleWhite},  {10, 0, 129, kNeedleWhite}, {11, 0, 129, kNeedleWhite},
        {12, 0, 129, kNeedleWhite}, {13, 1, 127, kNeedleEdge},  {14, 2, 125, kNeedleRim}};
    for (const Row& r : rows) {
        fill_exact(s, r.first, r.y, 36 - r.first, 1, kTail);
        fill_exact(s, 36, r.y, r.last - 35, 1, r.body);
    }
    write_bmp(resource_file(root, "pellow", 0x2000), s, 8,
              {kTail, kNeedleWhite, kNeedleEdge, kNeedleRim});
    cairo_surface_destroy(s);
}

void draw_pellow(const std::filesystem::path& root) {
    draw_dial(root);
    draw_needle(root);
}

int reg = register_drawing({"pellow", &draw_pellow});

} // namespace
