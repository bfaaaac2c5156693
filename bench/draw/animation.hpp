// An animated WebP written frame by frame with libwebp's animation encoder. Each frame is
// encoded as it is added (only the part that changed since the frame before), so memory stays at
// a few frames whatever the length of the run.
#pragma once

#include "bench/draw/raster.hpp"

#include <filesystem>
#include <memory>

namespace bench {

class Animation {
  public:
    // Frames of width x height pixels, shown over an opaque background colour (0xRRGGBB).
    Animation(int width, int height, std::uint32_t background = 0);
    ~Animation();
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    // Adds a frame, shown from `at_ms` (milliseconds from the start, increasing) until the next.
    void add(const Image& frame, int at_ms);
    int frames() const { return frames_; }
    // Ends the animation at `end_ms` and writes the file. Throws std::runtime_error naming the
    // file when it cannot be encoded or written.
    void write(const std::filesystem::path& path, int end_ms);

  private:
    struct Encoder;
    std::unique_ptr<Encoder> encoder_;
    int width_, height_, frames_ = 0;
    std::uint32_t background_;
};

} // namespace bench
