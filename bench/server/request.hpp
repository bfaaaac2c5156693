// Reading and refusing the page's requests: parameters, switches, reasons shown back, the Host
// check, and the security policy sent with every answer.
#pragma once

#include "bench/server/json.hpp"

#include <httplib.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// Input shown back in a plain-text reason: printable ASCII as it is, any other byte as \xNN (so
// that no control character, escape sequence or line break reaches a terminal or a log), and
// at most 64 characters of it.
std::string shown(std::string_view s);
bool same_ignoring_case(std::string_view a, std::string_view b);

template <typename T> std::optional<T> parse_whole(std::string_view s) {
    T v{};
    if (s.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<double> parse_finite(std::string_view s);
// Answers a bad request: status, a short plain-text reason, nothing changed.
void refuse(httplib::Response& res, int status, const std::string& why);
void reply_json(httplib::Response& res, const json& body);
// A parameter that must be there; refuses the request when it is not.
std::optional<std::string> required(const httplib::Request& req, httplib::Response& res,
                                    const char* name);
// An optional whole-number parameter such as `after` (0 when absent); refuses the request and
// gives nothing when it is not a whole number.
std::optional<std::uint64_t> count_param(const httplib::Request& req, httplib::Response& res,
                                         const char* name, const char* what);
// A switch: exactly 1 or 0.
std::optional<bool> parse_switch(std::string_view s);

// What the server answers on a path: the method it takes and the parameters it knows. A request
// for a path not listed gets 404, with another method 405, with a parameter not listed (or one
// given twice) 400.
struct Route {
    bool post = false; // POST; otherwise GET (and HEAD)
    std::vector<std::string> params;
};

// Refuses a request whose parameters are not all known, or that gives one twice.
bool check_params(const httplib::Request& req, httplib::Response& res, const Route& route);
// The host name of a Host header ("127.0.0.1:8018", "[::1]:8018", "localhost"), lower case.
std::string host_name(std::string_view host);
bool is_loopback_name(std::string_view name);

inline constexpr std::string_view security_policy =
    // The page loads its script, style sheet and frames from this server and nothing else; it
    // has no inline script or style, embeds nothing and is never framed. Its arrow cursors are
    // small SVG images written into the style sheet as data: URLs.
    "default-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; "
    "object-src 'none'; frame-ancestors 'none'";

} // namespace bench
