// Every instrument reads true: for each printed value the token is set so that the gauge shows
// that value, the real .gau is updated and drawn by the bench's renderer at scale 1, and the
// needle or bar marker is measured from the drawn pixels against the mark drawn for that value.
// Where to look for each mark comes from the artwork generator's own scale geometry; the mark
// itself is measured in the rendered dial, so a geometry that no longer matches the committed
// bitmaps fails as well.
#include "bench/panel/panel.hpp"
#include "model/aircraft.hpp"
#include "tools/artgen/scales.hpp"

#include "real_panel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The real panel with the tachometer's scale token pinned, so that it reads token 136 in rpm.
std::unique_ptr<bench::Panel> rpm_panel() {
    auto p = real_panel();
    p->pin(154, 65536.0);
    return p;
}

int element_of_kind(const host::Gauge& g, std::uint32_t kind) {
    for (std::size_t i = 0; i < g.elements().size(); ++i)
        if (g.elements()[i].kind == kind) return static_cast<int>(i);
    return -1;
}

int channel(std::uint32_t argb, int shift) {
    return static_cast<int>(argb >> shift & 0xFF);
}

// How white a drawn pixel is: its darkest channel (0 for undrawn or coloured pixels).
int whiteness(std::uint32_t argb) {
    if (argb >> 24 != 0xFF) return 0;
    return std::min({channel(argb, 16), channel(argb, 8), channel(argb, 0)});
}

double angle_diff(double a, double b) {
    return std::remainder(a - b, 360.0);
}

// Pixels of a dial in a sector about a pivot pixel: distance from the pivot in [r0, r1], bearing
// within `half` degrees of `bearing`.
struct Sector {
    int px, py;
    double r0, r1, bearing, half;
    bool contains(int x, int y) const {
        const double dx = x - px, dy = y - py, r = std::hypot(dx, dy);
        return r >= r0 && r <= r1 &&
               std::abs(angle_diff(scales::bearing_to(0, 0, dx, dy), bearing)) <= half;
    }
};

struct Ink {
    double weight = 0;
    double bearing = 0; // of the weighted centre
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    // Bearing of the middle of the ink's bounding box (text is placed by its ink's box).
    double box_bearing(int px, int py) const {
        return scales::bearing_to(px, py, (x0 + x1) / 2.0, (y0 + y1) / 2.0);
    }
};

// White ink in a sector: marks weighted by how far above `floor` their whiteness lies, so that
// the antialiased edges count in proportion; the box holds the pixels at least `solid` white.
Ink white_ink(const bench::Image& img, const Sector& s, int floor, int solid) {
    Ink ink;
    double sx = 0, sy = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            if (!s.contains(x, y)) continue;
            const int w = whiteness(img.pixel(x, y));
            if (w > floor) {
                const double k = double(w - floor) / (255 - floor);
                ink.weight += k;
                sx += k * (x - s.px);
                sy += k * (y - s.py);
            }
            if (w >= solid) {
                ink.x0 = std::min(ink.x0, x);
                ink.y0 = std::min(ink.y0, y);
                ink.x1 = std::max(ink.x1, x);
                ink.y1 = std::max(ink.y1, y);
            }
        }
    if (ink.weight > 0) ink.bearing = scales::bearing_to(0, 0, sx, sy);
    return ink;
}

// Bearing of a drawn needle (the needle element alone) seen from its pivot: the weighted centre
// of its pixels, tail included, lies on the needle's centre line.
double needle_bearing(const bench::Image& img, int px, int py) {
    double sx = 0, sy = 0, sw = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const double w = (img.pixel(x, y) >> 24) / 255.0;
            sx += w * (x - px);
            sy += w * (y - py);
            sw += w;
        }
    EXPECT_GT(sw, 50.0) << "needle not drawn";
    return scales::bearing_to(0, 0, sx, sy);
}

struct NeedleGauge {
    bench::Panel& panel;
    bench::PlacedGauge* g;
    int needle = -1, dial = -1;
    bench::Image face;

