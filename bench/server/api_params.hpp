// What the API's handlers share in reading a request: the screen and encoding parameters, and the
// size a picture would take.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace httplib {
struct Request;
}

namespace bench {

// The bytes a picture of w x h pixels at `scale` holds, as RGBA.
std::size_t picture_bytes(int w, int h, double scale);
// The `screen` parameter, "WIDTHxHEIGHT" in pixels at scale 1, or nothing when not given.
// Refuses a bad one with 400.
std::optional<std::array<int, 2>> screen_param(const httplib::Request& req);
// Why a picture of w x h pixels at scale 1 cannot be drawn at `scale` (what: "panel",
// "screen"), or nothing when it can.
std::optional<std::string> too_large_at(const char* what, int w, int h, double scale);

// The `encoding` parameter of a frame stream: raw (the default) or png. Refuses another with 400.
std::uint32_t encoding_param(const httplib::Request& req);

} // namespace bench
