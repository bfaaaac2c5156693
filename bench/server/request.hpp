// Reading and refusing the page's requests: parameters, switches, reasons shown back, the Host
// check, and the security policy sent with every answer.
#pragma once

#include "bench/server/http_server.hpp"
#include "bench/server/json.hpp"
#include "bench/session/text.hpp"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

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

// The paths served and what each takes.
using RouteMap = std::map<std::string, Route, std::less<>>;

// What the server's policy needs to know of it.
struct RequestPolicy {
    std::size_t max_body = 1024;                // longest body accepted (413 past it)
    std::chrono::milliseconds read_limit{3000}; // a request must arrive whole within this
    const bool* loopback_only = nullptr;        // answer only requests for a loopback host name
    bool log_requests = false; // a line per request; server errors are logged anyway
    std::function<void(const std::string&)> log;
};

// The policy every request meets before and after its handler, as the library's hooks: the
// security headers on every answer; refusals of a wrong host or origin, an unknown path, a wrong
// method or a bad body before any body is read; the library's own refusals given reasons; a
// handler's exception answered 500 and logged; the request log.
void install_policy(HttpServer& server, std::shared_ptr<const RouteMap> table,
                    RequestPolicy policy);

inline constexpr std::string_view security_policy =
    // The page loads its script, style sheet and frames from this server and nothing else; it
    // has no inline script or style, embeds nothing and is never framed. Its arrow cursors are
    // small SVG images written into the style sheet as data: URLs.
    "default-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; "
    "object-src 'none'; frame-ancestors 'none'";

} // namespace bench