    NeedleGauge(bench::Panel& p, const char* name) : panel(p), g(p.find(name)) {
        EXPECT_NE(g, nullptr) << name;
        if (!g) return;
        needle = element_of_kind(*g->gauge, panel::kNeedle);
        dial = element_of_kind(*g->gauge, panel::kStaticImage);
        face = panel.renderer().render(*g->gauge, dial);
    }
    // The needle's drawn bearing with the token at a value.
    double show(std::uint32_t token, double value) {
        panel.pin(token, value);
        panel.tick();
        return needle_bearing(panel.renderer().render(*g->gauge, needle),
                              g->gauge->elements()[needle].record->x,
                              g->gauge->elements()[needle].record->y);
    }
};

TEST(PrintedScales, TachometerNeedleStandsOnEveryGraduationAndNumeral) {
    namespace sc = scales::pellow;
    auto panel = rpm_panel();
    NeedleGauge tach(*panel, "pellow");
    ASSERT_NE(tach.g, nullptr);
    for (int h = 0; h <= sc::kLastHundred; ++h) {
        SCOPED_TRACE(std::to_string(h * 100) + " rpm");
        const double needle = tach.show(136, h * 100.0);
        // The graduation, long or short, in the ring where both stand.
        const Ink mark = white_ink(tach.face,
                                   {sc::kPivotX, sc::kPivotY, sc::kShortInner + 1,
                                    sc::kMarkOuter - 1, sc::mark_bearing(h), 3.0},
                                   100, 255);
        ASSERT_GT(mark.weight, 5.0) << "no mark drawn near " << sc::mark_bearing(h);
        EXPECT_NEAR(angle_diff(mark.bearing, sc::mark_bearing(h)), 0, 0.5)
            << "the drawn mark is not where the scale geometry puts it";
        EXPECT_NEAR(angle_diff(needle, mark.bearing), 0, 1.0)
            << "needle at " << needle << ", mark at " << mark.bearing;
        if (h % 5) continue;
        const Ink numeral = white_ink(tach.face,
                                      {sc::kPivotX, sc::kPivotY, sc::kNumeralRadius - 16,
                                       sc::kNumeralRadius + 14, sc::mark_bearing(h), 14.0},
                                      100, 140);
        ASSERT_GT(numeral.weight, 5.0) << "no numeral drawn";
        EXPECT_NEAR(angle_diff(needle, numeral.box_bearing(sc::kPivotX, sc::kPivotY)), 0, 1.0)
            << "needle at " << needle << ", numeral at "
            << numeral.box_bearing(sc::kPivotX, sc::kPivotY);
    }
}

double oil_token(double celsius) {
    return celsius * 16384.0 / 140.0;
}

TEST(PrintedScales, OilTemperatureNeedleStandsOnEveryMarkAndNumeral) {
    namespace sc = scales::wrenfield;
    auto panel = rpm_panel();
    NeedleGauge oil(*panel, "Wrenfield");
    ASSERT_NE(oil.g, nullptr);
    for (int t : sc::kPrinted) {
        SCOPED_TRACE(std::to_string(t) + " degrees Celsius");
        const double needle = oil.show(147, oil_token(t));
        const Ink mark = white_ink(oil.face,
                                   {sc::kPivotX, sc::kPivotY, sc::kMarkInner + 1,
                                    sc::kMarkOuter - 1, sc::mark_bearing(t), 4.0},
                                   180, 255);
        ASSERT_GT(mark.weight, 5.0) << "no mark drawn near " << sc::mark_bearing(t);
        EXPECT_NEAR(angle_diff(mark.bearing, sc::mark_bearing(t)), 0, 0.5)
            << "the drawn mark is not where the scale geometry puts it";
        EXPECT_NEAR(angle_diff(needle, mark.bearing), 0, 1.0)
            << "needle at " << needle << ", mark at " << mark.bearing;
        const Ink numeral = white_ink(oil.face,
                                      {sc::kPivotX, sc::kPivotY, sc::kNumeralRadius - 18,
                                       sc::kMarkInner - 1, sc::mark_bearing(t), 9.0},
                                      180, 200);
        ASSERT_GT(numeral.weight, 5.0) << "no numeral drawn";
        EXPECT_NEAR(angle_diff(needle, numeral.box_bearing(sc::kPivotX, sc::kPivotY)), 0, 1.0)
            << "needle at " << needle << ", numeral at "
            << numeral.box_bearing(sc::kPivotX, sc::kPivotY);
    }
}

