/*
 * Holds premultiplied ARGB32 pixels in a vector that a pixman image points into, and draws sprites
 * into such images: at their own size, scaled, turned about a pivot, or turned inside chosen
 * boxes. composite, composite_scaled and composite_rotated set a transform and filter on the
 * source's pixman handle and let pixman composite. Each resets what it needs beforehand, because
 * that state stays on the shared handle between calls. composite_in and composite_rotated_in do
 * the same work by hand, with the OVER rounding, 7-bit bilinear weights and 16.16 fixed-point
 * stepping the comments give as pixman's, but only inside given boxes. write_png flattens an image
 * over a background and encodes it in memory before writing the file.
 */
#include "bench/draw/raster.hpp"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include <fstream>

namespace bench {

namespace {

// Turns a 2 x 3 affine map in doubles into pixman's 16.16 fixed-point 3 x 3 matrix, with the
// bottom row fixed at 0 0 1.
pixman_transform_t affine(double a, double b, double c, double d, double e, double f) {
    // Maps destination points to source points: sx = a x + b y + c, sy = d x + e y + f.
    pixman_transform_t t;
    pixman_f_transform_t ft;
    ft.m[0][0] = a;
    ft.m[0][1] = b;
    ft.m[0][2] = c;
    ft.m[1][0] = d;
    ft.m[1][1] = e;
    ft.m[1][2] = f;
    ft.m[2][0] = 0;
    ft.m[2][1] = 0;
    ft.m[2][2] = 1;
    pixman_transform_from_pixman_f_transform(&t, &ft);
    return t;
}

} // namespace

namespace {

// The pixel count of a width x height image, checked before anything is allocated.
std::size_t checked_pixels(int width, int height) {
    // Checked before the vector is built, so a bad size throws instead of allocating.
    if (width <= 0 || height <= 0) throw std::invalid_argument("image size must be positive");
    // Multiplied in long long so two large int sides cannot overflow before the limit is compared.
    if (static_cast<long long>(width) * height > kMaxImagePixels)
        throw std::length_error("an image of " + std::to_string(width) + " x " +
                                std::to_string(height) + " pixels is more than the bench draws (" +
                                std::to_string(kMaxImagePixels) + " pixels)");
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

} // namespace

// The pixels start at zero, fully transparent. The pixman image borrows pixels_.data() with a
// stride of width * 4 bytes and owns none of it, so the vector must keep that buffer for as long
// as image_ lives.
Image::Image(int width, int height)
    : width_(width), height_(height), pixels_(checked_pixels(width, height), 0) {
    image_ = pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, pixels_.data(), width * 4);
    if (!image_) throw std::runtime_error("pixman_image_create_bits failed");
}

// Moving a vector keeps its heap buffer, so the handle taken from `other` still points at these
// pixels. `other` is left with zero size and a null handle, which its destructor skips.
Image::Image(Image&& other) noexcept
    : width_(std::exchange(other.width_, 0)), height_(std::exchange(other.height_, 0)),
      pixels_(std::move(other.pixels_)), image_(std::exchange(other.image_, nullptr)) {}

Image& Image::operator=(Image&& other) noexcept {
    if (this != &other) {
        // The old handle is released before the new one is taken. The vector's move assignment
        // frees the old pixels it pointed at.
        if (image_) pixman_image_unref(image_);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        pixels_ = std::move(other.pixels_);
        image_ = std::exchange(other.image_, nullptr);
    }
    return *this;
}

Image::~Image() {
    if (image_) pixman_image_unref(image_);
}

void Image::clear(std::uint32_t argb) {
    std::fill(pixels_.begin(), pixels_.end(), argb);
}

// Pure black (zero in the low 24 bits) becomes fully transparent and any other colour fully
// opaque, with the bitmap's top byte ignored. For example, 0x00102030 becomes 0xFF102030 and
// 0x00000000 becomes 0.
Image sprite_from_bitmap(const host::Bitmap& bitmap) {
    Image img(bitmap.width, bitmap.height);
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x) {
            const std::uint32_t c = bitmap.at(x, y) & 0xFFFFFF;
            img.pixel(x, y) = c == 0 ? 0 : 0xFF000000u | c;
        }
    return img;
}

