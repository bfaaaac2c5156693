/*
 * Turns drawings and reference PNG files into opaque RGB pictures and compares them pixel by
 * pixel. Reading goes through open_png, which opens the file with host::CheckedFile under a byte
 * limit and checks the header's size against the bench's limits. Only then does read_png decode
 * the whole file from the same open handle with the stb decoder compiled into this file. flatten
 * lays premultiplied pixels over a background colour. compare counts the pixels whose worst
 * channel differs by more than the tolerance and bounds them, and difference_picture marks those
 * same pixels.
 */
#include "bench/draw/picture.hpp"

#include "bench/draw/limits.hpp"
#include "host/file_check.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

// A PNG reader of this file's own: the host library's decoder is built for bitmaps alone.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace bench {

RgbPicture flatten(const Image& image, std::uint32_t background) {
    RgbPicture out{image.width(), image.height(), {}};
    out.rgb.resize(std::size_t(image.width()) * image.height() * 3);
    const int br = (background >> 16) & 0xFF, bg = (background >> 8) & 0xFF, bb = background & 0xFF;
    for (std::size_t i = 0; i < image.pixels().size(); ++i) {
        const std::uint32_t p = image.pixels()[i];
        // Premultiplied, so a channel is already scaled by alpha and only the background needs
        // weighting: a pixel 0x80808080 over white gives 0x80 + 255 * 127 / 255 = 128 + 127 = 255
        // in each channel.
        const int a = p >> 24;
        // Premultiplied source over the background, as write_png() does it.
        out.rgb[3 * i + 0] = static_cast<std::uint8_t>(((p >> 16) & 0xFF) + br * (255 - a) / 255);
        out.rgb[3 * i + 1] = static_cast<std::uint8_t>(((p >> 8) & 0xFF) + bg * (255 - a) / 255);
        out.rgb[3 * i + 2] = static_cast<std::uint8_t>((p & 0xFF) + bb * (255 - a) / 255);
    }
    return out;
}

namespace {

// Opens a reference picture (a regular file of at most kLargestPictureFile bytes, judged on its
// handle) and reads the size its header gives; the picture is read from the same open file.
PictureSize open_png(const std::filesystem::path& path, host::CheckedFile& file) {
    if (const std::string fault = file.open(path, kLargestPictureFile); !fault.empty())
        throw std::runtime_error(path.string() + ": " + fault);
    // The signature and the header chunk, which comes first.
    std::uint8_t head[64] = {};
    std::size_t got = 0;
    if (const std::string fault = file.read_at(0, head, sizeof head, got); !fault.empty())
        throw std::runtime_error(path.string() + ": " + fault);
    int w = 0, h = 0, channels = 0;
    // Only the bytes actually read are passed, so a file shorter than its header fails here
    // instead of being read past.
    if (!stbi_info_from_memory(head, static_cast<int>(got), &w, &h, &channels))
        throw std::runtime_error(path.string() + ": not a PNG picture (" + stbi_failure_reason() +
                                 ")");
    // The product is taken in long long so two large sides cannot overflow int before the
    // comparison.
    if (w > kMaxPanelSide || h > kMaxPanelSide || static_cast<long long>(w) * h > kMaxImagePixels)
        throw std::runtime_error(path.string() + ": the picture is " + std::to_string(w) + " x " +
                                 std::to_string(h) + " pixels, more than the bench draws (" +
                                 std::to_string(kMaxPanelSide) + " a side, " +
                                 std::to_string(kMaxImagePixels) + " in all)");
    return {w, h};
}

} // namespace

PictureSize read_png_size(const std::filesystem::path& path) {
    host::CheckedFile file;
    return open_png(path, file);
}

