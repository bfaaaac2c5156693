// Pictures as expectations: a drawing, flattened to RGB as the bench writes its PNGs, compared
// pixel by pixel with a reference PNG, and a picture of where the two differ.
#pragma once

#include "bench/draw/raster.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace bench {

// Opaque RGB pixels, 3 bytes each, top row first.
struct RgbPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

// The image over an opaque background colour (0xRRGGBB), exactly as write_png() writes it.
RgbPicture flatten(const Image& image, std::uint32_t background = 0);

// A PNG's size from its header alone, checked before anything is decoded: a regular file of at
// most kLargestPictureFile bytes, a PNG, within kMaxPanelSide a side and kMaxImagePixels in all.
// Throws std::runtime_error naming the file.
struct PictureSize {
    int width = 0, height = 0;
};
PictureSize read_png_size(const std::filesystem::path& path);

// Reads a PNG (any colour type; alpha is dropped), checked by read_png_size first. Throws
// std::runtime_error naming the file.
RgbPicture read_png(const std::filesystem::path& path);

// Writes the picture as an RGB PNG. Throws std::runtime_error naming the file.
void write_png(const RgbPicture& picture, const std::filesystem::path& path);

struct PictureDifference {
    int differing = 0; // pixels with a channel differing by more than the tolerance
    int largest = 0;   // the largest difference of one channel over the whole picture
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1; // the differing pixels' bounding box, inclusive
};

// Compares two pictures of the same size: a pixel differs when one of its channels differs by
// more than `tolerance`.
PictureDifference compare(const RgbPicture& got, const RgbPicture& want, int tolerance);

// The drawing faded to a dim grey, with every differing pixel (as compare() counts them) in
// full magenta, so the differences stand out wherever they are.
RgbPicture difference_picture(const RgbPicture& got, const RgbPicture& want, int tolerance);

} // namespace bench
