#include "host/bitmap.hpp"

#include "host/file_check.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace host {

namespace {

constexpr std::size_t kFileHeader = 14;
constexpr std::size_t kLargestInfoHeader = 124;

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads the info header at `at` in `data`. The pixels start at `pixels_at`, or, where no file
// header says so (a resource), right after the palette. Returns the fault, or "".
std::string read_info(std::span<const std::uint8_t> data, std::size_t at,
                      std::optional<std::uint64_t> pixels_at, BitmapInfo& info) {
    if (data.size() < at + 40) return "bitmap header truncated";
    const std::uint8_t* h = data.data() + at;
    const std::uint32_t header = le32(h);
    if (header != 40 && header != 56 && header != 108 && header != 124)
        return "unsupported bitmap header (" + std::to_string(header) + " bytes)";
    if (data.size() - at < header) return "bitmap header truncated";
    info.width = static_cast<std::int32_t>(le32(h + 4));
    info.height = static_cast<std::int32_t>(le32(h + 8));
    info.bits_per_pixel = le16(h + 14);
    info.compression = le32(h + 16);
    info.colours_used = le32(h + 32);
    info.header_size = header;
    info.palette_at = at + header;
    info.pixels_at = pixels_at ? *pixels_at : info.palette_at + 4 * info.palette_size();
    info.data_size = data.size();
    return {};
}

// Opens a .bmp file and reads its headers, only them and the file's size. Returns the fault, or
// "". The pixels are read from the same open file.
std::string read_file_info(const std::filesystem::path& path, CheckedFile& file, BitmapInfo& info) {
    // Only a regular file: a FIFO or a device would block the open or never end.
    if (std::string fault = file.open(path); !fault.empty()) return fault;
    std::uint8_t head[kFileHeader + kLargestInfoHeader] = {};
    std::size_t got = 0;
    if (std::string fault = file.read_at(0, head, sizeof head, got); !fault.empty()) return fault;
    if (got < kFileHeader || head[0] != 'B' || head[1] != 'M') return "not a BMP file";
    if (std::string fault = read_info({head, got}, kFileHeader, le32(head + 10), info);
        !fault.empty())
        return fault;
    info.data_size = file.size();
    return {};
}

// What the bench's panel asks of a .bmp file before it is read: pixels there, within the limits,
// and backed by the file. Returns the fault, or "".
std::string file_fault(const BitmapInfo& info) {
    if (info.width <= 0 || info.rows() == 0) return "the bitmap has no pixels";
    if (std::string fault = bitmap_size_fault(info); !fault.empty()) return fault;
    if (info.compression == 0 && info.pixel_bytes() > info.bytes_held())
        return "the file holds fewer pixels than its header declares";
    return {};
}

// Refuses, from the headers alone, what the decoder does not take, and any bitmap whose size the
// data does not back: a decoder would otherwise allocate what the header asks for, whatever the
// data holds.
void check_decodable(const BitmapInfo& bm, const std::string& what) {
    const int bits = bm.bits_per_pixel;
    if (bits != 4 && bits != 8 && bits != 24)
        throw BitmapError(what + ": unsupported depth " + std::to_string(bits));
    if (bm.compression != 0) throw BitmapError(what + ": compressed bitmaps are not supported");
    if (bm.width <= 0 || bm.height == 0 || bm.height == INT32_MIN)
        throw BitmapError(what + ": bad size " + std::to_string(bm.width) + " x " +
                          std::to_string(bm.height));
    const std::uint32_t max_colours = 1u << (bits <= 8 ? bits : 0);
    if (bits <= 8 && bm.colours_used > max_colours)
        throw BitmapError(what + ": palette of " + std::to_string(bm.colours_used) +
                          " colours, more than a " + std::to_string(bits) +
                          "-bit bitmap can use (" + std::to_string(max_colours) + ")");
    if (bm.pixels_at < bm.palette_at + 4 * bm.palette_size())
        throw BitmapError(what + ": pixel data overlaps the header or palette");
    if (bm.pixel_bytes() > bm.bytes_held())
        throw BitmapError(what + ": pixel data truncated: " + std::to_string(bm.width) + " x " +
                          std::to_string(bm.rows()) + " at " + std::to_string(bits) +
                          " bits needs " + std::to_string(bm.pixel_bytes()) +
                          " bytes, the bitmap holds " + std::to_string(bm.bytes_held()));
    if (std::string fault = bitmap_size_fault(bm); !fault.empty())
        throw BitmapError(what + ": " + fault);
}

// Decodes a complete .bmp image held in memory, its headers already checked.
Bitmap decode_checked(std::span<const std::uint8_t> file, const BitmapInfo& info,
                      const std::string& what) {
    Bitmap bm;
    bm.bits_per_pixel = info.bits_per_pixel;
    bm.palette_size = static_cast<int>(info.palette_size());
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

std::uint64_t BitmapInfo::rows() const {
    return static_cast<std::uint64_t>(height < 0 ? -std::int64_t{height} : std::int64_t{height});
}

std::uint64_t BitmapInfo::palette_size() const {
    if (bits_per_pixel > 8) return 0;
    return colours_used ? colours_used : std::uint64_t{1} << bits_per_pixel;
}

std::uint64_t BitmapInfo::pixel_bytes() const {
    if (width <= 0) return 0;
    const std::uint64_t stride =
        (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bits_per_pixel) + 31) / 32 *
        4;
    return stride * rows();
}

std::uint64_t BitmapInfo::bytes_held() const {
    return data_size > pixels_at ? data_size - pixels_at : 0;
}

BitmapInfo bitmap_info(std::span<const std::uint8_t> dib, const std::string& what) {
    BitmapInfo info;
    if (std::string fault = read_info(dib, 0, std::nullopt, info); !fault.empty())
        throw BitmapError(what + ": " + fault);
    return info;
}

BitmapInfo bitmap_file_info(const std::filesystem::path& file) {
    BitmapInfo info;
    CheckedFile in;
    if (std::string fault = read_file_info(file, in, info); !fault.empty())
        throw BitmapError(file.string() + ": " + fault);
    return info;
}

std::string bitmap_size_fault(const BitmapInfo& info) {
    const std::int64_t w = info.width;
    const auto h = static_cast<std::int64_t>(info.rows());
    const std::string size =
        "the bitmap is " + std::to_string(w) + " x " + std::to_string(h) + " pixels, more than ";
    if (w > kMaxBitmapSide || h > kMaxBitmapSide)
        return size + std::to_string(kMaxBitmapSide) + " a side";
    if (w * h > kMaxBitmapPixels) return size + std::to_string(kMaxBitmapPixels) + " in all";
    return {};
}

std::string bitmap_file_fault(const std::filesystem::path& file) {
    BitmapInfo info;
    CheckedFile in;
    if (std::string fault = read_file_info(file, in, info); !fault.empty()) return fault;
    return file_fault(info);
}

Bitmap decode_dib(std::span<const std::uint8_t> dib, const std::string& what) {
    const BitmapInfo info = bitmap_info(dib, what);
    check_decodable(info, what);
    // Give the DIB the file header a .bmp file has, so one decoder reads both.
    std::vector<std::uint8_t> file(kFileHeader + dib.size());
    const auto size = static_cast<std::uint32_t>(file.size());
    const auto offset = static_cast<std::uint32_t>(kFileHeader + info.pixels_at);
    const std::uint8_t fh[kFileHeader] = {'B',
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
    std::memcpy(file.data(), fh, kFileHeader);
    std::memcpy(file.data() + kFileHeader, dib.data(), dib.size());
    return decode_checked(file, info, what);
}

Bitmap load_bmp_file(const std::filesystem::path& path) {
    const std::string what = path.string();
    BitmapInfo info;
    CheckedFile in;
    std::string fault = read_file_info(path, in, info);
    if (fault.empty()) fault = file_fault(info);
    if (!fault.empty()) throw BitmapError(what + ": " + fault);
    check_decodable(info, what);
    // Only the bytes up to the last pixel are read: what follows them is not the image's.
    std::vector<std::uint8_t> file(info.pixels_at + info.pixel_bytes());
    std::size_t got = 0;
    if (fault = in.read_at(0, file.data(), file.size(), got); !fault.empty())
        throw BitmapError(what + ": " + fault);
    if (got < file.size()) throw BitmapError(what + ": the file ended before its pixels did");
    return decode_checked(file, info, what);
}

} // namespace host
