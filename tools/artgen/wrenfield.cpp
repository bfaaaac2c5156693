// Wrenfield: the helicopter's metric oil temperature gauge. A grey dial with a coloured scale
// band (40 to 120) curved about the needle's pivot under its tip, an oil-can symbol and a blank
// plate; the needle turns about (150, 197), low on the dial, one degree per degree Celsius, and a
// bezel overlay drawn after the needle lays a louvred plate over the lower face, hiding the
// needle's root and pivot. Each mark stands on the bearing the needle takes for its temperature.
#include "artgen.hpp"
#include "parts.hpp"
#include "scales.hpp"

#include <cmath>
#include <iterator>
#include <string>

namespace {

using namespace artgen;

constexpr Rgb kFace{66, 74, 74};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kGreen{66, 115, 74};
constexpr Rgb kYellow{173, 173, 99};
constexpr Rgb kRed{165, 49, 49};
constexpr Rgb kPlateGrey{84, 92, 92};

constexpr double kCx = 150, kCy = 150; // the dial's centre
// The needle's pivot, the middle of its pixel.
constexpr double kPx = scales::wrenfield::kPivotX + 0.5, kPy = scales::wrenfield::kPivotY + 0.5;
constexpr double kRingInner = 131.5; // the face inside the bezel starts at row 19
constexpr int kPlateTop = 171;       // first row of the louvred plate
constexpr double kOilCanDrop = 8;    // the oil can sits this much below rows 117-147

namespace sc = scales::wrenfield;

// The band of the scale between two temperatures: a ring sector about the pivot.
void band_part(cairo_t* cr, double from_celsius, double to_celsius) {
    const double from = sc::mark_bearing(from_celsius), to = sc::mark_bearing(to_celsius);
    arc_path(cr, kPx, kPy, sc::kBandOuter, from, to);
    const double rad = (from - 90) * M_PI / 180;
    cairo_arc_negative(cr, kPx, kPy, sc::kBandInner, (to - 90) * M_PI / 180, rad);
    cairo_close_path(cr);
}

// Bezel ring, the same in the dial and in the overlay so the overlay's ring lies exactly on it.
void ring(cairo_t* cr) {
    bezel(cr, kCx, kCy, 150, 139, kRingInner + 0.75);
}

// The louvred plate over the lower face: horizontal slats, each lit on its upper edge, under a
// light top rim at row 171. Clipped to the face.
void louvres(cairo_t* cr) {
    cairo_save(cr);
    cairo_arc(cr, kCx, kCy, kRingInner, 0, 2 * M_PI);
    cairo_clip(cr);
    cairo_rectangle(cr, 0, kPlateTop, 300, 300 - kPlateTop);
    set(cr, {58, 64, 64});
    cairo_fill(cr);
    for (double y = kPlateTop + 4; y < 290; y += 10) {
        cairo_pattern_t* g = cairo_pattern_create_linear(0, y, 0, y + 8);
        cairo_pattern_add_color_stop_rgb(g, 0, 0.55, 0.58, 0.58);
        cairo_pattern_add_color_stop_rgb(g, 0.25, 0.40, 0.43, 0.43);
        cairo_pattern_add_color_stop_rgb(g, 1, 0.20, 0.22, 0.22);
        cairo_rectangle(cr, 0, y, 300, 8);
        cairo_set_source(cr, g);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
        cairo_rectangle(cr, 0, y + 8, 300, 2);
        set(cr, {16, 18, 18});
        cairo_fill(cr);
    }
    cairo_rectangle(cr, 0, kPlateTop, 300, 2);
    set(cr, {170, 176, 176});
    cairo_fill(cr);
    cairo_rectangle(cr, 0, kPlateTop + 2, 300, 2);
    set(cr, {24, 26, 26});
    cairo_fill(cr);
    cairo_restore(cr);
}

// An oil can in outline: body with a filler cap and a handle, a spout rising to the right, and a
// short bar above the spout's end. About columns 102 to 179, rows 117 to 147 before it is
// lowered by kOilCanDrop to clear the numerals.
void oil_can(cairo_t* cr) {
    cairo_save(cr);
    cairo_translate(cr, 0, kOilCanDrop);
    set(cr, kWhite);
    cairo_set_line_width(cr, 2.5);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Body: flat bottom, upright back, sloping front shoulder.
    cairo_move_to(cr, 118, 131);
    cairo_line_to(cr, 140, 131);
    cairo_line_to(cr, 152, 137);
    cairo_line_to(cr, 150, 145.5);
    cairo_line_to(cr, 118, 145.5);
    cairo_close_path(cr);
    cairo_stroke(cr);
    // Spout: a narrow tube from the shoulder up to the right.
    cairo_move_to(cr, 149, 134.5);
    cairo_line_to(cr, 177, 124);
    cairo_line_to(cr, 151.5, 141);
    cairo_stroke(cr);
    // Filler cap on top.
    cairo_move_to(cr, 124, 131);
    cairo_line_to(cr, 124, 127);
    cairo_line_to(cr, 134, 127);
    cairo_line_to(cr, 134, 131);
    cairo_stroke(cr);
    // Handle at the back.
    cairo_move_to(cr, 118, 134);
    cairo_curve_to(cr, 103, 130, 103, 146, 118, 142);
    cairo_stroke(cr);
    // The bar above the spout's end.
    cairo_move_to(cr, 170, 118.5);
    cairo_line_to(cr, 178, 118.5);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// The small blank plate right of the oil can: columns 205 to 264, rows 144 to 163.
void blank_plate(cairo_t* cr) {
    const double x0 = 205, y0 = 144, w = 60, h = 20;
    cairo_rectangle(cr, x0, y0, w, h);
    set(cr, kPlateGrey);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1);
    set(cr, {120, 128, 128});
    cairo_move_to(cr, x0 + 0.5, y0 + h - 0.5);
    cairo_line_to(cr, x0 + 0.5, y0 + 0.5);
    cairo_line_to(cr, x0 + w - 0.5, y0 + 0.5);
    cairo_stroke(cr);
    set(cr, {36, 40, 40});
    cairo_move_to(cr, x0 + w - 0.5, y0 + 0.5);
    cairo_line_to(cr, x0 + w - 0.5, y0 + h - 0.5);
    cairo_line_to(cr, x0 + 0.5, y0 + h - 0.5);
    cairo_stroke(cr);
}

void draw_dial(const std::filesystem::path& root) {
    cairo_surface_t* s = canvas(300, 300);
    cairo_t* cr = cairo_create(s);
    ring(cr);
    cairo_arc(cr, kCx, kCy, kRingInner, 0, 2 * M_PI);
    set(cr, kFace);
    cairo_fill(cr);

    // The scale: a band yellow below 40, green over the normal range and red to the end, with
    // a white mark across it at each printed temperature and the numeral inside the mark.
    band_part(cr, sc::kYellowFrom, sc::kGreenFrom);
    set(cr, kYellow);
    cairo_fill(cr);
    band_part(cr, sc::kGreenFrom, sc::kRedFrom);
    set(cr, kGreen);
    cairo_fill(cr);
    // The red end reaches over the last mark's far edge.
    const double last = sc::kPrinted[std::size(sc::kPrinted) - 1];
    band_part(cr, sc::kRedFrom, last + sc::kMarkWidth / 2 / (M_PI / 180 * sc::kBandOuter));
    set(cr, kRed);
    cairo_fill(cr);
    set(cr, kWhite);
    for (int t : sc::kPrinted) {
        radial(cr, kPx, kPy, sc::kMarkInner, sc::kMarkOuter, sc::mark_bearing(t), sc::kMarkWidth);
        const Point p = polar(kPx, kPy, sc::kNumeralRadius, sc::mark_bearing(t));
        text(cr, p.x, p.y, std::to_string(t), 22, kWhite, true, 0.8);
    }
    oil_can(cr);
    blank_plate(cr);
    louvres(cr);

    cairo_destroy(cr);
    write_bmp(resource_file(root, "wrenfield", 1000), s, 8,
              {kFace, kWhite, kGreen, kYellow, kRed, kPlateGrey});
    cairo_surface_destroy(s);
}

// 18 x 162, drawn upright, turning about (9, 153): a white bar over columns 5 to 12 from row 9
// down to row 108, its top narrowing over rows 6 to 8 to columns 8 and 9. Everything else,
// including the root from row 109 down that the overlay would hide anyway, is not drawn.
void draw_needle(const std::filesystem::path& root) {
    cairo_surface_t* s = canvas(18, 162);
    fill_exact(s, 8, 6, 2, 1, kWhite);
    fill_exact(s, 7, 7, 4, 1, kWhite);
    fill_exact(s, 6, 8, 6, 1, kWhite);
    fill_exact(s, 5, 9, 8, 100, kWhite);
    write_bmp(resource_file(root, "wrenfield", 2000), s, 8, {kWhite});
    cairo_surface_destroy(s);
}

// 300 x 300: the bezel ring and the louvred plate as on the dial; the corners and the face
// inside the ring above the plate are pure black, so the dial and the needle show there.
void draw_overlay(const std::filesystem::path& root) {
    cairo_surface_t* s = canvas(300, 300);
    cairo_t* cr = cairo_create(s);
    // The face is painted first so that the ring's soft inner edge blends into the face's grey,
    // as on the dial below, then cut out.
    ring(cr);
    cairo_arc(cr, kCx, kCy, kRingInner, 0, 2 * M_PI);
    set(cr, kFace);
    cairo_fill(cr);
    louvres(cr);
    cairo_destroy(cr);
    // Cut every pixel of the face above the plate that lies wholly inside the ring.
    for (int y = 0; y < kPlateTop; ++y)
        for (int x = 0; x < 300; ++x) {
            const double dx = std::max(std::abs(x - kCx), std::abs(x + 1 - kCx));
            const double dy = std::max(std::abs(y - kCy), std::abs(y + 1 - kCy));
            if (dx * dx + dy * dy <= kRingInner * kRingInner) put(s, x, y, kBlack);
        }
    write_bmp(resource_file(root, "wrenfield", 3000), s, 8, {kFace});
    cairo_surface_destroy(s);
}

void draw_wrenfield(const std::filesystem::path& root) {
    draw_dial(root);
    draw_needle(root);
    draw_overlay(root);
}

int reg = register_drawing({"wrenfield", &draw_wrenfield});

} // namespace
