// The renderer drawing the real .gau files: needle angles measured from rendered pixels, icon
// and slider positions, and the bar markers on the printed marks of the bar gauges.
#include "bench/panel/panel.hpp"

#include "real_panel.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Returns the index of the first element whose kind matches, or -1 when no element has it.
int element_of_kind(const host::Gauge& g, std::uint32_t kind) {
    for (std::size_t i = 0; i < g.elements().size(); ++i)
        if (g.elements()[i].kind == kind) return static_cast<int>(i);
    return -1;
}

// Bearing of the drawn pixels' weighted centre seen from the pivot, clockwise from up.
double drawn_bearing(const bench::Image& img, double px, double py) {
    // The sums run over every pixel of the image, weighting each pixel's offset from the pivot by
    // its alpha. Fully transparent pixels add nothing, so only what was drawn pulls the centre.
    double sx = 0, sy = 0, sw = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // The alpha is the top byte of the pixel: 255 weighs 1.0 and 128 weighs about 0.502.
            const double w = (img.pixel(x, y) >> 24) / 255.0;
            sx += w * (x - px);
            sy += w * (y - py);
            sw += w;
        }
    // This needs drawn weight worth at least fifty fully opaque pixels before the mean is trusted.
    // It records a failure but does not stop the test.
    EXPECT_GT(sw, 50.0) << "needle not drawn";
    // The mean offset (sx/sw, sy/sw) is taken from a pivot moved to the origin, so the bearing is
    // that of the drawn centre as seen from the pivot.
    return bench::bearing_degrees(0, 0, sx / sw, sy / sw);
}

struct NeedleCase {
    const char* gauge;
    std::uint32_t token;
    double token_value;
    double expected_bearing;
};

// Dunmere: degrees Rankine for each table value; Pellow: rpm with the scale token making the
// tachometer read token 136 directly; Wrenfield: the two ends of its range.
double rankine(double c) {
    // Converts Celsius to Rankine. For example, 100 gives 100 × 9/5 + 491.67 = 671.67, and 0 gives
    // 491.67.
    return c * 9.0 / 5.0 + 491.67;
}

// Each case pins a token, ticks, and draws the needle alone. The measured bearing is compared with
// the bearing from the needle's pivot to a point on the printed dial, so the test holds dial
// points rather than angles.
TEST(Render, NeedlesPointAtEachTablePointWithinOneDegree) {
    auto panel = real_panel();
    // Token 154 is pinned once before the loop rather than per case. It therefore stands for every
    // Pellow case below.
    panel->pin(154, 65536.0);
    // x and y are pixels on the printed scale where the needle must point for that value.
    const struct {
        const char* gauge;
        std::uint32_t token;
        double value;
        int x, y;
    } table_points[] = {
        {"dunmere", 415, rankine(0), 55, 115},
        {"dunmere", 415, rankine(50), 82, 100},
        {"dunmere", 415, rankine(100), 115, 80},
        {"dunmere", 415, rankine(125), 135, 85},
        {"dunmere", 415, rankine(150), 150, 85},
        {"dunmere", 415, rankine(200), 188, 78},
        {"dunmere", 415, rankine(230), 213, 85},
        {"dunmere", 415, rankine(300), 246, 15},
        {"pellow", 136, 0, 74, 217},
        {"pellow", 136, 500, 48, 159},
        {"pellow", 136, 1000, 62, 97},
        {"pellow", 136, 1500, 108, 52},
        {"pellow", 136, 2000, 172, 45},
        {"pellow", 136, 2500, 228, 75},
        {"pellow", 136, 3000, 258, 132},
        {"pellow", 136, 3500, 249, 194},
    };
    for (const auto& c : table_points) {
        auto* g = panel->find(c.gauge);
        ASSERT_NE(g, nullptr);
        panel->pin(c.token, c.value);
        panel->tick();
        const int needle = element_of_kind(*g->gauge, panel::kNeedle);
        // The needle's record supplies its pivot, h.x and h.y, in gauge pixels.
        const auto& h = *g->gauge->elements()[needle].record;
        const double expected = bench::bearing_degrees(h.x, h.y, c.x, c.y);
        // drawn_bearing weighs every pixel that has alpha. The image passed to it must therefore
        // hold the needle's pixels for the centre to follow the needle.
        const auto img = panel->renderer().render(*g->gauge, needle);
        EXPECT_NEAR(drawn_bearing(img, h.x, h.y), expected, 1.0) << c.gauge << " " << c.value;
    }
}

