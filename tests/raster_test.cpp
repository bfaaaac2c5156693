#include "bench/draw/number_text.hpp"
#include "bench/draw/raster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace {

host::Bitmap solid(int w, int h, std::uint32_t rgb) {
    host::Bitmap b;
    b.width = w;
    b.height = h;
    b.bits_per_pixel = 24;
    b.pixels.assign(std::size_t(w) * h, rgb);
    return b;
}

// A needle drawn pointing right: a 2-row white bar from column 20 to 79, pivot at (0, 1).
host::Bitmap right_needle() {
    host::Bitmap b = solid(80, 3, 0);
    for (int x = 20; x < 80; ++x)
        b.pixels[80 + x] = host::rgb(255, 255, 255);
    return b;
}

// Bearing, clockwise from straight up, of the weighted centre of the bright pixels of an image,
// seen from (cx, cy) (pixel centres).
double bearing_of_drawn(const bench::Image& img, double cx, double cy) {
    double sx = 0, sy = 0, sw = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const double w = (img.pixel(x, y) >> 24) / 255.0;
            sx += w * (x - cx);
            sy += w * (y - cy);
            sw += w;
        }
    return std::atan2(sx / sw, -sy / sw) * 180.0 / M_PI;
}

TEST(Raster, CompositeSkipsPureBlackAndKeepsPositionsExact) {
    host::Bitmap b = solid(3, 2, host::rgb(10, 20, 30));
    b.pixels[1] = 0;                  // (1, 0) pure black: not drawn
    b.pixels[3] = host::rgb(0, 0, 1); // nearly black is drawn
    const auto sprite = bench::sprite_from_bitmap(b);
    bench::Image canvas(6, 5);
    canvas.clear(0xFFFF0000);
    bench::composite(canvas, sprite, 2, 3);
    EXPECT_EQ(canvas.pixel(2, 3), 0xFF0A141Eu);
    EXPECT_EQ(canvas.pixel(3, 3), 0xFFFF0000u);
    EXPECT_EQ(canvas.pixel(4, 3), 0xFF0A141Eu);
    EXPECT_EQ(canvas.pixel(2, 4), 0xFF000001u);
    EXPECT_EQ(canvas.pixel(1, 3), 0xFFFF0000u);
    EXPECT_EQ(canvas.pixel(5, 4), 0xFFFF0000u);
    EXPECT_EQ(canvas.pixel(2, 2), 0xFFFF0000u);
    // Negative positions clip.
    bench::composite(canvas, sprite, -2, -1);
    EXPECT_EQ(canvas.pixel(0, 0), 0xFF0A141Eu);
}

TEST(Raster, RotatedNeedlePointsAtTheAngleAboutItsPivot) {
    const auto needle = bench::sprite_from_bitmap(right_needle());
    for (double bearing : {-130.6, -90.0, -41.1, 0.0, 13.0, 45.0, 90.0, 113.7, 180.0}) {
        bench::Image canvas(200, 200);
        // Drawn pointing right (bearing 90): turn by bearing - 90.
        bench::composite_rotated(canvas, needle, 0, 1, 100, 100, bearing - 90.0);
        EXPECT_NEAR(bearing_of_drawn(canvas, 100, 100), bearing, 0.5) << bearing;
    }
}

TEST(Raster, UnturnedNeedleLandsPixelExactAndIsSmoothWhenTurned) {
    const auto needle = bench::sprite_from_bitmap(right_needle());
    bench::Image canvas(200, 200);
    bench::composite_rotated(canvas, needle, 0, 1, 100, 50, 0.0);
    EXPECT_EQ(canvas.pixel(120, 50), 0xFFFFFFFFu);
    EXPECT_EQ(canvas.pixel(179, 50), 0xFFFFFFFFu);
    EXPECT_EQ(canvas.pixel(119, 50), 0u);
    EXPECT_EQ(canvas.pixel(150, 49), 0u);
    bench::Image turned(200, 200);
    bench::composite_rotated(turned, needle, 0, 1, 100, 100, 30.0);
    int partial = 0;
    for (auto p : turned.pixels())
        partial += (p >> 24) > 0 && (p >> 24) < 255;
    EXPECT_GT(partial, 20); // resampled, not nearest-neighbour
}

