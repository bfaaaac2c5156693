// Device-independent bitmaps as the modules carry them (4-, 8- and 24-bit), decoded to RGB, and
// what their headers say, read without decoding.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

struct BitmapError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The largest bitmap decoded: as much as the bench draws of anything. A larger one is refused
// from its header, before a byte of it is decoded.
inline constexpr std::int64_t kMaxBitmapSide = 16384;
inline constexpr std::int64_t kMaxBitmapPixels = std::int64_t{1} << 26;

struct Bitmap {
    int width = 0;
    int height = 0;
    int bits_per_pixel = 0; // as stored: 4, 8 or 24
    int palette_size = 0;   // entries in the stored palette, 0 for 24-bit
    // Top row first, one word per pixel: 0x00RRGGBB. Pure black (0) is the colour that is not
    // drawn.
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

inline constexpr std::uint32_t rgb(int r, int g, int b) {
    return (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
           static_cast<std::uint32_t>(b);
}

// What a bitmap's headers say, read without decoding a pixel. Only a header that cannot be read
// at all is refused here; the values are as stored, for the decoder and the bench's checks to
// judge. Offsets count from the start of the data read: the file, or a resource's info header.
struct BitmapInfo {
    std::int32_t width = 0;         // pixels; a bad header may say 0 or less
    std::int32_t height = 0;        // rows; negative when the top row is stored first
    int bits_per_pixel = 0;         // as stored
    std::uint32_t compression = 0;  // 0: none
    std::uint32_t colours_used = 0; // as stored; 0 means all the depth allows
    std::uint32_t header_size = 0;  // of the info header: 40, 56, 108 or 124
    std::uint64_t palette_at = 0;   // where the palette starts (right after the info header)
    std::uint64_t pixels_at = 0;    // where the pixels start
    std::uint64_t data_size = 0;    // bytes of the data (a file's size)

    std::uint64_t rows() const;
    // Palette entries: colours_used or all the depth allows; 0 above 8 bits a pixel.
    std::uint64_t palette_size() const;
    // The rows stored uncompressed, each padded to 4 bytes, and what the data holds from the
    // first pixel on.
    std::uint64_t pixel_bytes() const;
    std::uint64_t bytes_held() const;
};

// The headers of a bitmap resource: a DIB (info header, palette, pixels) without a file header.
// Throws BitmapError "WHAT: fault".
BitmapInfo bitmap_info(std::span<const std::uint8_t> dib, const std::string& what);
// The headers of a .bmp file: reads only them and the file's size. Throws BitmapError
// "FILE: fault".
BitmapInfo bitmap_file_info(const std::filesystem::path& file);

// "" when the bitmap is within kMaxBitmapSide and kMaxBitmapPixels, else, e.g., "the bitmap is
// 20000 x 50 pixels, more than 16384 a side".
std::string bitmap_size_fault(const BitmapInfo& info);

// Why a .bmp file would not be decoded, judged from its headers and size alone, or "": not a
// readable BMP, no pixels, more than the limits, fewer pixels in the file than its header
// declares (so that what decoding it takes follows the file, not its header's claims).
std::string bitmap_file_fault(const std::filesystem::path& file);

// A bitmap resource: the DIB (info header, palette, pixels) without a file header.
Bitmap decode_dib(std::span<const std::uint8_t> dib, const std::string& what);

// A .bmp file (file header + DIB), checked with bitmap_file_fault before it is read whole.
Bitmap load_bmp_file(const std::filesystem::path& path);

} // namespace host