// The three pairs give the token value and the bearing expected clockwise from up. Two pairs sit
// at the range ends, 0 and 16384, and one sits in between.
TEST(Render, WrenfieldNeedleTurnsByItsValueInDegreesUnderTheOverlay) {
    auto panel = real_panel();
    auto* g = panel->find("Wrenfield");
    ASSERT_NE(g, nullptr);
    const int needle = element_of_kind(*g->gauge, panel::kNeedle);
    const auto& h = *g->gauge->elements()[needle].record;
    for (const auto& [token_value, bearing] :
         {std::pair{0.0, -53.0}, std::pair{16384.0, 47.0}, std::pair{80.0 * 16384 / 140, 7.0}}) {
        panel->pin(147, token_value);
        panel->tick();
        const auto img = panel->renderer().render(*g->gauge, needle);
        EXPECT_NEAR(drawn_bearing(img, h.x, h.y), bearing, 1.0) << token_value;
    }
    // The overlay, a child of the needle, is drawn after it: the needle vanishes below row 171.
    panel->pin(147, 16384.0);
    panel->tick();
    const auto whole = panel->renderer().render(*g->gauge);
    // needle + 1 is the overlay element, the needle's child.
    const auto overlay = panel->renderer().render(*g->gauge, needle + 1);
    // In rows 172–199 and columns 140–159, every fully opaque overlay pixel must appear unchanged
    // in the whole gauge. This shows the overlay lies on top wherever it covers the needle.
    for (int y = 172; y < 200; ++y)
        for (int x = 140; x < 160; ++x)
            if (overlay.pixel(x, y) >> 24 == 255) {
                ASSERT_EQ(whole.pixel(x, y), overlay.pixel(x, y)) << x << "," << y;
            }
}

// A value of 5000 lies far past the table's top entry, rankine(300) = 1031.67. The bearing must
// therefore be that of the last table point, (246, 15).
TEST(Render, OutOfRangeNeedleValuesStopAtTheTableEnds) {
    auto panel = real_panel();
    auto* g = panel->find("dunmere");
    const int needle = element_of_kind(*g->gauge, panel::kNeedle);
    // Bypass the callback's own clamp: the renderer must clamp the shown value itself.
    const auto& h = *g->gauge->elements()[needle].record;
    panel->pin(415, 5000.0);
    panel->tick();
    // place computes each element's placement without drawing. The 1e-9 tolerance demands an exact
    // clamp to the end point, not an approximate one.
    const auto placements = panel->renderer().place(*g->gauge);
    EXPECT_NEAR(placements[needle].bearing, bench::bearing_degrees(h.x, h.y, 246, 15), 1e-9);
}

// Every non-black pixel of the bitmap stands unchanged at (x, y) of the image.
void expect_bitmap_at(const bench::Image& img, const host::Bitmap& bm, int x, int y,
                      const std::string& what) {
    // Only the low 24 bits of a bitmap pixel are compared. Pure black counts as transparent and is
    // skipped; every other pixel must appear in the image fully opaque with the same colour.
    int mismatches = 0;
    for (int by = 0; by < bm.height; ++by)
        for (int bx = 0; bx < bm.width; ++bx) {
            const std::uint32_t c = bm.at(bx, by) & 0xFFFFFF;
            if (c == 0) continue;
            // The boolean comparison adds 0 or 1, so the count is the number of differing pixels.
            mismatches += img.pixel(x + bx, y + by) != (0xFF000000u | c);
        }
    EXPECT_EQ(mismatches, 0) << what;
}

