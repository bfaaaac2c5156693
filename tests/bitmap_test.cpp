#include "host/bitmap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A 3 x 2 8-bit DIB with a four-colour palette; rows stored bottom-up, padded to 4 bytes.
std::vector<std::uint8_t> small_dib() {
    std::vector<std::uint8_t> d = {40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0,
                                   8,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    const std::uint8_t palette[] = {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 246, 246, 246, 0};
    d.insert(d.end(), std::begin(palette), std::end(palette));
    const std::uint8_t rows[] = {3, 3, 3, 0, /* bottom row */ 0, 1, 2, 0 /* top row */};
    d.insert(d.end(), std::begin(rows), std::end(rows));
    return d;
}

TEST(Bitmap, DecodesResourceDibTopRowFirst) {
    auto dib = small_dib();
    host::Bitmap bm = host::decode_dib(dib, "test");
    ASSERT_EQ(bm.width, 3);
    ASSERT_EQ(bm.height, 2);
    EXPECT_EQ(bm.bits_per_pixel, 8);
    EXPECT_EQ(bm.palette_size, 4);
    EXPECT_EQ(bm.at(0, 0), host::rgb(0, 0, 0));
    EXPECT_EQ(bm.at(1, 0), host::rgb(255, 0, 0));
    EXPECT_EQ(bm.at(2, 0), host::rgb(0, 255, 0));
    EXPECT_EQ(bm.at(1, 1), host::rgb(246, 246, 246));
}

TEST(Bitmap, RejectsTruncatedAndCompressedDibs) {
    auto dib = small_dib();
    EXPECT_THROW(host::decode_dib(std::span(dib).first(20), "t"), host::BitmapError);
    dib[16] = 1; // run-length encoded
    EXPECT_THROW(host::decode_dib(dib, "t"), host::BitmapError);
}

} // namespace