RgbPicture read_png(const std::filesystem::path& path) {
    host::CheckedFile in;
    // The size open_png returns is not used: it runs for its checks, and the decoder reports the
    // size again below.
    open_png(path, in);
    std::string file;
    if (const std::string fault = in.read_all(file); !fault.empty())
        throw std::runtime_error(path.string() + ": " + fault);
    int w = 0, h = 0, channels = 0;
    // The last argument asks stb for three channels whatever the file holds, so alpha or grey is
    // converted and `channels` only receives the file's own count.
    stbi_uc* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()),
                                          static_cast<int>(file.size()), &w, &h, &channels, 3);
    if (!data)
        throw std::runtime_error(path.string() + ": not a PNG picture (" + stbi_failure_reason() +
                                 ")");
    // The decoded buffer belongs to stb, so it is copied into the vector before stbi_image_free
    // releases it.
    RgbPicture out{w, h, std::vector<std::uint8_t>(data, data + std::size_t(w) * h * 3)};
    stbi_image_free(data);
    return out;
}

void write_png(const RgbPicture& picture, const std::filesystem::path& path) {
    Image image(picture.width, picture.height);
    // Every pixel is given full alpha, so the Image overload's flattening leaves the colours
    // unchanged.
    for (std::size_t i = 0; i < image.pixels().size(); ++i)
        image.pixels_data()[i] = 0xFF000000u | std::uint32_t(picture.rgb[3 * i]) << 16 |
                                 std::uint32_t(picture.rgb[3 * i + 1]) << 8 |
                                 picture.rgb[3 * i + 2];
    write_png(image, path); // opaque pixels: the background never shows
}

namespace {

// The largest difference of one channel between pixel i of a and of b.
int pixel_difference(const RgbPicture& a, const RgbPicture& b, std::size_t i) {
    int worst = 0;
    for (std::size_t c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int(a.rgb[3 * i + c]) - int(b.rgb[3 * i + c])));
    return worst;
}

void same_size(const RgbPicture& a, const RgbPicture& b) {
    if (a.width != b.width || a.height != b.height)
        throw std::invalid_argument("pictures of different sizes");
}

} // namespace

PictureDifference compare(const RgbPicture& got, const RgbPicture& want, int tolerance) {
    same_size(got, want);
    PictureDifference d;
    // The box starts inverted (x0, y0 at the far edge, x1, y1 at -1 from PictureDifference) so the
    // first differing pixel sets all four through min and max.
    d.x0 = got.width;
    d.y0 = got.height;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            const int diff = pixel_difference(got, want, std::size_t(y) * got.width + x);
            // `largest` is taken over every pixel, including those within the tolerance.
            d.largest = std::max(d.largest, diff);
            if (diff <= tolerance) continue;
            ++d.differing;
            d.x0 = std::min(d.x0, x);
            d.y0 = std::min(d.y0, y);
            d.x1 = std::max(d.x1, x);
            d.y1 = std::max(d.y1, y);
        }
    // With nothing differing the box becomes 0, 0 to -1, -1, an empty inclusive box. With only
    // pixel (1, 0) differing it is 1, 0 to 1, 0.
    if (d.differing == 0) d.x0 = d.y0 = 0;
    return d;
}

RgbPicture difference_picture(const RgbPicture& got, const RgbPicture& want, int tolerance) {
    same_size(got, want);
    RgbPicture out{got.width, got.height, std::vector<std::uint8_t>(got.rgb.size())};
    for (std::size_t i = 0; i < std::size_t(got.width) * got.height; ++i) {
        const bool differs = pixel_difference(got, want, i) > tolerance;
        // The channel sum divided by 9 is a third of the mean, so white fades to 765 / 9 = 85 and
        // unmarked pixels stay dark under the magenta.
        const int grey = (got.rgb[3 * i] + got.rgb[3 * i + 1] + got.rgb[3 * i + 2]) / 9;
        out.rgb[3 * i + 0] = static_cast<std::uint8_t>(differs ? 255 : grey);
        out.rgb[3 * i + 1] = static_cast<std::uint8_t>(differs ? 0 : grey);
        out.rgb[3 * i + 2] = static_cast<std::uint8_t>(differs ? 255 : grey);
    }
    return out;
}

} // namespace bench
