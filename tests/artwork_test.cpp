// The committed bitmaps the modules are built from: their sizes and depths, and the pixels whose
// colour the gauges depend on (the undrawn pure black parts and the needles' bars).
#include "host/bitmap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>

namespace {

const host::Bitmap& bitmap(const std::string& file) {
    static std::map<std::string, host::Bitmap> cache;
    auto it = cache.find(file);
    if (it == cache.end())
        it = cache.emplace(file, host::load_bmp_file(std::string(SOURCE_DIR) + "/" + file)).first;
    return it->second;
}

std::string hex(std::uint32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06x", c);
    return buf;
}

constexpr std::uint32_t kBlack = host::rgb(0, 0, 0);
constexpr std::uint32_t kNearWhite = host::rgb(246, 246, 246);
constexpr std::uint32_t kWhite = host::rgb(255, 255, 255);
constexpr std::uint32_t kPurple = host::rgb(38, 0, 64);

constexpr const char* kDunmereDial = "dunmere/res/1000.bmp";
constexpr const char* kDunmereNeedle = "dunmere/res/2000.bmp";
constexpr const char* kPellowDial = "pellow/res/1000.bmp";
constexpr const char* kPellowNeedle = "pellow/res/2000.bmp";
constexpr const char* kWrenfieldDial = "wrenfield/res/03e8.bmp";
constexpr const char* kWrenfieldNeedle = "wrenfield/res/07d0.bmp";
constexpr const char* kWrenfieldOverlay = "wrenfield/res/0bb8.bmp";

struct Format {
    const char* file;
    int width, height;
};

TEST(Artwork, BitmapsHaveTheirSizesAnd256ColourPalettes) {
    const Format formats[] = {
        {kDunmereDial, 302, 302},      {kDunmereNeedle, 130, 7},   {kPellowDial, 302, 302},
        {kPellowNeedle, 130, 21},      {kWrenfieldDial, 300, 300}, {kWrenfieldNeedle, 18, 162},
        {kWrenfieldOverlay, 300, 300},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.file);
        const host::Bitmap& bm = bitmap(f.file);
        EXPECT_EQ(bm.width, f.width);
        EXPECT_EQ(bm.height, f.height);
        EXPECT_EQ(bm.bits_per_pixel, 8);
        EXPECT_EQ(bm.palette_size, 256);
    }
}

// A rectangle of a bitmap (inclusive bounds) and what every pixel in it must be: one exact
// colour, or anything but pure black (drawn, in a colour the artwork is free to choose).
constexpr std::uint32_t kAnyVisible = 0xff000000;

struct Region {
    const char* file;
    const char* what;
    int x0, y0, x1, y1;
    std::uint32_t colour;
};

