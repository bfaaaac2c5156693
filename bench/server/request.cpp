#include "bench/server/request.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>

namespace bench {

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

namespace {

using Clock = std::chrono::steady_clock;

// What a request's line and headers are refused for, before any body is read, so the answer
// comes at once (an empty reason: nothing):
//  - another web site open in the same browser must not drive the panel: a request that names a
//    host other than this machine's loopback (a rebound DNS name) or that a page of another
//    origin sent is refused;
//  - a path not served gets 404, a method the path does not take 405 with Allow;
//  - a POST must say how long its body is (411), and no body may exceed policy.max_body (413);
//    a GET takes no body.
void refuse_early(const RequestPolicy& policy, const RouteMap& table, const httplib::Request& req,
                  httplib::Response& res, bool chunked, std::size_t lengths,
                  std::optional<std::uint64_t> declared, bool body) {
    const auto hosts = req.get_header_value_count("Host");
    const std::string host = req.get_header_value("Host");
    if (hosts != 1 || host.empty())
        return refuse(res, 400, hosts > 1 ? "more than one Host header" : "missing Host header");
    if (*policy.loopback_only && !is_loopback_name(host_name(host)))
        return refuse(res, 403,
                      "this server answers only requests for 127.0.0.1, localhost or [::1]");
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host)
        return refuse(res, 403, "cross-origin request refused");
    // A browser says which site a request comes from: another site's page (cross-site), or a
    // page of this machine's other ports (same-site), may have it send a GET with no Origin
    // (an image or a link: a snapshot or a frame stream, each large), or a form's POST. The
    // API answers the page it serves (same-origin), an address typed or bookmarked (none) and
    // programs, which send no such header; the page's files stay open to a link from anywhere.
    if (req.path.starts_with("/api/")) {
        const std::string site = req.get_header_value("Sec-Fetch-Site");
        if (site == "cross-site" || site == "same-site")
            return refuse(res, 403,
                          "refused: the browser marks this request as sent by another site's "
                          "page (Sec-Fetch-Site: " +
                              site + "); the API answers only the page it serves");
    }

    const auto route = table.find(req.path);
    if (route == table.end()) return refuse(res, 404, "not found: " + shown(req.path));
    const bool post = req.method == "POST";
    if (post != route->second.post || (!post && req.method != "GET" && req.method != "HEAD")) {
        res.set_header("Allow", route->second.post ? "POST" : "GET, HEAD");
        return refuse(res, 405,
                      shown(req.method) + " not allowed on " + route->first + ", only " +
                          (route->second.post ? "POST" : "GET"));
    }

    const std::uint64_t length = declared.value_or(0);
    if (post && chunked && !lengths)
        return refuse(res, 411, "a POST must give its body's length (Content-Length)");
    if (chunked || (lengths && !declared))
        return refuse(res, 400, "bad body length (one Content-Length, no Transfer-Encoding)");
    if (length > policy.max_body)
        return refuse(res, 413,
                      "request body too large: " + std::to_string(length) + " bytes, at most " +
                          std::to_string(policy.max_body));
    if (post && !lengths)
        return refuse(res, 411, "a POST must give its body's length (Content-Length)");
    if (!post && body) return refuse(res, 400, shown(req.method) + " takes no body");
}

// The hook before routing: a refused request is answered here. When a body was announced but
// not read, the connection is closed after the answer, or its bytes would be read as the next
// request.
httplib::Server::HandlerResponse before_routing(const RequestPolicy& policy, const RouteMap& table,
                                                const httplib::Request& req,
                                                httplib::Response& res) {
    const bool chunked = req.has_header("Transfer-Encoding");
    const auto lengths = req.get_header_value_count("Content-Length");
    // One Content-Length, a whole number.
    const auto declared = lengths == 1
                              ? parse_whole<std::uint64_t>(req.get_header_value("Content-Length"))
                              : std::nullopt;
    const bool body = chunked || (lengths && (!declared || *declared > 0));
    refuse_early(policy, table, req, res, chunked, lengths, declared, body);
    if (res.status < 400) return httplib::Server::HandlerResponse::Unhandled;
    if (body) {
        res.set_header("Connection", "close");
        HttpServer::close_after_response();
    }
    return httplib::Server::HandlerResponse::Handled;
}

// The library's own refusals, given reasons.
void on_error(const RequestPolicy& policy, const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;
    // The library answers 400 to a request whose headers it could not read; when that was
    // because they did not come in time, say so.
    if (res.status == 400 && Clock::now() - HttpServer::request_started() >= policy.read_limit) {
        res.set_header("Connection", "close");
        HttpServer::close_after_response();
        return refuse(res, 408, "request not complete in time");
    }
    switch (res.status) {
    case 404:
        return refuse(res, 404, "not found: " + shown(req.path));
    case 413:
        return refuse(res, 413, "request body too large");
    case 414:
        return refuse(res, 414, "request line too long");
    default:
        return refuse(res, res.status, "bad request");
    }
}

// A handler's exception: 500, and the reason in the log.
void on_exception(const RequestPolicy& policy, const httplib::Request& req, httplib::Response& res,
                  std::exception_ptr fault) {
    std::string what = "unknown fault";
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    policy.log("error: " + shown(req.method) + " " + shown(req.path) + ": " + what);
    refuse(res, 500, "internal error");
}

// The request log: one line per request when asked for; server errors always.
void log_request(const RequestPolicy& policy, const httplib::Request& req,
                 const httplib::Response& res) {
    if (!policy.log_requests && res.status < 500) return;
    const auto took =
        std::chrono::duration<double, std::milli>(Clock::now() - HttpServer::request_started());
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    gmtime_r(&secs, &utc);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    char line[320];
    std::snprintf(line, sizeof line, "%s.%03dZ %s %s %d %zu B %.1f ms", stamp, static_cast<int>(ms),
                  req.method.empty() ? "-" : shown(req.method).c_str(),
                  req.path.empty() ? "-" : shown(req.path).c_str(), res.status, res.body.size(),
                  took.count());
    policy.log(line);
}

} // namespace

void install_policy(HttpServer& server, std::shared_ptr<const RouteMap> table,
                    RequestPolicy policy) {
    // Bodies are refused before they are read (before_routing); this is the library's own check
    // for what gets past it (a form body is read into the parameters).
    server.set_payload_max_length(policy.max_body);
    // On every answer, error pages included: the page runs only its own files, is never framed,
    // and its content types are taken as sent.
    server.set_default_headers({{"Content-Security-Policy", std::string(security_policy)},
                                {"X-Content-Type-Options", "nosniff"},
                                {"X-Frame-Options", "DENY"},
                                {"Referrer-Policy", "no-referrer"}});
    const auto shared = std::make_shared<const RequestPolicy>(std::move(policy));
    server.set_pre_routing_handler(
        [shared, table](const httplib::Request& req, httplib::Response& res) {
            return before_routing(*shared, *table, req, res);
        });
    server.set_error_handler([shared](const httplib::Request& req, httplib::Response& res) {
        on_error(*shared, req, res);
    });
    server.set_exception_handler(
        [shared](const httplib::Request& req, httplib::Response& res, std::exception_ptr fault) {
            on_exception(*shared, req, res, std::move(fault));
        });
    server.set_logger([shared](const httplib::Request& req, const httplib::Response& res) {
        log_request(*shared, req, res);
    });
}

} // namespace bench
