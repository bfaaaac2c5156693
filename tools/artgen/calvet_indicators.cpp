// Misc_Gauges (six bar indicators and their marker) and Flaps (flap lever and position bar).
//
// The bar indicator background is calibration as much as picture: the sliders move the marker a
// fixed number of pixels per unit, so the bands and marks of each scale column stand on exact
// rows and are drawn pixel by pixel, never blended.
#include "calvet_draw.hpp"
#include "scales.hpp"

#include <iterator>
#include <string>
#include <vector>

namespace calvet_art {
namespace {

struct Band {
    int row0, row1;
    Rgb c;
};

struct PrintedMark {
    int row0, row1;   // rows of the mark (a black bar across the column), or of the text alone
    std::string text; // printed left of the column, level with the mark
    bool mark;        // false: printed only
};

struct BarScale {
    int frame_x, frame_y; // top-left corner of the grey outer edge, 39 x 147 pixels
    Rgb outline;
    std::vector<Band> bands;
    std::vector<PrintedMark> marks;
    std::vector<int> dashes; // rows of the printed volts' dashes
};

const Band red_top_oil{21, 31, red}, yellow_oil{32, 42, yellow};

std::vector<BarScale> bar_scales() {
    namespace mg = scales::misc_gauges;
    auto at = [](int i, Rgb outline, std::vector<Band> bands) {
        return BarScale{mg::kFrames[i].x, mg::kFrames[i].y, outline, std::move(bands), {}, {}};
    };
    auto fuel = [&](int i, int d) {
        BarScale b = at(i, dark_grey, {{21 + d, 131 + d, white}, {132 + d, 151 + d, red}});
        for (const auto& g : mg::kFuel)
            b.marks.push_back({g.row0 + d, g.row1 + d, g.text, g.mark});
        return b;
    };
    BarScale volts = at(mg::kVoltage, black,
                        {{22, 40, red}, {41, 92, olive}, {93, 116, yellow}, {117, 152, red}});
    volts.dashes.assign(std::begin(mg::kVoltDashes), std::end(mg::kVoltDashes));
    return {
        at(0, dark_grey, {red_top_oil, yellow_oil, {43, 138, white}, {139, 151, red}}),
        at(1, dark_grey, {red_top_oil, yellow_oil, {43, 115, white}, {116, 151, red}}),
        at(2, dark_grey, {{21, 115, white}, {116, 151, red}}),
        fuel(mg::kFuelLeft, 0),
        fuel(mg::kFuelRight, mg::kFuelRightDrop),
        volts,
    };
}

void bar_frame(cairo_t* cr, const BarScale& b) {
    const int x = b.frame_x, y = b.frame_y;
    px(cr, x, y, x + 38, y + 146, grey);              // outer edge
    px(cr, x + 1, y + 1, x + 37, y + 145, white);     // white band
    px(cr, x + 6, y + 6, x + 35, y + 143, dark_grey); // dark border
    px(cr, x + 7, y + 7, x + 34, y + 142, white);     // inner area
    // Light shading on the broad sides of the band gives the frame its bevel.
    px(cr, x + 1, y + 1, x + 1, y + 145, mix(white, grey, 0.35));
    px(cr, x + 1, y + 1, x + 37, y + 1, mix(white, grey, 0.35));

    // Scale column: outline columns, outline rows above and below, the bands between.
    const int xl = x + scales::misc_gauges::kColumnLeft, xr = x + scales::misc_gauges::kColumnRight;
    const int top = y + 10, bottom = y + 140;
    px(cr, xl, top - 1, xr, bottom + 1, b.outline);
    for (const Band& band : b.bands)
        px(cr, xl + 1, band.row0, xr - 1, band.row1, band.c);

    const double text_x = (x + 7 + xl) / 2.0;
    for (const PrintedMark& m : b.marks) {
        if (m.mark) px(cr, xl, m.row0, xr - 1, m.row1, black);
        artgen::text(cr, text_x, (m.row0 + m.row1 + 1) / 2.0, m.text, 8.5, grey, true);
    }
    for (int v = 0; v < static_cast<int>(b.dashes.size()); ++v) {
        const int row = b.dashes[v];
        px(cr, xl - 6, row, xl - 2, row, grey);
        artgen::text(cr, x + 13, row + 0.5, std::to_string(scales::misc_gauges::kTopVolts - v), 7.5,
                     grey, true);
    }
}

void misc_gauges_background(cairo_t* cr) {
    px(cr, 0, 0, 637, 166, panel_strip);
    // A faint grain across the strip, kept dark so it never reads as a mark.
    for (int y = 3; y < 167; y += 4)
        px(cr, 3, y, 637, y, mix(panel_strip, black, 0.12));
    px(cr, 0, 0, 637, 2, teal_dark);
    px(cr, 0, 0, 2, 166, teal_dark);

    for (const BarScale& b : bar_scales())
        bar_frame(cr, b);

    // Legends, white, left of each frame.
    artgen::text(cr, 34.5, 75.5, "°C", 19, white, true);
    oil_can(cr, 13, 91, 52, 105, white);
    artgen::text(cr, 133, 77.5, "bar", 17, white, true);
    oil_can(cr, 110, 91, 149, 105, white);
    artgen::text(cr, 226.5, 58, "mbar", 15, white, true);
    fuel_can(cr, 209, 74, 244, 116, white, true);
    fuel_can(cr, 309, 63, 344, 112, white, true);
    fuel_can(cr, 407, 62, 442, 111, white, true);
    artgen::text(cr, 519.5, 75.5, "V", 19, white, true);
    lightning(cr, 502, 89, 540, 103, white);
}

// The marker and the flap bar: solid dark blue, two corner pixels and one edge pixel black at
// the rounded end so the end reads round at this size.
void rounded_bar(cairo_t* cr, int w, bool round_right) {
    px(cr, 0, 0, w - 1, 5, dark_blue);
    auto end = [&](int from_end) { return round_right ? w - 1 - from_end : from_end; };
    for (int row : {0, 5}) {
        px(cr, end(0), row, end(0), row, black);
        px(cr, end(1), row, end(1), row, black);
    }
    for (int row : {1, 4})
        px(cr, end(0), row, end(0), row, black);
}

// Flaps background: wing section with arrows on top, the indicator panel left, the lever's
// pivot boss right.
void flaps_background(cairo_t* cr) {
    // Wing section with the flap deflected down at its trailing edge.
    cairo_move_to(cr, 6, 9);
    cairo_curve_to(cr, 6, 4, 14, 3, 24, 4);
    cairo_line_to(cr, 48, 7.5);
    cairo_line_to(cr, 48, 10.5);
    cairo_line_to(cr, 12, 12.5);
    cairo_curve_to(cr, 8, 12.5, 6, 11, 6, 9);
    fill(cr, white);
    cairo_move_to(cr, 50, 8.5);
    cairo_line_to(cr, 68, 15.5);
    cairo_line_to(cr, 66.5, 17.5);
    cairo_line_to(cr, 49.5, 11.5);
    cairo_close_path(cr);
    fill(cr, white);
    // Up and down arrows beside it.
    auto arrow = [&](double cx, double tip, double tail) {
        const double dir = tip < tail ? 1 : -1;
        cairo_move_to(cr, cx, tail);
        cairo_line_to(cr, cx, tip + dir * 3);
        stroke(cr, white, 1.6);
        cairo_move_to(cr, cx, tip);
        cairo_line_to(cr, cx - 3.5, tip + dir * 5);
        cairo_line_to(cr, cx + 3.5, tip + dir * 5);
        cairo_close_path(cr);
        fill(cr, white);
    };
    arrow(80, 1.5, 15.5);
    arrow(91, 17.5, 3.5);

    // Indicator panel in a two-tone frame.
    px(cr, 2, 17, 40, 150, grey);
    px(cr, 3, 18, 39, 149, dark_grey);
    px(cr, 4, 19, 38, 148, mix(grey, white, 0.4));
    px(cr, 5, 20, 37, 147, white);
    // Detent dots: large at the first detent, small at full.
    circle(cr, 21, 63, 5);
    fill(cr, black);
    circle(cr, 21, 135.5, 2.5);
    fill(cr, black);
    // Detent ticks on the frame's right edge, level with the bar's four places.
    for (int y : {28, 63, 99, 134})
        px(cr, 40, y + 2, 44, y + 3, grey);

    // Pivot boss of the lever: bronze, lit from the upper left.
    circle(cr, 70, 80, 14.5);
    radial(cr, 64, 73, 70, 80, 15, Rgb{222, 170, 96}, Rgb{96, 58, 22});
    cairo_fill(cr);
    circle(cr, 70, 80, 14.5);
    stroke(cr, Rgb{60, 36, 14}, 1.2);
    circle(cr, 70, 80, 5);
    radial(cr, 72, 82, 70, 80, 6, Rgb{150, 104, 50}, Rgb{70, 42, 16});
    cairo_fill(cr);
}

// Flap lever images on the pivot at (21, 37) of a 47/48 x 72 image (the boss of the
// background lies under it). held: 0 centred, -1 up, +1 down.
void flap_lever(cairo_t* cr, int held) {
    const double cx = 21, cy = 37;
    const Rgb chrome_light{236, 236, 232}, chrome_dark{120, 120, 124};
    if (held == 0) {
        // Handle seen end-on: a short bar across the pivot, with the shaft's collar.
        circle(cr, cx, cy, 8);
        radial(cr, cx - 3, cy - 3, cx, cy, 9, chrome_light, chrome_dark);
        cairo_fill(cr);
        rounded_rect(cr, cx - 17, cy - 5, 34, 10, 4);
        linear(cr, 0, cy - 5, 0, cy + 5, Rgb{250, 250, 250}, Rgb{150, 150, 150});
        cairo_fill_preserve(cr);
        stroke(cr, Rgb{90, 90, 90}, 1);
        return;
    }
    const double tip = held < 0 ? 12 : 60; // the handle's middle
    // Stem from the pivot to the handle.
    cairo_rectangle(cr, cx - 3, std::min(cy, tip), 6, std::abs(tip - cy));
    linear(cr, cx - 3, 0, cx + 3, 0, chrome_light, chrome_dark);
    cairo_fill(cr);
    circle(cr, cx, cy, 6.5);
    radial(cr, cx - 2, cy - 2, cx, cy, 7, chrome_light, chrome_dark);
    cairo_fill(cr);
    // Handle: a small white aerofoil across the stem, as flap handles are shaped.
    const double hy = tip - 6;
    cairo_move_to(cr, cx - 18, hy + 6);
    cairo_curve_to(cr, cx - 18, hy, cx - 8, hy, cx + 4, hy + 2);
    cairo_line_to(cr, cx + 22, hy + 5);
    cairo_line_to(cr, cx + 22, hy + 7);
    cairo_curve_to(cr, cx + 4, hy + 10, cx - 8, hy + 11, cx - 13, hy + 10.5);
    cairo_curve_to(cr, cx - 17, hy + 10, cx - 18, hy + 8, cx - 18, hy + 6);
    cairo_close_path(cr);
    linear(cr, 0, hy, 0, hy + 11, Rgb{255, 255, 255}, Rgb{160, 160, 160});
    cairo_fill_preserve(cr);
    stroke(cr, Rgb{90, 90, 90}, 1);
}

} // namespace

void draw_indicators(const fs::path& root) {
    bitmap(root, 0x1600, 638, 167, 8, misc_gauges_background,
           {white, grey, dark_grey, red, yellow, olive, teal_dark, panel_strip});
    bitmap(root, 0x1700, 25, 6, 4, [](cairo_t* cr) { rounded_bar(cr, 25, true); }, {dark_blue});

    bitmap(root, 0x1800, 100, 151, 8, flaps_background, {white, grey, dark_grey});
    bitmap(root, 0x1900, 35, 6, 4, [](cairo_t* cr) { rounded_bar(cr, 35, false); }, {dark_blue});
    bitmap(root, 0x2000, 47, 72, 8, [](cairo_t* cr) { flap_lever(cr, 0); });
    bitmap(root, 0x2001, 48, 72, 8, [](cairo_t* cr) { flap_lever(cr, -1); });
    bitmap(root, 0x2002, 48, 72, 8, [](cairo_t* cr) { flap_lever(cr, +1); });
}

} // namespace calvet_art