TEST(Artwork, NeedlePixelsAreExact) {
    const Region regions[] = {
        // Dunmere: columns 0 to 60 undrawn; a near-white bar 7 rows high from column 61, narrowing
        // from column 117 to a point on row 3 at column 129.
        {kDunmereNeedle, "undrawn root", 0, 0, 60, 6, kBlack},
        {kDunmereNeedle, "bar", 61, 0, 116, 6, kNearWhite},
        {kDunmereNeedle, "point's middle row", 117, 3, 129, 3, kNearWhite},
        {kDunmereNeedle, "beside the point, top", 127, 0, 129, 1, kBlack},
        {kDunmereNeedle, "beside the point, bottom", 127, 5, 129, 6, kBlack},
        // Pellow: rows 0-5 and 15-20 undrawn; the bar's rows and their column extents.
        {kPellowNeedle, "rows above the bar", 0, 0, 129, 5, kBlack},
        {kPellowNeedle, "rows below the bar", 0, 15, 129, 20, kBlack},
        {kPellowNeedle, "rows 8-12 tail", 0, 8, 35, 12, kPurple},
        {kPellowNeedle, "rows 8-12 body", 36, 8, 129, 12, kNearWhite},
        {kPellowNeedle, "row 7 drawn", 1, 7, 127, 7, kAnyVisible},
        {kPellowNeedle, "row 13 drawn", 1, 13, 127, 13, kAnyVisible},
        {kPellowNeedle, "row 6 drawn", 2, 6, 125, 6, kAnyVisible},
        {kPellowNeedle, "row 14 drawn", 2, 14, 125, 14, kAnyVisible},
        {kPellowNeedle, "row 7 left of the bar", 0, 7, 0, 7, kBlack},
        {kPellowNeedle, "row 13 left of the bar", 0, 13, 0, 13, kBlack},
        {kPellowNeedle, "row 7 right end", 128, 7, 129, 7, kBlack},
        {kPellowNeedle, "row 13 right end", 128, 13, 129, 13, kBlack},
        {kPellowNeedle, "row 6 left", 0, 6, 1, 6, kBlack},
        {kPellowNeedle, "row 14 left", 0, 14, 1, 14, kBlack},
        {kPellowNeedle, "row 6 right", 126, 6, 129, 6, kBlack},
        {kPellowNeedle, "row 14 right", 126, 14, 129, 14, kBlack},
        {kPellowNeedle, "rows 6-7 tail", 2, 6, 35, 7, kPurple},
        {kPellowNeedle, "rows 13-14 tail", 2, 13, 35, 14, kPurple},
        // Wrenfield: a white bar over columns 5-12, rows 9-108, its point narrowing to columns 8
        // and 9 on row 6; the rest undrawn, rows 109-161 included.
        {kWrenfieldNeedle, "bar", 5, 9, 12, 108, kWhite},
        {kWrenfieldNeedle, "point's top row", 8, 6, 9, 6, kWhite},
        {kWrenfieldNeedle, "root", 0, 109, 17, 161, kBlack},
        {kWrenfieldNeedle, "above the point", 0, 0, 17, 5, kBlack},
        {kWrenfieldNeedle, "left of the bar", 0, 0, 4, 161, kBlack},
        {kWrenfieldNeedle, "right of the bar", 13, 0, 17, 161, kBlack},
        {kWrenfieldNeedle, "row 6 left of the point", 5, 6, 7, 6, kBlack},
        {kWrenfieldNeedle, "row 6 right of the point", 10, 6, 12, 6, kBlack},
    };
    for (const Region& r : regions) {
        SCOPED_TRACE(std::string(r.file) + ": " + r.what);
        const host::Bitmap& bm = bitmap(r.file);
        int wrong = 0;
        for (int y = r.y0; y <= r.y1; ++y)
            for (int x = r.x0; x <= r.x1; ++x) {
                const std::uint32_t c = bm.at(x, y);
                const bool ok = r.colour == kAnyVisible ? c != kBlack : c == r.colour;
                if (!ok && wrong++ < 3)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << hex(c);
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Round bitmaps: pure black corners outside the bezel, and for the overlay the face inside the
// ring above the louvred plate (rows 19 to 170).
struct RoundArea {
    const char* file;
    const char* what;
    double cx, cy;           // the bitmap's centre
    double min_r, max_r;     // pixel centres at min_r <= distance <= max_r from the centre
    int first_row, last_row; // ... on these rows
    std::uint32_t colour;
    int must_check; // at least this many pixels fall in the area
};

TEST(Artwork, RoundBitmapsHaveBlackCornersAndOverlayFaceIsUndrawn) {
    const RoundArea areas[] = {
        {kDunmereDial, "corners", 151, 151, 152, 1e9, 0, 301, kBlack, 1000},
        {kWrenfieldDial, "corners", 150, 150, 151, 1e9, 0, 299, kBlack, 1000},
        {kWrenfieldOverlay, "corners", 150, 150, 151, 1e9, 0, 299, kBlack, 1000},
        {kWrenfieldOverlay, "face above the plate", 150, 150, 0, 130.6, 19, 170, kBlack, 30000},
        {kWrenfieldOverlay, "face's top row", 150, 150, 0, 130.6, 19, 19, kBlack, 2},
        {kWrenfieldOverlay, "bezel ring", 150, 150, 134, 147, 0, 299, kAnyVisible, 10000},
        {kWrenfieldOverlay, "louvred plate", 150, 150, 0, 128, 171, 299, kAnyVisible, 10000},
    };
    for (const RoundArea& a : areas) {
        SCOPED_TRACE(std::string(a.file) + ": " + a.what);
        const host::Bitmap& bm = bitmap(a.file);
        int checked = 0, wrong = 0;
        for (int y = a.first_row; y <= a.last_row; ++y)
            for (int x = 0; x < bm.width; ++x) {
                const double r = std::hypot(x + 0.5 - a.cx, y + 0.5 - a.cy);
                if (r < a.min_r || r > a.max_r) continue;
                ++checked;
                const std::uint32_t c = bm.at(x, y);
                const bool ok = a.colour == kAnyVisible ? c != kBlack : c == a.colour;
                if (!ok && wrong++ < 3)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << hex(c);
            }
        EXPECT_GE(checked, a.must_check);
        EXPECT_EQ(wrong, 0);
    }
}

} // namespace