TEST(Render, IconsShowTheirImageExactlyAtTheirPosition) {
    auto panel = real_panel();
    struct Case {
        const char* gauge;
        std::uint32_t token;
        double value;
        int element;
        std::uint32_t bitmap;
        int x, y;
    };
    // Each case names the element whose bitmap id and position it checks. Fuel_Switch maps value 3
    // to 0x2203, 2 to 0x2201 and 9 to 0x2200, so the chosen id is pinned case by case rather than
    // computed from the value.
    const Case cases[] = {
        {"Master_Switches", 364, 1, 2, 0x1101, 13, 36},
        {"Master_Switches", 364, 0, 2, 0x1100, 13, 36},
        {"Master_Switches", 363, 1, 1, 0x1101, 97, 36},
        {"PanelLight_Switch", 10, 1, 1, 0x1301, 0, 0},
        {"Fuel_Switch", 307, 3, 1, 0x2203, 36, 25},
        {"Fuel_Switch", 307, 2, 1, 0x2201, 36, 25},
        {"Fuel_Switch", 307, 9, 1, 0x2200, 36, 25},
        {"Misc_Switches", 11, 1, 3, 0x1501, 220, 1},
    };
    for (const auto& c : cases) {
        auto* g = panel->find(c.gauge);
        ASSERT_NE(g, nullptr) << c.gauge;
        panel->pin(c.token, c.value);
        panel->tick();
        // The placement is checked first, then the drawn pixels. An icon reported at the right
        // spot but drawn elsewhere therefore still fails.
        const auto placements = panel->renderer().place(*g->gauge);
        EXPECT_EQ(placements[c.element].bitmap_id, c.bitmap) << c.gauge;
        EXPECT_EQ(placements[c.element].x, c.x) << c.gauge;
        EXPECT_EQ(placements[c.element].y, c.y) << c.gauge;
        const auto img = panel->renderer().render(*g->gauge, c.element);
        expect_bitmap_at(img, g->gauge->module().bitmap(c.bitmap), c.x, c.y, c.gauge);
    }
}

TEST(Render, SlidersMoveByValueTimesScaleRounded) {
    auto panel = real_panel();
    struct Case {
        const char* gauge;
        std::uint32_t token;
        double value;
        int element;
        int x, y;
    };
    // y is 148 plus the rounded offset, and halves go away from zero. For example, −4.5 × 19.5 =
    // −58.5 gives −59, so y = 89.
    const Case cases[] = {
        {"Misc_Gauges", 304, 11.2, 4, 361, 148 - 50}, // -4.5 x 11.2 = -50.4
        {"Misc_Gauges", 753, 19.5, 6, 555, 148 - 59}, // -58.5 rounds away from zero
        {"Misc_Gauges", 416, 0, 1, 64, 148},
        {"Flaps", 329, 16380, 1, 11, 134}, // 0.0065 x 16380 = 106.47
        {"Quadrant", 392, 1.0, 4, 26, 0},  // throttle knob fully forward
        {"Quadrant", 393, 0.5, 2, 84, 40}, // mixture knob half way
    };
    for (const auto& c : cases) {
        auto* g = panel->find(c.gauge);
        ASSERT_NE(g, nullptr) << c.gauge;
        panel->pin(c.token, c.value);
        panel->tick();
        // The bitmap checked below is the one placement chose, p.bitmap_id, drawn at p.x and p.y.
        const auto p = panel->renderer().place(*g->gauge)[c.element];
        EXPECT_EQ(p.x, c.x) << c.gauge << " " << c.token;
        EXPECT_EQ(p.y, c.y) << c.gauge << " " << c.token;
        const auto img = panel->renderer().render(*g->gauge, c.element);
        expect_bitmap_at(img, g->gauge->module().bitmap(p.bitmap_id), p.x, p.y, c.gauge);
    }
}