// The band under the needle's tip has the colour of the reading: yellow while cold, green
// over the normal range, red when too hot, in the dial's own colours on its grey face.
TEST(PrintedScales, OilTemperatureBandUnderTheNeedleHasTheReadingsColour) {
    namespace sc = scales::wrenfield;
    auto panel = rpm_panel();
    NeedleGauge oil(*panel, "Wrenfield");
    ASSERT_NE(oil.g, nullptr);
    constexpr std::uint32_t face = 0xFF424A4A, yellow = 0xFFADAD63, green = 0xFF42734A,
                            red = 0xFFA53131;
    EXPECT_EQ(oil.face.pixel(150, 30), face);
    const struct {
        double celsius;
        std::uint32_t colour;
    } readings[] = {{36.5, yellow}, {38.5, yellow}, {43, green}, {70, green},
                    {107, green},   {111, red},     {117.5, red}};
    for (const auto& r : readings) {
        const double needle = oil.show(147, oil_token(r.celsius));
        const double middle = (sc::kBandInner + sc::kBandOuter) / 2;
        const double a = needle * 3.14159265358979323846 / 180;
        const int x = static_cast<int>(std::floor(sc::kPivotX + 0.5 + middle * std::sin(a)));
        const int y = static_cast<int>(std::floor(sc::kPivotY + 0.5 - middle * std::cos(a)));
        EXPECT_EQ(oil.face.pixel(x, y), r.colour)
            << r.celsius << " degrees Celsius at (" << x << ", " << y << ")";
    }
}

// Dunmere's scale and table are both fixed as they are; what the dial states about them holds:
// 150 degrees Celsius on the 4 mark, 200 a quarter division short of the 5, 230 just past it.
TEST(PrintedScales, CylinderHeadNeedleMeetsTheReadingsItsDialStates) {
    namespace sc = scales::dunmere;
    auto panel = rpm_panel();
    NeedleGauge cht(*panel, "dunmere");
    ASSERT_NE(cht.g, nullptr);
    auto drawn_mark = [&](double bearing) {
        const Ink mark = white_ink(
            cht.face,
            {sc::kPivotX, sc::kPivotY, sc::kMarkInner + 2, sc::kMinorOuter - 1, bearing, 2.0}, 150,
            255);
        EXPECT_GT(mark.weight, 5.0) << "no mark drawn near " << bearing;
        EXPECT_NEAR(angle_diff(mark.bearing, bearing), 0, 0.5);
        return mark.bearing;
    };
    const double four = drawn_mark(sc::kMarks[2]);
    const double short_of_five = drawn_mark(sc::minor_mark(2, 3));
    EXPECT_NEAR(angle_diff(cht.show(415, model::rankine_from_celsius(150)), four), 0, 1.0);
    EXPECT_NEAR(angle_diff(cht.show(415, model::rankine_from_celsius(200)), short_of_five), 0, 1.0);
    const double at_230 = cht.show(415, model::rankine_from_celsius(230));
    EXPECT_GT(at_230, sc::kMarks[3] + 1.5);
    EXPECT_LT(at_230, sc::minor_mark(3, 1));
}

// ---- the bar indicators of Misc_Gauges ------------------------------------------------------

// The middle row of the rows in [from, to] of column x whose pixel passes `is`; -1 when none.
template <class Pred>
double rows_middle(const bench::Image& img, int x, int from, int to, Pred is) {
    int top = -1, bottom = -1;
    for (int y = std::max(from, 0); y <= std::min(to, img.height() - 1); ++y)
        if (is(img.pixel(x, y))) {
            if (top < 0) top = y;
            bottom = y;
        }
    return top < 0 ? -1 : (top + bottom) / 2.0;
}

// The middle row of the printed ink (anything not white) in columns x0..x1, rows from..to.
double ink_middle(const bench::Image& img, int x0, int x1, int from, int to) {
    int top = -1, bottom = -1;
    for (int y = from; y <= to; ++y)
        for (int x = x0; x <= x1; ++x)
            if (img.pixel(x, y) != 0xFFFFFFFFu) {
                if (top < 0) top = y;
                bottom = y;
            }
    return top < 0 ? -1 : (top + bottom) / 2.0;
}

