/*
 * Reads the request parameters the picture handlers share and sizes the pictures they will draw.
 * screen_param and encoding_param throw Refused on a bad value instead of falling back to a
 * default. too_large_at and picture_bytes round each side of a scaled picture to the nearest pixel
 * and keep it at least one pixel, so the size a handler checks matches the memory it reserves.
 */
#include "bench/server/api_params.hpp"

#include "bench/draw/raster.hpp"
#include "bench/panel/panel_config.hpp"
#include "bench/panel/window_place.hpp"
#include "bench/server/request.hpp"
#include "bench/server/stream.hpp"
#include "bench/session/session.hpp"
#include "bench/session/text.hpp"

#include <httplib.h>

#include <algorithm>
#include <cmath>

namespace bench {

// Each side is rounded half away from zero and kept at least 1, then four RGBA bytes per pixel:
// 640 x 480 at scale 1.5 gives 960 * 720 * 4 = 2,764,800 bytes.
std::size_t picture_bytes(int w, int h, double scale) {
    const auto side = [scale](int n) {
        return static_cast<std::size_t>(std::max(1L, std::lround(n * scale)));
    };
    return 4 * side(w) * side(h);
}

std::optional<std::array<int, 2>> screen_param(const httplib::Request& req) {
    if (!req.has_param("screen")) return std::nullopt;
    const std::string text = req.get_param_value("screen");
    const auto size = parse_screen_size(text);
    if (!size)
        throw Refused(Refused::Kind::invalid, "'screen' must be WIDTHxHEIGHT in pixels, each from "
                                              "1 to " +
                                                  std::to_string(kMaxPanelSide) + ", not '" +
                                                  shown(text) + "'");
    return size;
}

// The sides and their product are compared as doubles, so two large sides cannot overflow an int
// before the pixel limit is checked; either side above kMaxPanelSide also refuses.
std::optional<std::string> too_large_at(const char* what, int w, int h, double scale) {
    const double fw = std::max(1.0, std::round(w * scale)),
                 fh = std::max(1.0, std::round(h * scale));
    if (fw <= kMaxPanelSide && fh <= kMaxPanelSide && fw * fh <= double(kMaxImagePixels))
        return std::nullopt;
    return "at scale " + number_text(scale) + " the " + what + " would be " +
           std::to_string(std::llround(fw)) + " x " + std::to_string(std::llround(fh)) +
           " pixels, more than the bench draws";
}

std::uint32_t encoding_param(const httplib::Request& req) {
    if (!req.has_param("encoding")) return stream::raw;
    const std::string e = req.get_param_value("encoding");
    if (e == "png") return stream::png;
    // Only the exact strings "png" and "raw" are accepted.
    if (e != "raw")
        throw Refused(Refused::Kind::invalid,
                      "'encoding' must be 'raw' or 'png', not '" + shown(e) + "'");
    return stream::raw;
}

} // namespace bench