void composite(Image& dst, const Image& src, int x, int y) {
    // Other draws leave a transform and filter on src's handle (composite_rotated leaves
    // bilinear), so both are reset for a one-to-one copy.
    pixman_image_set_transform(src.handle(), nullptr);
    pixman_image_set_filter(src.handle(), PIXMAN_FILTER_NEAREST, nullptr, 0);
    pixman_image_composite32(PIXMAN_OP_OVER, src.handle(), nullptr, dst.handle(), 0, 0, 0, 0, x, y,
                             src.width(), src.height());
}

// Draws src at (x, y) like composite, but only into the pixels from (x0, y0) up to, not including,
// (x1, y1).
void composite_in(Image& dst, const Image& src, int x, int y, int x0, int y0, int x1, int y1) {
    // The box is clamped to where src lands and to dst, so every index below is inside both
    // images.
    x0 = std::max({x0, x, 0});
    y0 = std::max({y0, y, 0});
    x1 = std::min({x1, x + src.width(), dst.width()});
    y1 = std::min({y1, y + src.height(), dst.height()});
    for (int row = y0; row < y1; ++row) {
        // The row pointer is offset by -x so that s[col] is source column col - x. Only the
        // clamped columns are read.
        const std::uint32_t* s = src.pixels().data() + std::size_t(row - y) * src.width() - x;
        std::uint32_t* d = dst.pixels_data() + std::size_t(row) * dst.width();
        for (int col = x0; col < x1; ++col) {
            const std::uint32_t sp = s[col];
            const std::uint32_t a = sp >> 24;
            // Opaque pixels are copied and fully transparent ones (all zero) leave the destination
            // as it is. Only partial alpha needs the blend.
            if (a == 0xFF) {
                d[col] = sp;
            } else if (sp != 0) {
                // Premultiplied OVER with the rounding of pixman's own combiner: each channel
                // d x (255 - a) / 255 rounded, plus the source channel, saturated.
                const std::uint32_t ia = 0xFF - a, dp = d[col];
                std::uint32_t out = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    // Adding 0x80 and then (t + (t >> 8)) >> 8 divides by 255 with rounding. For d
                    // = 200 and a = 128: t = 200 * 127 + 128 = 25528, and (25528 + 99) >> 8 = 100,
                    // which is 99.6 rounded. The loop runs over alpha as well as the colours.
                    std::uint32_t t = ((dp >> shift) & 0xFF) * ia + 0x80;
                    t = ((t + (t >> 8)) >> 8) + ((sp >> shift) & 0xFF);
                    out |= std::min<std::uint32_t>(t, 0xFF) << shift;
                }
                d[col] = out;
            }
        }
    }
}

namespace {

// The transform and the destination area of a turned sprite (see composite_rotated()).
struct Turned {
    pixman_transform_t t;
    int x0, y0, x1, y1;
};

// Works out the pixman transform for drawing src turned and scaled, together with the destination
// area it can touch.
Turned turned(const Image& src, double pivot_x, double pivot_y, double at_x, double at_y,
              double angle_degrees, double scale_x, double scale_y) {
    // Pixel centres: the pivot pixel's centre lands on the target pixel's centre. A destination
    // point d maps back to the source as p + R^-1 S^-1 (d - a), R turning clockwise by the angle
    // and S scaling.
    const double r = angle_degrees * M_PI / 180.0;
    const double c = std::cos(r), s = std::sin(r);
    const double ax = at_x + 0.5, ay = at_y + 0.5, px = pivot_x + 0.5, py = pivot_y + 0.5;
    // These are the entries of (S R)^-1. At angle 0 and scale 2, m00 = 0.5, so one destination
    // pixel to the right moves half a source pixel.
    const double m00 = c / scale_x, m01 = s / scale_y, m10 = -s / scale_x, m11 = c / scale_y;
    Turned out;
    // The translation p - M a makes the target centre a map back exactly onto the pivot centre p.
    out.t = affine(m00, m01, px - m00 * ax - m01 * ay, m10, m11, py - m10 * ax - m11 * ay);
    // Only the area the turned sprite covers.
    const Box area = turned_box(src.width(), src.height(), pivot_x, pivot_y, at_x, at_y,
                                angle_degrees, scale_x, scale_y);
    out.x0 = area.x;
    out.y0 = area.y;
    out.x1 = area.right();
    out.y1 = area.bottom();
    return out;
}

// Premultiplied s over d, rounded as pixman's combiner rounds.
inline std::uint32_t over(std::uint32_t s, std::uint32_t d) {
    const std::uint32_t a = s >> 24;
    if (a == 0xFF) return s;
    const std::uint32_t ia = 0xFF - a;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        std::uint32_t t = ((d >> shift) & 0xFF) * ia + 0x80;
        t = ((t + (t >> 8)) >> 8) + ((s >> shift) & 0xFF);
        out |= std::min<std::uint32_t>(t, 0xFF) << shift;
    }
    return out;
}