TEST(Raster, ScalingAveragesWhenShrinkingAndKeepsSolidAreasSolid) {
    host::Bitmap stripes = solid(8, 8, host::rgb(200, 200, 200));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; x += 2)
            stripes.pixels[y * 8 + x] = host::rgb(100, 100, 100);
    const auto sprite = bench::sprite_from_bitmap(stripes);
    bench::Image canvas(10, 10);
    bench::composite_scaled(canvas, sprite, 3, 2, 4, 4);
    for (int y = 3; y < 5; ++y)
        for (int x = 4; x < 6; ++x) {
            const int g = canvas.pixel(x, y) & 0xFF;
            EXPECT_NEAR(g, 150, 3) << x << "," << y; // stripes average out, no aliasing
        }
    EXPECT_EQ(canvas.pixel(2, 2), 0u);
    EXPECT_EQ(canvas.pixel(7, 2), 0u);
    EXPECT_EQ(canvas.pixel(3, 6), 0u);

    const auto white = bench::sprite_from_bitmap(solid(20, 20, host::rgb(255, 255, 255)));
    bench::Image big(40, 40);
    bench::composite_scaled(big, white, 0, 0, 30, 30);
    EXPECT_EQ(big.pixel(15, 15), 0xFFFFFFFFu);
    EXPECT_EQ(big.pixel(31, 15), 0u);
}

// Drawing inside a box gives exactly the pixels pixman's compositing gives there, partly covered
// pixels of a shrunk sprite included, and leaves the rest of the image alone.
TEST(Raster, CompositeInABoxMatchesCompositeThere) {
    host::Bitmap b = solid(31, 23, host::rgb(200, 120, 40));
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 31; ++x)
            if ((x * 7 + y * 3) % 5 == 0) b.pixels[std::size_t(y) * 31 + x] = 0; // see-through
    const bench::Image sprite = bench::sprite_from_bitmap(b);
    bench::Image shrunk(20, 15);
    bench::composite_scaled(shrunk, sprite, 0, 0, 20, 15);
    int partly = 0;
    for (std::uint32_t p : shrunk.pixels())
        partly += (p >> 24) > 0 && (p >> 24) < 255;
    ASSERT_GT(partly, 20);
    struct Case {
        int x, y;           // where the sprite's corner lands
        int x0, y0, x1, y1; // the box
    } cases[] = {{5, 4, 0, 0, 40, 30},
                 {5, 4, 9, 6, 17, 12},
                 {-6, -3, 0, 0, 10, 8},
                 {30, 20, 28, 18, 40, 30},
                 {5, 4, 30, 0, 40, 30}};
    for (const auto& c : cases) {
        bench::Image whole(40, 30), boxed(40, 30);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                whole.pixel(x, y) = boxed.pixel(x, y) = 0xFF000000u | (x * 6) << 16 | (y * 8);
        bench::Image reference(40, 30);
        for (std::size_t k = 0; k < whole.pixels().size(); ++k)
            reference.pixels_data()[k] = whole.pixels()[k];
        bench::composite(whole, shrunk, c.x, c.y);
        bench::composite_in(boxed, shrunk, c.x, c.y, c.x0, c.y0, c.x1, c.y1);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool in = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                ASSERT_EQ(boxed.pixel(x, y), in ? whole.pixel(x, y) : reference.pixel(x, y))
                    << "pixel " << x << "," << y << " sprite at " << c.x << "," << c.y;
            }
    }
}

