// The committed Calvet bitmaps: sizes and depths as the gauges name them, and the pixels that are
// part of the gauges' behaviour rather than decoration: the bar marker, the bar indicator scales
// the marker is calibrated against, the flap indicator panel, the knob image that repeats, the
// all-black background.
#include "host/bitmap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using host::rgb;

std::string res_path(unsigned id) {
    char name[32];
    std::snprintf(name, sizeof name, "/calvet/res/%04x.bmp", id);
    return std::string(SOURCE_DIR) + name;
}

host::Bitmap load(unsigned id) {
    return host::load_bmp_file(res_path(id));
}

std::string hex(std::uint32_t c) {
    char s[16];
    std::snprintf(s, sizeof s, "#%06x", c);
    return s;
}

constexpr std::uint32_t black = rgb(0, 0, 0), white = rgb(255, 255, 255), grey = rgb(128, 128, 128),
                        dark_grey = rgb(72, 72, 72), red = rgb(255, 0, 0),
                        yellow = rgb(255, 255, 0), olive = rgb(128, 128, 0),
                        dark_blue = rgb(0, 0, 128), teal_dark = rgb(0, 64, 64);

// ---- every bitmap: size and depth -------------------------------------------------------

struct Format {
    unsigned id;
    int width, height, depth;
};

const Format formats[] = {
    {0x1000, 164, 116, 8},  {0x1100, 54, 39, 8},    {0x1101, 54, 39, 8},    {0x1200, 31, 29, 8},
    {0x1300, 31, 29, 8},    {0x1301, 31, 29, 8},    {0x1400, 638, 93, 8},   {0x1500, 45, 39, 8},
    {0x1501, 45, 39, 8},    {0x1600, 638, 167, 8},  {0x1700, 25, 6, 4},     {0x1800, 100, 151, 8},
    {0x1900, 35, 6, 4},     {0x2000, 47, 72, 8},    {0x2001, 48, 72, 8},    {0x2002, 48, 72, 8},
    {0x2100, 175, 128, 4},  {0x2200, 102, 101, 24}, {0x2201, 102, 101, 24}, {0x2202, 102, 101, 24},
    {0x2203, 102, 101, 24}, {0x2300, 120, 93, 8},   {0x2400, 55, 55, 8},    {0x2401, 55, 55, 8},
    {0x2402, 55, 55, 8},    {0x2403, 55, 55, 8},    {0x2404, 55, 55, 8},    {0x2500, 113, 111, 8},
    {0x2600, 28, 30, 8},    {0x2700, 37, 22, 8},    {0x2800, 29, 34, 8},    {0x2900, 29, 31, 8},
};

TEST(CalvetArtwork, EveryBitmapHasItsSizeAndDepth) {
    for (const Format& f : formats) {
        SCOPED_TRACE(res_path(f.id));
        host::Bitmap bm = load(f.id);
        EXPECT_EQ(bm.width, f.width);
        EXPECT_EQ(bm.height, f.height);
        EXPECT_EQ(bm.bits_per_pixel, f.depth);
        if (f.depth == 24) {
            EXPECT_EQ(bm.palette_size, 0);
        } else {
            EXPECT_GT(bm.palette_size, 1);
            EXPECT_LE(bm.palette_size, 1 << f.depth);
        }
        // Every picture draws something except the panel-light background.
        bool drawn = false;
        for (std::uint32_t p : bm.pixels)
            drawn = drawn || p != black;
        EXPECT_EQ(drawn, f.id != 0x1200);
    }
}

// ---- small exact pictures ---------------------------------------------------------------

// The bar marker and the flap bar: dark blue, the rounded end made by black corner pixels: the
// two end pixels of the top and bottom rows and the end pixel of the second and fifth rows.
void expect_rounded_bar(const host::Bitmap& bm, bool round_right) {
    for (int y = 0; y < bm.height; ++y)
        for (int x = 0; x < bm.width; ++x) {
            const int from_end = round_right ? bm.width - 1 - x : x;
            const bool corner =
                ((y == 0 || y == 5) && from_end < 2) || ((y == 1 || y == 4) && from_end == 0);
            EXPECT_EQ(hex(bm.at(x, y)), hex(corner ? black : dark_blue)) << x << "," << y;
        }
}