TEST(PrintedScales, BarMarkersStandOnEveryGraduationAndNumeral) {
    namespace sc = scales::misc_gauges;
    auto panel = rpm_panel();
    auto* g = panel->find("Misc_Gauges");
    ASSERT_NE(g, nullptr);
    const int background = element_of_kind(*g->gauge, panel::kStaticImage);
    const auto face = panel->renderer().render(*g->gauge, background);
    struct Printed {
        int frame; // index into the bar frames
        std::uint32_t token;
        double value;   // token value the printed graduation stands for
        int row0, row1; // where the geometry puts the graduation
        const char* text;
        enum { Mark, TextOnly, Dash } kind;
    };
    std::vector<Printed> printed;
    // The fuel quantity bars: token values (the model's US gallons) that the printed fractions
    // stand for, "0" to "4/4", on the left and the right bar.
    const double left[] = {28.4, 23.3, 17.4, 11.2, 5.1}, right[] = {28.2, 23.1, 17.2, 11.0, 4.9};
    for (std::size_t i = 0; i < std::size(sc::kFuel); ++i) {
        const auto& m = sc::kFuel[i];
        const auto kind = m.mark ? Printed::Mark : Printed::TextOnly;
        printed.push_back({sc::kFuelLeft, 304, left[i], m.row0, m.row1, m.text, kind});
        printed.push_back({sc::kFuelRight, 303, right[i], m.row0 + sc::kFuelRightDrop,
                           m.row1 + sc::kFuelRightDrop, m.text, kind});
    }
    for (std::size_t i = 0; i < std::size(sc::kVoltDashes); ++i) {
        const double volts = sc::kTopVolts - static_cast<double>(i);
        printed.push_back({sc::kVoltage, 753, model::voltmeter_units_from_volts(volts),
                           sc::kVoltDashes[i], sc::kVoltDashes[i], "volts", Printed::Dash});
    }
    for (const auto& p : printed) {
        const auto& frame = sc::kFrames[p.frame];
        SCOPED_TRACE(std::string(p.text) + " on the bar at x " + std::to_string(frame.x));
        const int xl = frame.x + sc::kColumnLeft;
        const double geometry = (p.row0 + p.row1) / 2.0;
        double drawn = geometry; // the graduation's middle row as drawn
        if (p.kind == Printed::Mark) {
            // A black mark across the column: not drawn, so the background shows through.
            drawn = rows_middle(face, xl + 4, p.row0 - 3, p.row1 + 3,
                                [](std::uint32_t c) { return c >> 24 == 0; });
        } else if (p.kind == Printed::Dash) {
            drawn = rows_middle(face, xl - 3, p.row0 - 3, p.row1 + 3,
                                [](std::uint32_t c) { return c == 0xFF808080u; });
        }
        ASSERT_GE(drawn, 0) << "no graduation drawn near row " << geometry;
        EXPECT_NEAR(drawn, geometry, 0.5) << "the drawn graduation is not where the geometry says";
        // The number printed left of the column, level with the graduation.
        const int text_x1 = p.kind == Printed::Dash ? xl - 7 : xl - 1;
        const double text =
            ink_middle(face, frame.x + 8, text_x1, int(geometry) - 8, int(geometry) + 8);
        ASSERT_GE(text, 0) << "nothing printed near row " << geometry;

        panel->pin(p.token, p.value);
        panel->tick();
        // The slider whose column this is: the one whose marker stands inside this frame.
        int slider = -1;
        const auto placements = panel->renderer().place(*g->gauge);
        for (const auto& e : placements)
            if (g->gauge->elements()[e.element].kind == panel::kSlider && e.x > frame.x && e.x < xl)
                slider = e.element;
        ASSERT_GE(slider, 0);
        const auto marker_img = panel->renderer().render(*g->gauge, slider);
        const double marker =
            rows_middle(marker_img, placements[slider].x + 10, 0, marker_img.height() - 1,
                        [](std::uint32_t c) { return c == 0xFF000080u; });
        ASSERT_GE(marker, 0) << "marker not drawn";
        EXPECT_NEAR(marker, drawn, 1.0) << "token " << p.token << " = " << p.value;
        EXPECT_NEAR(marker, text, 1.0) << "token " << p.token << " = " << p.value;
    }
}

} // namespace