// The bilinear blend of four pixels with 7-bit weights, truncated: pixman's own arithmetic.
inline std::uint32_t blend4(std::uint32_t tl, std::uint32_t tr, std::uint32_t bl, std::uint32_t br,
                            int distx, int disty) {
    // The 7-bit fractions (0 to 127) are doubled to steps of 256ths, and the four weights always
    // add to 65536 = 256 x 256.
    distx <<= 1;
    disty <<= 1;
    const std::uint32_t wbr = distx * disty, wtr = (distx << 8) - wbr, wbl = (disty << 8) - wbr,
                        wtl = 65536 - (disty << 8) - (distx << 8) + wbr;
    // Two channels are summed at once. Each sum is the channel times 65536, so blue's result sits
    // in bits 16 to 23 of r and green's in bits 24 to 31 of f. Shifting r right by 16 then leaves
    // blue in byte 0 and green in byte 1, and red and alpha are done the same way into bytes 2 and
    // 3. The products are truncated, not rounded.
    std::uint32_t r = (tl & 0xFF) * wtl + (tr & 0xFF) * wtr + (bl & 0xFF) * wbl + (br & 0xFF) * wbr;
    std::uint32_t f =
        (tl & 0xFF00) * wtl + (tr & 0xFF00) * wtr + (bl & 0xFF00) * wbl + (br & 0xFF00) * wbr;
    r |= f & 0xFF000000u;
    tl >>= 16;
    tr >>= 16;
    bl >>= 16;
    br >>= 16;
    r >>= 16;
    f = (tl & 0xFF) * wtl + (tr & 0xFF) * wtr + (bl & 0xFF) * wbl + (br & 0xFF) * wbr;
    r |= f & 0x00FF0000u;
    f = (tl & 0xFF00) * wtl + (tr & 0xFF00) * wtr + (bl & 0xFF00) * wbl + (br & 0xFF00) * wbr;
    r |= f & 0xFF000000u;
    return r;
}

} // namespace

// Maps the sprite's four corners forward and bounds them, widened by one pixel on every side for
// the bilinear spread. For a 10 x 4 sprite with its pivot at (0, 0) placed at (100, 50), at angle
// 0 and scale 1, the corners span 100 to 110 and 50 to 54, so the box runs from (99, 49) to (111,
// 55).
Box turned_box(int width, int height, double pivot_x, double pivot_y, double at_x, double at_y,
               double angle_degrees, double scale_x, double scale_y) {
    // As turned() places the sprite: pixel centres, R turning clockwise by the angle, then S
    // scaling in the destination's axes; a corner u of the sprite lands at a + S R (u - p).
    const double r = angle_degrees * M_PI / 180.0;
    const double c = std::cos(r), s = std::sin(r);
    const double ax = at_x + 0.5, ay = at_y + 0.5, px = pivot_x + 0.5, py = pivot_y + 0.5;
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const double cx : {0.0, double(width)})
        for (const double cy : {0.0, double(height)}) {
            const double ux = cx - px, uy = cy - py;
            const double dx = ax + (c * ux - s * uy) * scale_x;
            const double dy = ay + (s * ux + c * uy) * scale_y;
            x0 = std::min(x0, dx);
            y0 = std::min(y0, dy);
            x1 = std::max(x1, dx);
            y1 = std::max(y1, dy);
        }
    return box_between(static_cast<int>(std::floor(x0)) - 1, static_cast<int>(std::floor(y0)) - 1,
                       static_cast<int>(std::ceil(x1)) + 1, static_cast<int>(std::ceil(y1)) + 1);
}