TEST(CalvetArtwork, BarMarkerIsDarkBlueRoundedOnTheRight) {
    expect_rounded_bar(load(0x1700), true);
}

TEST(CalvetArtwork, FlapBarIsDarkBlueRoundedOnTheLeft) {
    expect_rounded_bar(load(0x1900), false);
}

TEST(CalvetArtwork, PanelLightBackgroundIsAllBlack) {
    host::Bitmap bm = load(0x1200);
    for (std::uint32_t p : bm.pixels)
        ASSERT_EQ(hex(p), hex(black));
}

std::vector<char> bytes(unsigned id) {
    std::ifstream f(res_path(id), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(CalvetArtwork, FuelKnobImageTwoIsImageZeroByteForByte) {
    const std::vector<char> up = bytes(0x2200);
    ASSERT_FALSE(up.empty());
    EXPECT_EQ(up, bytes(0x2202));
    // The left and right pictures are different pictures.
    EXPECT_NE(up, bytes(0x2201));
    EXPECT_NE(up, bytes(0x2203));
    EXPECT_NE(bytes(0x2201), bytes(0x2203));
}

// ---- the bar indicator background -------------------------------------------------------

struct Band {
    int row0, row1;
    std::uint32_t colour;
};

struct Bar {
    const char* name;
    int frame_x, frame_y; // outer edge's top-left; frame 39 x 147, column outlines at +24, +32
    std::uint32_t outline;
    std::vector<Band> fill;  // bands, then the black marks over them
    std::vector<int> dashes; // rows of the printed volts' dashes
};

const std::vector<Bar> bars = {
    {"oil temperature",
     57,
     11,
     dark_grey,
     {{21, 31, red}, {32, 42, yellow}, {43, 138, white}, {139, 151, red}},
     {}},
    {"oil pressure",
     157,
     11,
     dark_grey,
     {{21, 31, red}, {32, 42, yellow}, {43, 115, white}, {116, 151, red}},
     {}},
    {"fuel pressure", 253, 11, dark_grey, {{21, 115, white}, {116, 151, red}}, {}},
    {"fuel quantity, left",
     353,
     11,
     dark_grey,
     {{21, 131, white},
      {132, 151, red},
      {42, 49, black},
      {68, 76, black},
      {96, 104, black},
      {124, 131, black}},
     {}},
    {"fuel quantity, right",
     451,
     12,
     dark_grey,
     {{22, 132, white},
      {133, 152, red},
      {43, 50, black},
      {69, 77, black},
      {97, 105, black},
      {125, 132, black}},
     {}},
    {"voltage",
     547,
     12,
     black,
     {{22, 40, red}, {41, 92, olive}, {93, 116, yellow}, {117, 152, red}},
     {30, 51, 72, 92, 114, 136}},
};

std::uint32_t expected_fill(const Bar& b, int row) {
    std::uint32_t c = 0xffffffff; // none
    for (const Band& band : b.fill)
        if (row >= band.row0 && row <= band.row1) c = band.colour;
    return c;
}

TEST(CalvetArtwork, BarIndicatorFramesAndScaleColumnsStandOnTheirRows) {
    host::Bitmap bm = load(0x1600);
    // Dark teal edge along the top and left.
    for (int x = 0; x < bm.width; x += 7)
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(hex(bm.at(x, y)), hex(teal_dark)) << x << "," << y;
    for (int y = 0; y < bm.height; y += 7)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(hex(bm.at(x, y)), hex(teal_dark)) << x << "," << y;

    for (const Bar& b : bars) {
        SCOPED_TRACE(b.name);
        const int x0 = b.frame_x, y0 = b.frame_y, xl = x0 + 24, xr = x0 + 32;
        const int top = y0 + 10, bottom = y0 + 140; // first and last row of the fill
        // Grey outer edge all round, dark border round the inner area, white inside it (right
        // of the column, where nothing is printed).
        for (int x = x0; x <= x0 + 38; ++x) {
            EXPECT_EQ(hex(bm.at(x, y0)), hex(grey)) << x;
            EXPECT_EQ(hex(bm.at(x, y0 + 146)), hex(grey)) << x;
        }
        for (int y = y0; y <= y0 + 146; ++y) {
            EXPECT_EQ(hex(bm.at(x0, y)), hex(grey)) << y;
            EXPECT_EQ(hex(bm.at(x0 + 38, y)), hex(grey)) << y;
            if (y >= y0 + 6 && y <= y0 + 143) {
                EXPECT_EQ(hex(bm.at(x0 + 6, y)), hex(dark_grey)) << y;
                EXPECT_EQ(hex(bm.at(x0 + 35, y)), hex(dark_grey)) << y;
            }
            if (y >= y0 + 7 && y <= y0 + 142) {
                EXPECT_EQ(hex(bm.at(xr + 1, y)), hex(white)) << y;
                EXPECT_EQ(hex(bm.at(xr + 2, y)), hex(white)) << y;
            }
        }
        // Outline rows above and below the column.
        for (int x = xl; x <= xr; ++x) {
            EXPECT_EQ(hex(bm.at(x, top - 1)), hex(b.outline)) << x;
            EXPECT_EQ(hex(bm.at(x, bottom + 1)), hex(b.outline)) << x;
        }
        for (int y = top; y <= bottom; ++y) {
            const std::uint32_t fill = expected_fill(b, y);
            ASSERT_NE(fill, 0xffffffffu) << "row " << y << " has no band in the table";
            // A mark covers the fill and the left outline; the right outline always stands.
            EXPECT_EQ(hex(bm.at(xl, y)), hex(fill == black ? black : b.outline)) << "row " << y;
            EXPECT_EQ(hex(bm.at(xr, y)), hex(b.outline)) << "row " << y;
            for (int x = xl + 1; x < xr; ++x)
                EXPECT_EQ(hex(bm.at(x, y)), hex(fill)) << x << "," << y;
        }
        // Printed dashes: one grey row just left of the column, white above and below.
        for (int row : b.dashes) {
            EXPECT_EQ(hex(bm.at(xl - 3, row)), hex(grey)) << "dash " << row;
            EXPECT_EQ(hex(bm.at(xl - 3, row - 1)), hex(white)) << "dash " << row;
            EXPECT_EQ(hex(bm.at(xl - 3, row + 1)), hex(white)) << "dash " << row;
        }
    }
}

// Where the sliders put the marker: its top row at 148 - |scale| x value, so its middle at
// 150.5 - |scale| x value. At each printed value the middle must fall on the printed feature.
struct Reading {
    int bar;      // index into `bars`
    double scale; // pixels per unit
    double value;
    enum Kind { Edge, Mark, Printed, Dash } kind;
    std::uint32_t above = 0, below = 0; // Edge: fill colour above and below the edge
};

const Reading readings[] = {
    {0, 0.07, 171.4, Reading::Edge, white, red},
    {0, 0.07, 1542.9, Reading::Edge, yellow, white},
    {0, 0.07, 1700, Reading::Edge, red, yellow},
    {0, 0.07, 1857.1, Reading::Edge, dark_grey, red},
    {1, 0.007, 5000, Reading::Edge, white, red},
    {1, 0.007, 15428.6, Reading::Edge, yellow, white},
    {1, 0.007, 17000, Reading::Edge, red, yellow},
    {1, 0.007, 18571.4, Reading::Edge, dark_grey, red},
    {2, 0.015, 2333.3, Reading::Edge, white, red},
    {2, 0.015, 8666.7, Reading::Edge, dark_grey, white},
    {3, 4.5, 5.1, Reading::Mark},
    {3, 4.5, 11.2, Reading::Mark},
    {3, 4.5, 17.4, Reading::Mark},
    {3, 4.5, 23.3, Reading::Mark},
    {3, 4.5, 28.4, Reading::Printed},
    {4, 4.5, 4.9, Reading::Mark},
    {4, 4.5, 11.0, Reading::Mark},
    {4, 4.5, 17.2, Reading::Mark},
    {4, 4.5, 23.1, Reading::Mark},
    {4, 4.5, 28.2, Reading::Printed},
    {5, 3.0, 4.8, Reading::Dash},
    {5, 3.0, 12.2, Reading::Dash},
    {5, 3.0, 19.5, Reading::Dash},
    {5, 3.0, 26.2, Reading::Dash},
    {5, 3.0, 33.2, Reading::Dash},
    {5, 3.0, 40.2, Reading::Dash},
};

TEST(CalvetArtwork, MarkerLandsOnThePrintedScaleAtThePrintedValues) {
    host::Bitmap bm = load(0x1600);
    for (const Reading& r : readings) {
        const Bar& b = bars[r.bar];
        SCOPED_TRACE(std::string(b.name) + " at " + std::to_string(r.value));
        const int xl = b.frame_x + 24, fill_x = xl + 4;
        const double middle = 150.5 - r.scale * r.value;
        const int row = static_cast<int>(std::lround(middle));
        switch (r.kind) {
        case Reading::Edge: {
            // The middle lies on the boundary between two rows of different colour.
            const int above = static_cast<int>(std::lround(middle - 0.5));
            EXPECT_EQ(hex(bm.at(fill_x, above)), hex(r.above));
            EXPECT_EQ(hex(bm.at(fill_x, above + 1)), hex(r.below));
            break;
        }
        case Reading::Mark:
            // Well inside the mark: three rows black on either side of the middle.
            for (int y = row - 3; y <= row + 3; ++y)
                EXPECT_EQ(hex(bm.at(fill_x, y)), hex(black)) << "row " << y;
            break;
        case Reading::Printed: {
            // No mark, but the fraction printed left of the column on that row.
            EXPECT_EQ(hex(bm.at(fill_x, row)), hex(white));
            bool ink = false;
            for (int x = b.frame_x + 7; x < xl; ++x)
                ink = ink || bm.at(x, row) != white;
            EXPECT_TRUE(ink) << "nothing printed on row " << row;
            break;
        }
        case Reading::Dash:
            EXPECT_EQ(hex(bm.at(xl - 3, row)), hex(grey)) << "row " << row;
            break;
        }
    }
}

// ---- the flap indicator -----------------------------------------------------------------

int darkness(std::uint32_t c) {
    return 765 - (((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255));
}

TEST(CalvetArtwork, FlapIndicatorPanelIsWhiteWithItsTwoDots) {
    host::Bitmap bm = load(0x1800);
    struct Dot {
        int row0, row1;
    };
    const Dot dots[] = {{58, 67}, {133, 137}};
    auto in_dot = [&](int y) {
        for (const Dot& d : dots)
            if (y >= d.row0 && y <= d.row1) return true;
        return false;
    };
    // White everywhere on the panel outside the dots' rows.
    for (int y = 20; y <= 147; ++y)
        for (int x = 5; x <= 37; ++x)
            if (!in_dot(y)) {
                EXPECT_EQ(hex(bm.at(x, y)), hex(white)) << x << "," << y;
            }
    // The panel is framed: its surround is not white.
    for (int y = 20; y <= 147; y += 9) {
        EXPECT_NE(bm.at(4, y), white) << y;
        EXPECT_NE(bm.at(38, y), white) << y;
    }
    for (int x = 5; x <= 37; x += 4) {
        EXPECT_NE(bm.at(x, 19), white) << x;
        EXPECT_NE(bm.at(x, 148), white) << x;
    }
    // Each dot: its first and last rows carry ink, its middle is black, and the rows of its
    // band outside the dot itself stay white.
    for (const Dot& d : dots) {
        SCOPED_TRACE("dot rows " + std::to_string(d.row0) + "-" + std::to_string(d.row1));
        for (int y : {d.row0, d.row1}) {
            int darkest = 0;
            for (int x = 5; x <= 37; ++x)
                darkest = std::max(darkest, darkness(bm.at(x, y)));
            EXPECT_GT(darkest, 380) << "row " << y;
        }
        int black_in_middle = 0, ink_columns = 0;
        for (int x = 5; x <= 37; ++x) {
            black_in_middle += bm.at(x, (d.row0 + d.row1) / 2) == black;
            bool ink = false;
            for (int y = d.row0; y <= d.row1; ++y)
                ink = ink || bm.at(x, y) != white;
            ink_columns += ink;
        }
        EXPECT_GE(black_in_middle, (d.row1 - d.row0) / 2);
        EXPECT_LE(ink_columns, d.row1 - d.row0 + 3) << "a round dot, not a bar";
    }
}

} // namespace