// The rows of the drawn bar marker (dark blue) in column x: its middle row.
double marker_middle(const bench::Image& img, int x) {
    // Scans column x for opaque dark blue (0xFF000080), noting the first and last matching rows.
    // Rows 98 to 101 give 99.5. With no match, both stay −1 and −1 is returned after the recorded
    // failure.
    int top = -1, bottom = -1;
    for (int y = 0; y < img.height(); ++y)
        if (img.pixel(x, y) == 0xFF000080u) {
            if (top < 0) top = y;
            bottom = y;
        }
    EXPECT_GE(top, 0) << "no marker in column " << x;
    return (top + bottom) / 2.0;
}

TEST(Render, BarMarkersSitOnThePrintedMarks) {
    auto panel = real_panel();
    auto* g = panel->find("Misc_Gauges");
    ASSERT_NE(g, nullptr);
    struct Mark {
        std::uint32_t token;
        int element;
        int slider_x;
        double value;
        double mark_row; // middle of the printed mark
    };
    // As a value rises, its mark row falls. For token 304, 5.1 sits at row 127.5 and 28.4 at row
    // 22.5, so the marker climbs with the value.
    const Mark marks[] = {
        {304, 4, 361, 5.1, 127.5}, {304, 4, 361, 11.2, 100},  {304, 4, 361, 17.4, 72},
        {304, 4, 361, 23.3, 45.5}, {304, 4, 361, 28.4, 22.5}, {303, 5, 458, 4.9, 128.5},
        {303, 5, 458, 11.0, 101},  {303, 5, 458, 17.2, 73},   {303, 5, 458, 23.1, 46.5},
        {303, 5, 458, 28.2, 23.5}, {753, 6, 555, 4.8, 136},   {753, 6, 555, 12.2, 114},
        {753, 6, 555, 19.5, 92},   {753, 6, 555, 26.2, 72},   {753, 6, 555, 33.2, 51},
        {753, 6, 555, 40.2, 30},
    };
    for (const auto& m : marks) {
        panel->pin(m.token, m.value);
        panel->tick();
        const auto img = panel->renderer().render(*g->gauge, m.element);
        // The marker is sampled ten pixels right of the slider's x.
        EXPECT_NEAR(marker_middle(img, m.slider_x + 10), m.mark_row, 1.0)
            << m.token << " = " << m.value;
    }
}

TEST(Render, PanelDrawsEveryGaugeScaledIntoItsPlace) {
    auto panel = real_panel();
    panel->tick();
    // At each scale the frame's width must be the panel width times the scale, rounded to nearest.
    for (double scale : {1.0, 0.5, 1.5}) {
        const auto& img = panel->render(scale);
        EXPECT_EQ(img.width(), std::lround(panel->width() * scale));
        for (const auto& g : panel->gauges()) {
            // A good part of the gauge's place is its own drawing, not what lies under it.
            const auto& under = panel->backdrop(scale);
            int drawn = 0, area = 0;
            // The scaled box edges are truncated by int(). For example, g.y = 15 at scale 0.5
            // starts at row 7.
            for (int y = int(g.y * scale); y < int((g.y + g.height) * scale); ++y)
                for (int x = int(g.x * scale); x < int((g.x + g.width) * scale); ++x) {
                    ++area;
                    drawn += img.pixel(x, y) != under.pixel(x, y);
                }
            // area / 10 is integer division. A 50 × 50 scaled box needs more than 250 pixels
            // differing from the backdrop.
            EXPECT_GT(drawn, area / 10) << g.name << " at scale " << scale;
        }
    }
    // The renderer must report no problems after drawing all three scales.
    EXPECT_TRUE(panel->renderer().problems().empty());
}

} // namespace