// Turning a needle inside a box gives exactly pixman's bilinear pixels there, at any angle and
// scale, its edges blended over the background included, and nothing outside the box.
TEST(Raster, RotatedInABoxMatchesPixmanThere) {
    host::Bitmap b = right_needle();
    b.pixels[80 + 30] = host::rgb(250, 10, 90);
    b.pixels[2 * 80 + 50] = host::rgb(10, 200, 30);
    const bench::Image needle = bench::sprite_from_bitmap(b);
    auto background = [](bench::Image& img) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.pixel(x, y) = 0xFF000000u | (x * 2) << 16 | (y * 3) << 8 | 0x40;
    };
    for (const double angle : {0.0, 17.3, 45.0, 90.0, 133.7, 180.0, -61.2, 271.0})
        for (const double scale : {1.0, 0.8, 1.5})
            for (const double at : {60.0, 60.35}) {
                bench::Image whole(120, 120), boxed(120, 120), untouched(120, 120);
                background(whole);
                background(boxed);
                background(untouched);
                bench::composite_rotated(whole, needle, 0, 1, at, at - 3, angle, scale, scale);
                const int x0 = 15, y0 = 10, x1 = 105, y1 = 100;
                bench::composite_rotated_in(boxed, needle, 0, 1, at, at - 3, angle, scale, scale,
                                            x0, y0, x1, y1);
                int differing = 0, drawn = 0;
                for (int y = 0; y < 120; ++y)
                    for (int x = 0; x < 120; ++x) {
                        const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
                        differing +=
                            boxed.pixel(x, y) != (in ? whole.pixel(x, y) : untouched.pixel(x, y));
                        drawn += in && whole.pixel(x, y) != untouched.pixel(x, y);
                    }
                EXPECT_GT(drawn, 20) << angle << " degrees at scale " << scale;
                EXPECT_EQ(differing, 0) << angle << " degrees at scale " << scale << " at " << at;
            }
}

// A sprite's shown part is the box of its pixels that are not transparent. A needle turned inside
// several boxes, sampling only that part, gives pixman's pixels in each box and leaves the rest
// of the image alone.
TEST(Raster, RotatedInBoxesKeepsToTheShownPart) {
    const bench::Image needle = bench::sprite_from_bitmap(right_needle());
    const bench::Box shown = bench::shown_part(needle);
    EXPECT_EQ(std::vector<int>({shown.x, shown.y, shown.w, shown.h}),
              std::vector<int>({20, 1, 60, 1}));
    EXPECT_TRUE(bench::shown_part(bench::Image(4, 3)).empty());
    const bench::Box boxes[] = {{10, 10, 50, 100}, {60, 10, 50, 40}, {60, 50, 50, 60}};
    for (const double angle : {0.0, 30.5, 90.0, 201.3, -45.0})
        for (const double scale : {1.0, 1.4}) {
            bench::Image whole(120, 120), boxed(120, 120), untouched(120, 120);
            for (bench::Image* img : {&whole, &boxed, &untouched})
                for (int y = 0; y < 120; ++y)
                    for (int x = 0; x < 120; ++x)
                        img->pixel(x, y) = 0xFF000000u | (x * 2) << 16 | (y * 3) << 8 | 0x40;
            bench::composite_rotated(whole, needle, 0, 1, 60, 57, angle, scale, scale);
            bench::composite_rotated_in(boxed, needle, shown, 0, 1, 60, 57, angle, scale, scale,
                                        boxes);
            int differing = 0, drawn = 0;
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 120; ++x) {
                    bool in = false;
                    for (const bench::Box& b : boxes)
                        in = in || (x >= b.x && x < b.right() && y >= b.y && y < b.bottom());
                    differing +=
                        boxed.pixel(x, y) != (in ? whole.pixel(x, y) : untouched.pixel(x, y));
                    drawn += in && whole.pixel(x, y) != untouched.pixel(x, y);
                }
            EXPECT_GT(drawn, 20) << angle << " degrees at scale " << scale;
            EXPECT_EQ(differing, 0) << angle << " degrees at scale " << scale;
        }
}

