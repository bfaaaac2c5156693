// Drawing primitives of the bench's renderer, on pixman: module bitmaps become sprites whose
// pure black pixels are transparent; sprites are composited at whole-pixel positions (icons,
// sliders, static images), turned about a pivot with bilinear resampling (needles); a finished
// gauge is scaled to the size the panel gives it with a filter that averages when shrinking.
#pragma once

#include "bench/draw/box.hpp"
#include "bench/draw/limits.hpp"
#include "host/bitmap.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

typedef union pixman_image pixman_image_t;

namespace bench {

// Premultiplied 32-bit ARGB pixels with a pixman image over them.
class Image {
  public:
    Image() = default;
    // Fully transparent. Throws std::invalid_argument for a size that is not positive and
    // std::length_error for one of more than kMaxImagePixels.
    Image(int width, int height);
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image(Image&&) noexcept;
    Image& operator=(Image&&) noexcept;
    ~Image();

    int width() const { return width_; }
    int height() const { return height_; }
    std::uint32_t pixel(int x, int y) const { return pixels_[std::size_t(y) * width_ + x]; }
    std::uint32_t& pixel(int x, int y) { return pixels_[std::size_t(y) * width_ + x]; }
    const std::vector<std::uint32_t>& pixels() const { return pixels_; }
    std::uint32_t* pixels_data() { return pixels_.data(); }
    pixman_image_t* handle() const { return image_; }

    void clear(std::uint32_t argb = 0);

  private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;
    pixman_image_t* image_ = nullptr;
};

// A decoded bitmap as a sprite: pure black (0, 0, 0) is transparent, every other colour opaque.
Image sprite_from_bitmap(const host::Bitmap& bitmap);

// Draws src with its top-left corner at (x, y); transparent pixels leave dst as it was.
void composite(Image& dst, const Image& src, int x, int y);

// As composite(), touching only the pixels of dst inside the box (x0, y0)-(x1, y1), x1 and y1
// excluded: the same pixels as composite() gives there, without its per-call cost.
void composite_in(Image& dst, const Image& src, int x, int y, int x0, int y0, int x1, int y1);

// Draws src turned clockwise by angle_degrees about its pixel (pivot_x, pivot_y), that pixel
// landing on dst's pixel (at_x, at_y); bilinear resampling.
// scale_x and scale_y enlarge or shrink the sprite in the destination's axes after turning.
void composite_rotated(Image& dst, const Image& src, double pivot_x, double pivot_y, double at_x,
                       double at_y, double angle_degrees, double scale_x = 1.0,
                       double scale_y = 1.0);

// The pixels composite_rotated() may touch when it draws a sprite of width x height with these
// arguments: the box of the sprite's turned corners, a pixel wider on every side for the
// bilinear filter. The renderer asks it for the area a needle covers.
Box turned_box(int width, int height, double pivot_x, double pivot_y, double at_x, double at_y,
               double angle_degrees, double scale_x, double scale_y);

// As composite_rotated(), touching only the pixels of dst inside the box (x0, y0)-(x1, y1): the
// same pixels pixman's bilinear compositing gives there, without its per-call cost.
void composite_rotated_in(Image& dst, const Image& src, double pivot_x, double pivot_y, double at_x,
                          double at_y, double angle_degrees, double scale_x, double scale_y, int x0,
                          int y0, int x1, int y1);
// As composite_rotated_in() inside each of the boxes, which do not overlap. `shown` is the part
// of src outside which every pixel is transparent (see shown_part()).
void composite_rotated_in(Image& dst, const Image& src, const Box& shown, double pivot_x,
                          double pivot_y, double at_x, double at_y, double angle_degrees,
                          double scale_x, double scale_y, std::span<const Box> boxes);

// The smallest box of the image holding every pixel that is not transparent; empty when none.
Box shown_part(const Image& image);

// Draws src scaled to width x height at (x, y): averaging when shrinking, bilinear when growing.
void composite_scaled(Image& dst, const Image& src, int x, int y, int width, int height);

// Writes the image as an RGB PNG over an opaque background colour (0xRRGGBB). Throws
// std::runtime_error naming the file when it cannot be written.
void write_png(const Image& image, const std::filesystem::path& path, std::uint32_t background = 0);

// Copies n pixels. A plain loop of four-byte moves, eight to a turn: under qemu's user-mode
// emulation, which runs the 32-bit host build where the machine cannot, it copies rows about
// twice as fast as the C library's memcpy and half again as fast as `rep movsl`; natively, copies
// as large as a frame's layers wait on memory whichever way they are made.
inline void copy_pixels(std::uint32_t* __restrict dst, const std::uint32_t* __restrict src,
                        std::size_t n) {
    for (; n >= 8; n -= 8, src += 8, dst += 8) {
        std::uint32_t a = src[0], b = src[1], c = src[2], d = src[3];
        dst[0] = a, dst[1] = b, dst[2] = c, dst[3] = d;
        a = src[4], b = src[5], c = src[6], d = src[7];
        dst[4] = a, dst[5] = b, dst[6] = c, dst[7] = d;
    }
    for (; n > 0; --n)
        *dst++ = *src++;
}

// Straight (not premultiplied) RGB of a pixel over a black background, 0xRRGGBB.
inline std::uint32_t rgb_over_black(std::uint32_t argb) {
    return argb & 0xFFFFFF;
}

} // namespace bench