namespace {

// Drawing only what moved gives the same frame as drawing every gauge again.
TEST(Render, IncrementalFramesEqualFullRedraws) {
    // Unlike real_panel, this leaves the model on, so the key events below drive what the gauges
    // show.
    bench::PanelOptions options;
    options.gauges_dir = DIST_DIR;
    auto panel = bench::Panel::open({}, options);
    auto& ac = panel->aircraft();
    ac.key_event(66241, 1);
    ac.key_event(65957, 0);
    ac.key_event(65773, 16384);
    ac.key_event(65931, 0);
    for (double scale : {1.0, 0.75}) {
        // With 300 ticks and a render on every third, the frame builds up from partial redraws.
        // The events at ticks 150 and 200 change state mid-run.
        for (int i = 0; i < 300; ++i) {
            if (i == 150) ac.key_event(65697, 12000);
            if (i == 200) ac.key_event(65603, 1);
            panel->tick();
            if (i % 3 == 0) panel->render(scale);
        }
        const auto& incremental = panel->render(scale);
        // render returns a reference, so the incremental frame's pixels are copied before the full
        // redraw.
        const std::vector<std::uint32_t> kept = incremental.pixels();
        // invalidate makes the next render draw every gauge again, giving the reference frame.
        panel->invalidate();
        const auto& full = panel->render(scale);
        // A needle is drawn again once it has turned more than a fiftieth of a degree, so the
        // kept frame may show it up to that much behind: a few hundredths of a pixel at the tip.
        int worst = 0;
        // Each pixel's four bytes are compared one by one. The largest difference on any channel
        // of any pixel must not exceed 16 out of 255.
        for (std::size_t k = 0; k < kept.size(); ++k)
            for (int shift : {0, 8, 16, 24})
                worst = std::max(worst, std::abs(int(kept[k] >> shift & 0xFF) -
                                                 int(full.pixels()[k] >> shift & 0xFF)));
        EXPECT_LE(worst, 16) << "scale " << scale;
    }
}

} // namespace

namespace {

// A frame drawn from the gauges' cached layers has exactly the pixels of the backdrop (the
// example panel's background) and every element of every gauge composited in tree order inside
// its gauge's place.
TEST(Render, LayeredFramesEqualEveryElementComposited) {
    bench::PanelOptions options;
    options.gauges_dir = DIST_DIR;
    auto panel = bench::Panel::open({}, options);
    auto& ac = panel->aircraft();
    ac.key_event(66241, 1);
    ac.key_event(65957, 0);
    ac.key_event(65773, 16384);
    ac.key_event(65931, 0);
    auto& renderer = panel->renderer();
    for (double scale : {1.0, 0.75, 1.5}) {
        // The render after every tick keeps the layers cached before the final comparison.
        for (int i = 0; i < 60; ++i) {
            if (i == 30) ac.key_event(65697, 9000);
            panel->tick();
            panel->render(scale);
        }
        panel->invalidate();
        const auto& frame = panel->render(scale);
        // The expected frame is built independently: the backdrop is copied in, then each gauge is
        // drawn scaled into its box.
        bench::Image plain(frame.width(), frame.height());
        const auto& under = panel->backdrop(scale);
        std::copy(under.pixels().begin(), under.pixels().end(), plain.pixels_data());
        for (const auto& g : panel->gauges()) {
            // The box edges are rounded to nearest, and each side is at least one pixel. For
            // example, x = 10 and width 1 at scale 0.75 give x0 = lround(7.5) = 8 and lround(8.25)
            // = 8, so x1 becomes 9.
            const int x0 = std::lround(g.x * scale), y0 = std::lround(g.y * scale);
            const int x1 = std::max<int>(std::lround((g.x + g.width) * scale), x0 + 1);
            const int y1 = std::max<int>(std::lround((g.y + g.height) * scale), y0 + 1);
            // Each axis scales the gauge's own size to its box. The max with 1 keeps a zero-sized
            // gauge from dividing by zero.
            const double sx = double(x1 - x0) / std::max(g.gauge->width(), 1);
            const double sy = double(y1 - y0) / std::max(g.gauge->height(), 1);
            // The clip keeps each gauge's drawing inside its own box, as the frame does.
            const bench::Box clip{x0, y0, x1 - x0, y1 - y0};
            renderer.draw_scaled(plain, *g.gauge, renderer.place(*g.gauge), x0, y0, sx, sy, &clip);
        }
        int differing = 0;
        for (std::size_t k = 0; k < plain.pixels().size(); ++k)
            differing += plain.pixels()[k] != frame.pixels()[k];
        // Unlike the incremental test, this demands exact equality of every pixel.
        EXPECT_EQ(differing, 0) << "scale " << scale;
    }
}

} // namespace