void composite_rotated(Image& dst, const Image& src, double pivot_x, double pivot_y, double at_x,
                       double at_y, double angle_degrees, double scale_x, double scale_y) {
    Turned tu = turned(src, pivot_x, pivot_y, at_x, at_y, angle_degrees, scale_x, scale_y);
    // The transform maps destination coordinates to source ones, which is why the source origin
    // passed below equals the destination origin tu.x0, tu.y0. With no repeat, everything outside
    // the sprite samples as transparent.
    pixman_image_set_transform(src.handle(), &tu.t);
    pixman_image_set_filter(src.handle(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(src.handle(), PIXMAN_REPEAT_NONE);
    pixman_image_composite32(PIXMAN_OP_OVER, src.handle(), nullptr, dst.handle(), tu.x0, tu.y0, 0,
                             0, tu.x0, tu.y0, tu.x1 - tu.x0, tu.y1 - tu.y0);
    // Only the transform is reset, and the bilinear filter stays on the handle. composite and
    // composite_scaled set their own filter each time.
    pixman_image_set_transform(src.handle(), nullptr);
}

namespace {

// n / d rounded down and up; in 32 bits where n fits, as it does for any sprite and box the bench
// draws (a division of 64-bit numbers is a library call on a 32-bit machine).
template <typename T> T floor_div(T n, T d) {
    // C++ division truncates toward zero, so one is taken off when there is a remainder and the
    // signs differ: -7 / 2 gives -3, then -4.
    return n / d - ((n % d != 0) && ((n < 0) != (d < 0)));
}
std::int64_t floor_div(std::int64_t n, std::int32_t d) {
    // The 32-bit path is skipped when d is -1, since INT32_MIN / -1 overflows in 32 bits.
    if (n >= std::numeric_limits<std::int32_t>::min() &&
        n <= std::numeric_limits<std::int32_t>::max() && d != -1)
        return floor_div<std::int32_t>(static_cast<std::int32_t>(n), d);
    return floor_div<std::int64_t>(n, d);
}
std::int64_t ceil_div(std::int64_t n, std::int32_t d) {
    // Ceiling through the floor of the negation: ceil(7 / 2) = -floor(-7 / 2) = -(-4) = 4.
    return -floor_div(-n, d);
}

// The whole numbers k with lo <= a + k u <= hi, as [first, last] (empty when first > last).
std::pair<std::int64_t, std::int64_t> steps_within(std::int32_t a, std::int32_t u, std::int64_t lo,
                                                   std::int64_t hi) {
    // With u = 0 every k or none qualifies, and the int32 limits stand for an unbounded range.
    // With u > 0, k runs from ceil((lo - a) / u) to floor((hi - a) / u): for a = 0, u = 3, lo = 5
    // and hi = 10 that is 2 to 3, giving 6 and 9. A negative u swaps the bounds, since dividing by
    // it flips the inequalities.
    constexpr std::int64_t none = std::numeric_limits<std::int32_t>::max();
    if (u == 0) return a >= lo && a <= hi ? std::pair{-none, none} : std::pair{none, -none};
    if (u > 0) return {ceil_div(lo - a, u), floor_div(hi - a, u)};
    return {ceil_div(hi - a, u), floor_div(lo - a, u)};
}

// composite_rotated_in() inside one box, the turn worked out, sampling only `shown` of src.
void rotated_in(Image& dst, const Image& src, const Box& shown, const Turned& tu, int x0, int y0,
                int x1, int y1) {
    // The box is clamped to the turned area and to dst, so every destination index written below
    // is inside dst.
    x0 = std::max({x0, tu.x0, 0});
    y0 = std::max({y0, tu.y0, 0});
    x1 = std::min({x1, tu.x1, dst.width()});
    y1 = std::min({y1, tu.y1, dst.height()});
    if (x0 >= x1) return;
    const int w = src.width(), h = src.height();
    const std::uint32_t* pixels = src.pixels().data();
    // The first column of the matrix: how far source x and y move, in 16.16 fixed point, for each
    // destination column.
    const pixman_fixed_t ux = tu.t.matrix[0][0], uy = tu.t.matrix[1][0];
    for (int row = y0; row < y1; ++row) {
        // Each row starts from its first pixel's centre mapped back, then steps as pixman does.
        pixman_vector_t v{{pixman_int_to_fixed(x0) + pixman_fixed_1 / 2,
                           pixman_int_to_fixed(row) + pixman_fixed_1 / 2, pixman_fixed_1}};
        // If pixman cannot map the point without overflow, the rest of the box is left undrawn.
        if (!pixman_transform_point_3d(&tu.t, &v)) return;
        // Subtracting half a pixel turns the sample point into the top-left pixel of the 2 x 2
        // bilinear neighbourhood, as pixman's bilinear fetch does.
        const pixman_fixed_t fx0 = v.vector[0] - pixman_fixed_1 / 2;
        const pixman_fixed_t fy0 = v.vector[1] - pixman_fixed_1 / 2;
        // Only the columns whose four source pixels are not all outside the part shown: their
        // top-left pixel's column from shown.x - 1 to its right() - 1, and so for the row.
        const auto [cx0, cx1] = steps_within(fx0, ux, std::int64_t(shown.x - 1) * pixman_fixed_1,
                                             std::int64_t(shown.right()) * pixman_fixed_1 - 1);
        const auto [cy0, cy1] = steps_within(fy0, uy, std::int64_t(shown.y - 1) * pixman_fixed_1,
                                             std::int64_t(shown.bottom()) * pixman_fixed_1 - 1);
        const std::int64_t first = std::max<std::int64_t>({cx0, cy0, 0});
        // Columns are counted from x0, so the last one allowed is x1 - 1 - x0.
        const std::int64_t last = std::min<std::int64_t>({cx1, cy1, x1 - 1 - x0});
        if (first > last) continue;
        pixman_fixed_t sx = static_cast<pixman_fixed_t>(fx0 + first * ux);
        pixman_fixed_t sy = static_cast<pixman_fixed_t>(fy0 + first * uy);
        std::uint32_t* d = dst.pixels_data() + std::size_t(row) * dst.width() + x0;
        for (std::int64_t col = first; col <= last; ++col, sx += ux, sy += uy) {
            const int ix = pixman_fixed_to_int(sx), iy = pixman_fixed_to_int(sy);
            // Bits 9 to 15 of the 16-bit fraction are the 7-bit weights blend4 takes.
            const int distx = (sx >> 9) & 0x7F, disty = (sy >> 9) & 0x7F;
            const std::uint32_t* top = pixels + std::ptrdiff_t(iy) * w + ix;
            const std::uint32_t* bottom = top + w;
            const bool has_top = iy >= 0, has_bottom = iy + 1 < h;
            const bool has_left = ix >= 0, has_right = ix + 1 < w;
            // Neighbours outside the sprite read as transparent zero, matching the no-repeat
            // sampling composite_rotated uses.
            const std::uint32_t tl = has_top && has_left ? top[0] : 0;
            const std::uint32_t tr = has_top && has_right ? top[1] : 0;
            const std::uint32_t bl = has_bottom && has_left ? bottom[0] : 0;
            const std::uint32_t br = has_bottom && has_right ? bottom[1] : 0;
            // With all four neighbours transparent the blend is zero and OVER would leave the
            // pixel unchanged, so it is skipped.
            if ((tl | tr | bl | br) == 0) continue;
            const std::uint32_t s = blend4(tl, tr, bl, br, distx, disty);
            if (s != 0) d[col] = over(s, d[col]);
        }
    }
}

} // namespace

void composite_rotated_in(Image& dst, const Image& src, double pivot_x, double pivot_y, double at_x,
                          double at_y, double angle_degrees, double scale_x, double scale_y, int x0,
                          int y0, int x1, int y1) {
    const Turned tu = turned(src, pivot_x, pivot_y, at_x, at_y, angle_degrees, scale_x, scale_y);
    // The whole sprite counts as shown, so only the box limits what is drawn.
    rotated_in(dst, src, {0, 0, src.width(), src.height()}, tu, x0, y0, x1, y1);
}

void composite_rotated_in(Image& dst, const Image& src, const Box& shown, double pivot_x,
                          double pivot_y, double at_x, double at_y, double angle_degrees,
                          double scale_x, double scale_y, std::span<const Box> boxes) {
    if (boxes.empty() || shown.empty()) return;
    // The turn is worked out once and shared by every box. Each box is clamped on its own inside
    // rotated_in.
    const Turned tu = turned(src, pivot_x, pivot_y, at_x, at_y, angle_degrees, scale_x, scale_y);
    for (const Box& b : boxes)
        rotated_in(dst, src, shown, tu, b.x, b.y, b.right(), b.bottom());
}

// The smallest box holding every nonzero pixel, or an empty Box when the image is all transparent.
// Rows are scanned top to bottom, so y1 can simply take the latest row.
Box shown_part(const Image& image) {
    int x0 = image.width(), y0 = image.height(), x1 = 0, y1 = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != 0) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x + 1);
                y0 = std::min(y0, y);
                y1 = y + 1;
            }
    return x0 < x1 ? box_between(x0, y0, x1, y1) : Box{};
}

