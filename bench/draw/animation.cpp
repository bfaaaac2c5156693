#include "bench/draw/animation.hpp"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

struct Animation::Encoder {
    WebPAnimEncoder* anim = nullptr;
    WebPConfig config;
    WebPPicture picture;
    std::vector<std::uint32_t> opaque; // the frame over the background, straight ARGB
    ~Encoder() {
        WebPPictureFree(&picture);
        if (anim) WebPAnimEncoderDelete(anim);
    }
};

Animation::Animation(int width, int height, std::uint32_t background)
    : encoder_(std::make_unique<Encoder>()), width_(width), height_(height),
      background_(background & 0xFFFFFF) {
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&encoder_->config) ||
        !WebPPictureInit(&encoder_->picture))
        throw std::runtime_error("libwebp: version mismatch");
    // Few key frames: a panel changes a little from one frame to the next, so frames are mostly
    // small rectangles over the one before. Lossless keeps the artwork's flat colours and thin
    // lines exact; the fastest method is still small here and keeps the demo quick under emulation.
    options.kmin = 299;
    options.kmax = 300;
    options.anim_params.loop_count = 0;
    options.anim_params.bgcolor = 0xFF000000u | background_;
    encoder_->config.lossless = 1;
    encoder_->config.method = 0;
    encoder_->config.quality = 10;
    encoder_->anim = WebPAnimEncoderNew(width, height, &options);
    if (!encoder_->anim) throw std::runtime_error("libwebp: cannot start an animation");
    encoder_->picture.use_argb = 1;
    encoder_->picture.width = width;
    encoder_->picture.height = height;
    encoder_->opaque.resize(std::size_t(width) * height);
}

Animation::~Animation() = default;

void Animation::add(const Image& frame, int at_ms) {
    // Every frame fills the whole picture: one of another size would be read with the wrong row
    // length.
    if (frame.width() != width_ || frame.height() != height_)
        throw std::runtime_error("animation frame of " + std::to_string(frame.width()) + " x " +
                                 std::to_string(frame.height()) + " pixels, the animation is " +
                                 std::to_string(width_) + " x " + std::to_string(height_));
    // The premultiplied frame over the opaque background.
    const auto& src = frame.pixels();
    for (std::size_t i = 0; i < src.size(); ++i) {
        const std::uint32_t p = src[i], a = p >> 24;
        std::uint32_t out = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            const std::uint32_t c = (p >> shift) & 0xFF, b = (background_ >> shift) & 0xFF;
            out |= std::min<std::uint32_t>(255, c + (b * (255 - a) + 127) / 255) << shift;
        }
        encoder_->opaque[i] = out;
    }
    WebPPicture& pic = encoder_->picture;
    pic.argb = encoder_->opaque.data();
    pic.argb_stride = width_;
    if (!WebPAnimEncoderAdd(encoder_->anim, &pic, at_ms, &encoder_->config))
        throw std::runtime_error(std::string("libwebp: cannot add a frame: ") +
                                 WebPAnimEncoderGetError(encoder_->anim));
    pic.argb = nullptr; // the pixels are ours, not the picture's to free
    ++frames_;
}

void Animation::write(const std::filesystem::path& path, int end_ms) {
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAdd(encoder_->anim, nullptr, end_ms, nullptr) ||
        !WebPAnimEncoderAssemble(encoder_->anim, &data))
        throw std::runtime_error(path.string() + ": cannot encode the animation: " +
                                 WebPAnimEncoderGetError(encoder_->anim));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.bytes), static_cast<std::streamsize>(data.size));
    WebPDataClear(&data);
    if (!out.flush()) throw std::runtime_error(path.string() + ": cannot write");
}

} // namespace bench