namespace {

TEST(Render, PanelWithMissingModulesAndGaugesStillLoadsTheRest) {
    // gauge00 is given a width of 150. gauge01 names a missing module, and gauge02 uses a dot and
    // a lower-case module name. gauge03 sits at a negative x, and gauge04's x is not a number.
    const char* cfg = "[Window00]\n"
                      "size_mm=400,300\n"
                      "gauge00=Dunmere!dunmere, 0, 0, 150\n"
                      "gauge01=Nowhere!Thing, 10, 10\n"
                      "gauge02=calvet.Not_A_Gauge, 10, 10\n"
                      "gauge03=CALVET!Flaps, -20, 100\n"
                      "gauge04=Calvet!Flaps, x, 100\n";
    bench::PanelOptions options;
    options.gauges_dir = DIST_DIR;
    auto panel = bench::Panel::from_config(bench::parse_panel_config(cfg, "p.cfg"), {}, options);
    const auto& problems = panel->problems();
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0].rfind("p.cfg:7: gauge04: x is not a whole number", 0), 0u);
    EXPECT_EQ(problems[1].rfind("p.cfg:4: module Nowhere.gau not found in ", 0), 0u);
    EXPECT_EQ(problems[2], "p.cfg:5: module Calvet has no gauge \"Not_A_Gauge\"");
    ASSERT_EQ(panel->gauges().size(), 2u);
    EXPECT_EQ(panel->gauges()[0].width, 150);
    // The height follows the dial's proportions: 150 × 302 / 302 = 150.
    EXPECT_EQ(panel->gauges()[0].height, 150); // proportions of the 302 x 302 dial
    EXPECT_EQ(panel->gauges()[1].x, -20);
    // With no width given, the gauge takes its background's own width of 100.
    EXPECT_EQ(panel->gauges()[1].width, 100); // the Flaps background's own size
    panel->tick();
    const auto& img = panel->render(1.0);
    EXPECT_EQ(img.width(), 400);
}

} // namespace

namespace {

TEST(Render, FailedElementsAreDrawnDeadAtValueZero) {
    auto panel = real_panel();
    auto* bars = panel->find("Misc_Gauges");
    auto* cht = panel->find("dunmere");
    panel->pin(304, 20.0);
    panel->pin(415, 800.0);
    panel->tick();
    EXPECT_EQ(panel->renderer().place(*bars->gauge)[4].y, 148 - 90);
    // Failure key 20 covers both the bar at element 4 and dunmere's needle. Both are then placed
    // as at value 0: y = 148, and the bearing to the first table point (55, 115).
    panel->system().set_failure(20);
    panel->tick();
    EXPECT_EQ(panel->renderer().place(*bars->gauge)[4].y, 148);
    const auto needle = panel->renderer().place(*cht->gauge)[1];
    EXPECT_NEAR(needle.bearing, bench::bearing_degrees(151, 225, 55, 115), 1e-9);
    // Wrenfield's needle fails with key 1 only.
    auto* oil = panel->find("Wrenfield");
    panel->pin(147, 16384.0);
    panel->tick();
    // Wrenfield keeps the 47° angle that 16384 gives, since key 20 does not touch it.
    EXPECT_NEAR(panel->renderer().place(*oil->gauge)[1].angle, 47.0, 1e-9);
}

} // namespace
