// gaugebench demo, run as a program on a short run (long enough for the engine to run up): besides
// its frames it writes an animation of the run (demo.webp, a frame every half second of simulated
// time) and the readings chart (readings.png), and both decode.
#include "program_run.hpp"

#include <webp/demux.h>

// PNG decoding for this test only, kept apart from the host library's own (BMP only) copy.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(Demo, WritesAnAnimationAndAChartThatDecode) {
    const fs::path out = fs::path(testing::TempDir()) / ("demo_" + std::to_string(getpid()));
    fs::remove_all(out);
    const auto r =
        testrun::run(std::string(GAUGEBENCH) + " demo --seconds 30 --out '" + out.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(out / "contact_sheet.png"));

    // The animation: 30 s at a frame every half second, and the panel at the frames' half size.
    std::ifstream in(out / "demo.webp", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    ASSERT_TRUE(WebPAnimDecoderOptionsInit(&options));
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    ASSERT_NE(decoder, nullptr) << "demo.webp does not decode";
    WebPAnimInfo info;
    ASSERT_TRUE(WebPAnimDecoderGetInfo(decoder, &info));
    // Frames that show no change are merged into the one before, which is then shown longer.
    EXPECT_GT(info.frame_count, 20u);
    EXPECT_LE(info.frame_count, 61u);
    // panel.png is the last frame at full size: its PNG header gives the panel's size.
    std::ifstream png(out / "panel.png", std::ios::binary);
    unsigned char ihdr[24] = {};
    ASSERT_TRUE(png.read(reinterpret_cast<char*>(ihdr), sizeof ihdr));
    auto be32 = [&](int at) {
        return std::uint32_t(ihdr[at]) << 24 | ihdr[at + 1] << 16 | ihdr[at + 2] << 8 |
               ihdr[at + 3];
    };
    EXPECT_EQ(info.canvas_width, (be32(16) + 1) / 2);
    EXPECT_EQ(info.canvas_height, (be32(20) + 1) / 2);
    // Every frame decodes; the engine start moves the needles, so the last differs from the
    // first.
    std::vector<std::uint8_t> first;
    std::uint8_t* pixels = nullptr;
    int at_ms = 0, frames = 0, last_ms = -1;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        ASSERT_TRUE(WebPAnimDecoderGetNext(decoder, &pixels, &at_ms)) << "frame " << frames;
        EXPECT_GT(at_ms, last_ms);
        last_ms = at_ms;
        if (frames++ == 0)
            first.assign(pixels, pixels + 4 * info.canvas_width * info.canvas_height);
    }
    EXPECT_EQ(frames, static_cast<int>(info.frame_count));
    EXPECT_EQ(last_ms, 6100) << "61 frames of 100 ms each"; // the end of the last frame
    EXPECT_FALSE(std::equal(first.begin(), first.end(), pixels));
    // The last frame (30 s) is exactly the frame written as frame_0006.png at the same time:
    // lossless, and the colours in their places.
    int fw = 0, fh = 0, fc = 0;
    stbi_uc* still = stbi_load((out / "frame_0006.png").c_str(), &fw, &fh, &fc, 3);
    ASSERT_NE(still, nullptr);
    ASSERT_EQ(fw, static_cast<int>(info.canvas_width));
    ASSERT_EQ(fh, static_cast<int>(info.canvas_height));
    int differ = 0;
    for (int i = 0; i < fw * fh; ++i)
        for (int c = 0; c < 3; ++c)
            differ += pixels[4 * i + c] != still[3 * i + c];
    EXPECT_EQ(differ, 0);
    stbi_image_free(still);
    WebPAnimDecoderDelete(decoder);

    // The chart decodes and is not blank.
    int w = 0, h = 0, channels = 0;
    stbi_uc* chart = stbi_load((out / "readings.png").c_str(), &w, &h, &channels, 3);
    ASSERT_NE(chart, nullptr) << "readings.png does not decode";
    EXPECT_GT(w, 600);
    EXPECT_GT(h, 400);
    int coloured = 0; // pixels of the readings' lines, neither white nor grey
    for (int i = 0; i < w * h; ++i) {
        const int r = chart[3 * i], g = chart[3 * i + 1], b = chart[3 * i + 2];
        if (std::max({r, g, b}) - std::min({r, g, b}) > 80) ++coloured;
    }
    EXPECT_GT(coloured, 1000);
    stbi_image_free(chart);
    fs::remove_all(out);
}

} // namespace