void composite_scaled(Image& dst, const Image& src, int x, int y, int width, int height) {
    // At the same size this is a plain copy, with no filtering.
    if (width == src.width() && height == src.height()) return composite(dst, src, x, y);
    const double sx = double(src.width()) / width, sy = double(src.height()) / height;
    // Maps destination pixel x + i back to source position i x sx, so the sprite's corner sits at
    // (x, y).
    pixman_transform_t t = affine(sx, 0, -x * sx, 0, sy, -y * sy);
    pixman_image_set_transform(src.handle(), &t);
    pixman_image_set_repeat(src.handle(), PIXMAN_REPEAT_NONE);
    // Shrinking along either axis averages through a separable box convolution sized to the scale
    // factor, held at 1 along an axis that grows. Plain enlarging uses bilinear.
    if (sx > 1.0 || sy > 1.0) {
        // Shrinking: each destination pixel averages the source pixels it covers.
        int n = 0;
        pixman_fixed_t* params = pixman_filter_create_separable_convolution(
            &n, pixman_double_to_fixed(std::max(sx, 1.0)),
            pixman_double_to_fixed(std::max(sy, 1.0)), PIXMAN_KERNEL_LINEAR, PIXMAN_KERNEL_LINEAR,
            PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 2, 2);
        pixman_image_set_filter(src.handle(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
        free(params);
    } else {
        pixman_image_set_filter(src.handle(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
    }
    pixman_image_composite32(PIXMAN_OP_OVER, src.handle(), nullptr, dst.handle(), x, y, 0, 0, x, y,
                             width, height);
    pixman_image_set_transform(src.handle(), nullptr);
    // The transform and filter are reset so later draws from src start from a one-to-one copy.
    pixman_image_set_filter(src.handle(), PIXMAN_FILTER_NEAREST, nullptr, 0);
}

// Flattens exactly as flatten() does. The PNG is then encoded in memory, so a failed encode throws
// before any file is created.
void write_png(const Image& image, const std::filesystem::path& path, std::uint32_t background) {
    std::vector<std::uint8_t> rgb(std::size_t(image.width()) * image.height() * 3);
    const int br = (background >> 16) & 0xFF, bg = (background >> 8) & 0xFF, bb = background & 0xFF;
    for (std::size_t i = 0; i < image.pixels().size(); ++i) {
        const std::uint32_t p = image.pixels()[i];
        const int a = p >> 24;
        // Premultiplied source over the background.
        rgb[3 * i + 0] = static_cast<std::uint8_t>(((p >> 16) & 0xFF) + br * (255 - a) / 255);
        rgb[3 * i + 1] = static_cast<std::uint8_t>(((p >> 8) & 0xFF) + bg * (255 - a) / 255);
        rgb[3 * i + 2] = static_cast<std::uint8_t>((p & 0xFF) + bb * (255 - a) / 255);
    }
    std::vector<std::uint8_t> png;
    // stb hands the encoded PNG over in pieces, each appended to `png`.
    auto sink = [](void* ctx, void* data, int size) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(ctx);
        auto* bytes = static_cast<std::uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
    };
    if (!stbi_write_png_to_func(sink, &png, image.width(), image.height(), 3, rgb.data(),
                                image.width() * 3))
        throw std::runtime_error(path.string() + ": cannot encode the PNG");
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // A failed open or write both leave the stream failed, so this single check covers both.
    if (!out) throw std::runtime_error(path.string() + ": cannot write the file");
}

} // namespace bench
