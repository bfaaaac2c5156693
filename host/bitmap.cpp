#include "host/bitmap.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace host {

namespace {

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Decodes a complete .bmp image held in memory; `dib` points at its info header.
Bitmap decode_file_image(std::span<const std::uint8_t> file, std::size_t dib_offset,
                         const std::string& what) {
    if (file.size() < dib_offset + 40) throw BitmapError(what + ": bitmap header truncated");
    const std::uint8_t* info = file.data() + dib_offset;
    const std::uint32_t header = le32(info);
    if (header != 40 && header != 56 && header != 108 && header != 124)
        throw BitmapError(what + ": unsupported bitmap header (" + std::to_string(header) +
                          " bytes)");
    if (file.size() - dib_offset < header) throw BitmapError(what + ": bitmap header truncated");
    Bitmap bm;
    bm.bits_per_pixel = le16(info + 14);
    if (bm.bits_per_pixel != 4 && bm.bits_per_pixel != 8 && bm.bits_per_pixel != 24)
        throw BitmapError(what + ": unsupported depth " + std::to_string(bm.bits_per_pixel));
    if (le32(info + 16) != 0) throw BitmapError(what + ": compressed bitmaps are not supported");

    // The size the header declares must be backed by the data that follows it: a decoder would
    // otherwise allocate what the header asks for, whatever the file holds.
    const auto width = static_cast<std::int32_t>(le32(info + 4));
    const auto height = static_cast<std::int32_t>(le32(info + 8));
    if (width <= 0 || height == 0 || height == INT32_MIN)
        throw BitmapError(what + ": bad size " + std::to_string(width) + " x " +
                          std::to_string(height));
    const std::uint32_t used = le32(info + 32);
    const std::uint32_t max_colours = 1u << (bm.bits_per_pixel <= 8 ? bm.bits_per_pixel : 0);
    if (bm.bits_per_pixel <= 8 && used > max_colours)
        throw BitmapError(what + ": palette of " + std::to_string(used) + " colours, more than a " +
                          std::to_string(bm.bits_per_pixel) + "-bit bitmap can use (" +
                          std::to_string(max_colours) + ")");
    const std::uint64_t colours = bm.bits_per_pixel <= 8 ? (used ? used : max_colours) : 0;
    const std::uint64_t pixels_at = le32(file.data() + 10);
    if (pixels_at < dib_offset + header + 4 * colours)
        throw BitmapError(what + ": pixel data overlaps the header or palette");
    const std::uint64_t stride = (std::uint64_t{static_cast<std::uint32_t>(width)} *
                                      static_cast<std::uint64_t>(bm.bits_per_pixel) +
                                  31) /
                                 32 * 4;
    const std::uint64_t rows =
        static_cast<std::uint64_t>(height < 0 ? -std::int64_t{height} : std::int64_t{height});
    const std::uint64_t held = file.size() > pixels_at ? file.size() - pixels_at : 0;
    if (stride * rows > held)
        throw BitmapError(what + ": pixel data truncated: " + std::to_string(width) + " x " +
                          std::to_string(rows) + " at " + std::to_string(bm.bits_per_pixel) +
                          " bits needs " + std::to_string(stride * rows) +
                          " bytes, the bitmap holds " + std::to_string(held));
    bm.palette_size = static_cast<int>(colours);

    int w = 0, h = 0, channels = 0;
    stbi_uc* data =
        stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &channels, 3);
    if (!data) throw BitmapError(what + ": " + stbi_failure_reason());
    bm.width = w;
    bm.height = h;
    bm.pixels.resize(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < bm.pixels.size(); ++i)
        bm.pixels[i] = rgb(data[3 * i], data[3 * i + 1], data[3 * i + 2]);
    stbi_image_free(data);
    return bm;
}

} // namespace

Bitmap decode_dib(std::span<const std::uint8_t> dib, const std::string& what) {
    if (dib.size() < 40) throw BitmapError(what + ": bitmap header truncated");
    std::uint16_t bpp = le16(dib.data() + 14);
    std::uint32_t used = le32(dib.data() + 32);
    std::uint32_t colours = bpp <= 8 ? (used ? used : 1u << bpp) : 0;
    std::uint32_t header = le32(dib.data());
    // Give the DIB the file header a .bmp file has, so one decoder reads both.
    std::vector<std::uint8_t> file(14 + dib.size());
    std::uint32_t size = static_cast<std::uint32_t>(file.size());
    std::uint32_t offset = 14 + header + 4 * colours;
    const std::uint8_t fh[14] = {'B',
                                 'M',
                                 static_cast<std::uint8_t>(size),
                                 static_cast<std::uint8_t>(size >> 8),
                                 static_cast<std::uint8_t>(size >> 16),
                                 static_cast<std::uint8_t>(size >> 24),
                                 0,
                                 0,
                                 0,
                                 0,
                                 static_cast<std::uint8_t>(offset),
                                 static_cast<std::uint8_t>(offset >> 8),
                                 static_cast<std::uint8_t>(offset >> 16),
                                 static_cast<std::uint8_t>(offset >> 24)};
    std::memcpy(file.data(), fh, 14);
    std::memcpy(file.data() + 14, dib.data(), dib.size());
    return decode_file_image(file, 14, what);
}

Bitmap load_bmp_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BitmapError(path.string() + ": cannot open");
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    if (file.size() < 14 || file[0] != 'B' || file[1] != 'M')
        throw BitmapError(path.string() + ": not a BMP file");
    return decode_file_image(file, 14, path.string());
}

} // namespace host
