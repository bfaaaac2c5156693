#include "bench/server/request.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace bench {

// Input shown back in a plain-text reason: printable ASCII as it is, any other byte as \xNN (so
// that no control character, escape sequence or line break reaches a terminal or a log), and
// at most 64 characters of it.
std::string shown(std::string_view s) {
    constexpr std::size_t most = 64;
    std::string out;
    for (std::size_t i = 0; i < s.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    if (s.size() > most) out += "...";
    return out;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<double> parse_finite(std::string_view s) {
    // from_chars would take "inf" and "nan"; a token value is a finite number.
    auto v = parse_whole<double>(s);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// Answers a bad request: status, a short plain-text reason, nothing changed.
void refuse(httplib::Response& res, int status, const std::string& why) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(why + "\n", "text/plain; charset=utf-8");
}

void reply_json(httplib::Response& res, const json& body) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(dump(body), "application/json");
}

// A parameter that must be there; refuses the request when it is not.
std::optional<std::string> required(const httplib::Request& req, httplib::Response& res,
                                    const char* name) {
    if (!req.has_param(name)) {
        refuse(res, 400, std::string("missing parameter '") + name + "'");
        return std::nullopt;
    }
    return req.get_param_value(name);
}

// An optional whole-number parameter such as `after` (0 when absent); refuses the request and
// gives nothing when it is not a whole number.
std::optional<std::uint64_t> count_param(const httplib::Request& req, httplib::Response& res,
                                         const char* name, const char* what) {
    if (!req.has_param(name)) return 0;
    auto v = parse_whole<std::uint64_t>(req.get_param_value(name));
    if (!v) refuse(res, 400, std::string("'") + name + "' must be " + what);
    return v;
}

// A switch: exactly 1 or 0.
std::optional<bool> parse_switch(std::string_view s) {
    if (s == "1") return true;
    if (s == "0") return false;
    return std::nullopt;
}

// Refuses a request whose parameters are not all known, or that gives one twice.
bool check_params(const httplib::Request& req, httplib::Response& res, const Route& route) {
    for (auto it = req.params.begin(); it != req.params.end();
         it = req.params.upper_bound(it->first)) {
        if (std::find(route.params.begin(), route.params.end(), it->first) == route.params.end()) {
            refuse(res, 400, "unknown parameter '" + shown(it->first) + "'");
            return false;
        }
        if (req.params.count(it->first) > 1) {
            refuse(res, 400, "parameter '" + shown(it->first) + "' given more than once");
            return false;
        }
    }
    return true;
}

// The host name of a Host header ("127.0.0.1:8018", "[::1]:8018", "localhost"), lower case.
std::string host_name(std::string_view host) {
    std::string_view name = host;
    if (host.starts_with('[')) {
        name = host.substr(0, host.find(']') + 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
    }
    std::string out(name);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_loopback_name(std::string_view name) {
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

} // namespace bench
