// Dunmere: the cylinder-head temperature gauge. A grey dial with a scale arc over the upper face
// (2 to 6, "CHT"), a darker plate with a hump over the pivot at (151, 225), and a short white
// needle that turns about its left end.
#include "artgen.hpp"
#include "parts.hpp"
#include "scales.hpp"

#include <cmath>

namespace {

using namespace artgen;

constexpr Rgb kNeedleWhite{246, 246, 246};

// 130 x 7, turning about (0, 3). Columns 0 to 60 are not drawn (pure black); from column 61 a bar
// seven rows high, narrowing from column 117 to a point on row 3 at column 129.
void draw_needle(const std::filesystem::path& root) {
    cairo_surface_t* s = canvas(130, 7);
    cairo_t* cr = cairo_create(s);
    set(cr, kNeedleWhite);
    cairo_move_to(cr, 61, 0);
    cairo_line_to(cr, 117, 0);
    cairo_line_to(cr, 130, 3.5);
    cairo_line_to(cr, 117, 7);
    cairo_line_to(cr, 61, 7);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    // The body and the spine of the point are solid; only the point's slanted edges are shaded.
    fill_exact(s, 0, 0, 61, 7, kBlack);
    fill_exact(s, 61, 0, 117 - 61, 7, kNeedleWhite);
    fill_exact(s, 117, 3, 13, 1, kNeedleWhite);
    write_bmp(resource_file(root, "dunmere", 0x2000), s, 8, {kNeedleWhite});
    cairo_surface_destroy(s);
}

constexpr Rgb kFace{74, 82, 82};
constexpr Rgb kPlate{74, 74, 74};
constexpr Rgb kPlateEdge{168, 172, 170};
constexpr Rgb kWhite{240, 240, 236};
constexpr Rgb kRed{198, 57, 74};
constexpr Rgb kGreen{74, 123, 82};
constexpr Rgb kYellow{255, 239, 156};

// The dial's centre and the needle's pivot, in drawing coordinates: the pivot is the centre of
// pixel (151, 225), where the needle's middle row turns.
constexpr double kCx = 151, kCy = 151;
constexpr double kPx = scales::dunmere::kPivotX + 0.5, kPy = scales::dunmere::kPivotY + 0.5;
constexpr double kFaceRadius = 135;

using scales::dunmere::kMarks;

// The top edge of the lower plate: a line across at rows 183 and 184 that rises in the middle
// into a round hump about the pivot, topping out at row 164, with small fillets where they meet.
void plate_edge_path(cairo_t* cr, double edge_y, double hump_r) {
    const double f = 9;           // fillet radius
    const double fy = edge_y - f; // fillet centres' height
    const double d = std::sqrt((hump_r + f) * (hump_r + f) - (kPy - fy) * (kPy - fy));
    const double toward_pivot = std::atan2(kPy - fy, d);
    cairo_move_to(cr, 0, edge_y);
    cairo_line_to(cr, kPx - d, edge_y);
    cairo_arc_negative(cr, kPx - d, fy, f, M_PI / 2, toward_pivot);
    cairo_arc(cr, kPx, kPy, hump_r, M_PI + toward_pivot, -toward_pivot);
    cairo_arc_negative(cr, kPx + d, fy, f, M_PI - toward_pivot, M_PI / 2);
    cairo_line_to(cr, 302, edge_y);
}

void draw_dial(const std::filesystem::path& root) {
    cairo_surface_t* s = canvas(302, 302);
    cairo_t* cr = cairo_create(s);
    bezel(cr, kCx, kCy, 151, 141, kFaceRadius);

    // Face, and everything on it clipped to it.
    cairo_arc(cr, kCx, kCy, kFaceRadius, 0, 2 * M_PI);
    set(cr, kFace);
    cairo_fill_preserve(cr);
    cairo_clip(cr);

    // Colour band inside the marks: green 2 to 4, pale yellow 4 to 5, then a white line from 5
    // to 6 that hooks inward at 6.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_width(cr, 7);
    arc_path(cr, kPx, kPy, 133, kMarks[0], kMarks[2]);
    set(cr, kGreen);
    cairo_stroke(cr);
    arc_path(cr, kPx, kPy, 133, kMarks[2], kMarks[3]);
    set(cr, kYellow);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 2.5);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    arc_path(cr, kPx, kPy, 135.25, kMarks[3], kMarks[4]);
    Point hook = polar(kPx, kPy, 127, kMarks[4]);
    cairo_line_to(cr, hook.x, hook.y);
    set(cr, kWhite);
    cairo_stroke(cr);

    // Marks: long white bars at the numerals, three short ones at each interval's quarters; the
    // 5 is a red line through the band.
    set(cr, kWhite);
    for (int i = 0; i < 5; ++i) {
        if (i != 3) radial(cr, kPx, kPy, 138, 159, kMarks[i], 3.5);
        if (i == 4) break;
        for (int q = 1; q < 4; ++q)
            radial(cr, kPx, kPy, 138, 150, scales::dunmere::minor_mark(i, q), 2);
    }
    set(cr, kRed);
    radial(cr, kPx, kPy, 128, 159, kMarks[3], 3);

    for (int i = 0; i < 5; ++i) {
        Point p = polar(kPx, kPy, 117, kMarks[i]);
        text(cr, p.x, p.y, std::to_string(i + scales::dunmere::kFirstNumeral), 16, kWhite, true);
    }
    text(cr, 148, 123, "CHT", 14, kWhite, true);

    // The lower plate, its light top edge, and the pivot knob.
    plate_edge_path(cr, 184, 61);
    cairo_line_to(cr, 302, 302);
    cairo_line_to(cr, 0, 302);
    cairo_close_path(cr);
    set(cr, kPlate);
    cairo_fill(cr);
    plate_edge_path(cr, 184, 60);
    cairo_set_line_width(cr, 2);
    set(cr, kPlateEdge);
    cairo_stroke(cr);

    cairo_pattern_t* g = cairo_pattern_create_radial(kPx - 3, kPy - 4, 1, kPx, kPy, 9);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.36, 0.36, 0.38);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.09, 0.09, 0.10);
    cairo_arc(cr, kPx + 1, kPy + 1.5, 9, 0, 2 * M_PI);
    set(cr, {30, 30, 30}, 0.6);
    cairo_fill(cr);
    cairo_arc(cr, kPx, kPy, 8.5, 0, 2 * M_PI);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);

    cairo_destroy(cr);
    write_bmp(resource_file(root, "dunmere", 0x1000), s, 8, {kFace, kPlate, kGreen, kYellow, kRed});
    cairo_surface_destroy(s);
}

void draw_dunmere(const std::filesystem::path& root) {
    draw_dial(root);
    draw_needle(root);
}

int reg = register_drawing({"dunmere", &draw_dunmere});

} // namespace