// The box turned_box() gives for a turn holds every pixel composite_rotated() draws for it, at
// any angle, scale and pivot, and is at most a few pixels larger than what a solid sprite, which
// reaches its corners, covers. Since composite_rotated() draws only inside that box, the drawing
// must also reach as far as the turned sprite does.
TEST(Raster, TurnedBoxHoldsWhatTheTurnDraws) {
    const bench::Image sprite = bench::sprite_from_bitmap(solid(40, 6, host::rgb(255, 255, 255)));
    struct Case {
        double angle, scale_x, scale_y, pivot_x, pivot_y, at_x, at_y;
    };
    const Case cases[] = {
        {0.0, 1.0, 1.0, 0, 3, 100, 100},
        {30.5, 1.0, 1.0, 0, 3, 100.35, 99.6},
        {90.0, 1.5, 1.5, 20, 3, 100, 100},
        {-133.7, 0.8, 1.2, 5, 1, 90.5, 110},
        {201.3, 2.0, 0.5, 39, 5, 100, 100.25},
        {271.0, 0.6, 0.6, -10, 20, 80, 120},
        // Scaled unevenly after the turn: the sprite, turned to point down, is twice as long.
        {90.0, 0.5, 2.0, 0, 3, 100, 50},
        {45.0, 0.5, 2.0, 0, 3, 100, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.angle << " degrees at scale " << c.scale_x << " x " << c.scale_y);
        bench::Image canvas(200, 200);
        bench::composite_rotated(canvas, sprite, c.pivot_x, c.pivot_y, c.at_x, c.at_y, c.angle,
                                 c.scale_x, c.scale_y);
        int x0 = canvas.width(), y0 = canvas.height(), x1 = 0, y1 = 0; // drawn, x1 and y1 past
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x)
                if (canvas.pixel(x, y) != 0) {
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x + 1);
                    y1 = std::max(y1, y + 1);
                }
        ASSERT_LT(x0, x1);
        const bench::Box box =
            bench::turned_box(sprite.width(), sprite.height(), c.pivot_x, c.pivot_y, c.at_x, c.at_y,
                              c.angle, c.scale_x, c.scale_y);
        EXPECT_LE(box.x, x0);
        EXPECT_LE(box.y, y0);
        EXPECT_GE(box.right(), x1);
        EXPECT_GE(box.bottom(), y1);
        EXPECT_GE(box.x, x0 - 3);
        EXPECT_GE(box.y, y0 - 3);
        EXPECT_LE(box.right(), x1 + 3);
        EXPECT_LE(box.bottom(), y1 + 3);
        // The sprite's pixel (38, 2), near its far end, is drawn where turning it about the
        // pivot and then scaling put it.
        const double r = c.angle * M_PI / 180.0, ux = 38 - c.pivot_x, uy = 2 - c.pivot_y;
        const double end_x = c.at_x + 0.5 + (std::cos(r) * ux - std::sin(r) * uy) * c.scale_x;
        const double end_y = c.at_y + 0.5 + (std::sin(r) * ux + std::cos(r) * uy) * c.scale_y;
        EXPECT_NE(
            canvas.pixel(static_cast<int>(std::floor(end_x)), static_cast<int>(std::floor(end_y))),
            0u)
            << end_x << ", " << end_y;
    }
}

// Numbers as the bench writes them for people, on its pictures, in its messages and on the page:
// printf's %g.
TEST(NumberText, WritesPrintfsShortestForm) {
    const std::pair<double, const char*> cases[] = {
        {2, "2"},
        {0.25, "0.25"},
        {1.5, "1.5"},
        {-3.75, "-3.75"},
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0 / 3, "0.333333"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {123456, "123456"},
        {1234567, "1.23457e+06"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& [v, text] : cases)
        EXPECT_EQ(bench::number_text(v), text) << v;
}

TEST(Raster, WritesPngOverTheBackgroundAndReportsUnwritablePaths) {
    bench::Image img(3, 2);
    img.pixel(0, 0) = 0xFF112233;
    const auto path = std::filesystem::temp_directory_path() / "raster_test.png";
    bench::write_png(img, path, 0x445566);
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes[1], 'P');
    EXPECT_EQ(bytes[2], 'N');
    EXPECT_EQ(bytes[19], 3); // IHDR width
    EXPECT_EQ(bytes[23], 2); // IHDR height
    std::filesystem::remove(path);
    EXPECT_THROW(bench::write_png(img, "/nonexistent-dir/x.png"), std::runtime_error);
}

} // namespace
