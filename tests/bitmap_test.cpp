#include "host/bitmap.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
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

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// A header's word changed, or the data cut: each bitmap is refused with what is wrong, before
// anything the size of what the header declares is allocated.
TEST(Bitmap, RefusesHeadersItsDataDoesNotBack) {
    const struct {
        const char* name;
        std::size_t at; // header offset of the word to change, or SIZE_MAX: cut to `value` bytes
        std::uint32_t value;
        const char* message;
    } cases[] = {
        {"no pixel data", SIZE_MAX, 56,
         "t: pixel data truncated: 3 x 2 at 8 bits needs 8 bytes, the bitmap holds 0"},
        {"half the pixel data", SIZE_MAX, 60,
         "t: pixel data truncated: 3 x 2 at 8 bits needs 8 bytes, the bitmap holds 4"},
        {"wide beyond its data", 4, 14614553,
         "t: pixel data truncated: 14614553 x 2 at 8 bits needs 29229112 bytes, the bitmap "
         "holds 8"},
        {"tall beyond its data", 8, 16000000,
         "t: pixel data truncated: 3 x 16000000 at 8 bits needs 64000000 bytes, the bitmap "
         "holds 8"},
        {"largest size", 4, 0x7fffffff,
         "t: pixel data truncated: 2147483647 x 2 at 8 bits needs 4294967296 bytes, the bitmap "
         "holds 8"},
        {"top-down, tall", 8, static_cast<std::uint32_t>(-16000000),
         "t: pixel data truncated: 3 x 16000000 at 8 bits needs 64000000 bytes, the bitmap "
         "holds 8"},
        {"zero width", 4, 0, "t: bad size 0 x 2"},
        {"negative width", 4, static_cast<std::uint32_t>(-3), "t: bad size -3 x 2"},
        {"zero height", 8, 0, "t: bad size 3 x 0"},
        {"most negative height", 8, 0x80000000, "t: bad size 3 x -2147483648"},
        {"colours used all ones", 32, 0xffffffff,
         "t: palette of 4294967295 colours, more than a 8-bit bitmap can use (256)"},
        {"colours used 257", 32, 257,
         "t: palette of 257 colours, more than a 8-bit bitmap can use (256)"},
        {"palette past the data", 32, 200,
         "t: pixel data truncated: 3 x 2 at 8 bits needs 8 bytes, the bitmap holds 0"},
        {"header size unknown", 0, 41, "t: unsupported bitmap header (41 bytes)"},
        {"header size huge", 0, 0xfffffff0, "t: unsupported bitmap header (4294967280 bytes)"},
        {"header larger than the bitmap", 0, 124, "t: bitmap header truncated"},
        {"depth 1", 14, 1, "t: unsupported depth 1"},
        {"depth 32", 14, 32, "t: unsupported depth 32"},
    };
    for (const auto& c : cases) {
        auto dib = small_dib();
        if (c.at == SIZE_MAX)
            dib.resize(c.value);
        else if (c.at == 14)
            dib[14] = static_cast<std::uint8_t>(c.value), dib[15] = 0;
        else
            put32(dib, c.at, c.value);
        std::string got;
        try {
            host::decode_dib(dib, "t");
        } catch (const host::BitmapError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.message) << c.name;
    }
}

// The header alone is enough to tell a bitmap's size, depth and palette: the pixels need not be
// there.
TEST(Bitmap, InfoReadsOnlyTheHeader) {
    auto dib = small_dib();
    dib.resize(40 + 16); // the info header and the palette
    const host::BitmapInfo info = host::bitmap_info(dib, "t");
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(info.bits_per_pixel, 8);
    EXPECT_EQ(info.palette_size(), 4u);
    EXPECT_EQ(info.compression, 0u);
    EXPECT_EQ(info.pixel_bytes(), 8u);
    EXPECT_EQ(info.bytes_held(), 0u);
}

// A bitmap larger than the bench draws is refused from its header, before anything of its size
// is allocated: a module's resource, and a background file of 16384 x 16384 pixels at 4 bits
// (134 MB of pixels, which would take about 2 GB decoded).
TEST(Bitmap, RefusesFromItsHeaderWhatIsLargerThanTheBenchDraws) {
    std::vector<std::uint8_t> wide = small_dib();
    put32(wide, 4, 16385); // 16385 x 2 at 8 bits, every pixel there
    wide.resize(40 + 16 + 2 * 16388);
    std::string got;
    try {
        host::decode_dib(wide, "t");
    } catch (const host::BitmapError& e) {
        got = e.what();
    }
    EXPECT_EQ(got, "t: the bitmap is 16385 x 2 pixels, more than 16384 a side");

    std::vector<std::uint8_t> head(14);
    head[0] = 'B', head[1] = 'M';
    std::vector<std::uint8_t> dib = small_dib();
    dib.resize(40 + 16);
    put32(dib, 4, 16384);
    put32(dib, 8, 16384);
    dib[14] = 4;
    head.insert(head.end(), dib.begin(), dib.end());
    put32(head, 10, static_cast<std::uint32_t>(head.size()));
    const auto file =
        std::filesystem::path(testing::TempDir()) / ("vast_" + std::to_string(getpid()) + ".bmp");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(head.data()),
               static_cast<std::streamsize>(head.size()));
    std::filesystem::resize_file(file, head.size() + std::uintmax_t{8192} * 16384); // sparse
    const std::string fault = "the bitmap is 16384 x 16384 pixels, more than 67108864 in all";
    EXPECT_EQ(host::bitmap_file_fault(file), fault);
    got.clear();
    try {
        host::load_bmp_file(file);
    } catch (const host::BitmapError& e) {
        got = e.what();
    }
    EXPECT_EQ(got, file.string() + ": " + fault);
    std::filesystem::remove(file);
}

} // namespace
