// Device-independent bitmaps as the modules carry them (4-, 8- and 24-bit), decoded to RGB.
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

// A bitmap resource: the DIB (info header, palette, pixels) without a file header.
Bitmap decode_dib(std::span<const std::uint8_t> dib, const std::string& what);

// A .bmp file (file header + DIB).
Bitmap load_bmp_file(const std::filesystem::path& path);

} // namespace host
