// The page's API: the routes the server answers and their handlers.
#include "bench/server/serve.hpp"

#include "bench/draw/raster.hpp"
#include "bench/panel/panel_config.hpp"
#include "bench/scenario/scenario_writer.hpp"
#include "bench/server/json.hpp"
#include "bench/server/request.hpp"
#include "bench/server/web_assets.hpp"
#include "host/help_text.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>

namespace bench {

using Clock = std::chrono::steady_clock;

void LiveServer::routes() {
    HttpServer& s = *http_;
    // Bodies are refused before they are read (see the pre-routing handler); this is the
    // library's own check for what gets past it (a form body is read into the parameters).
    s.set_payload_max_length(max_body);
    // On every answer, error pages included: the page runs only its own files, is never framed,
    // and its content types are taken as sent.
    s.set_default_headers({{"Content-Security-Policy", std::string(security_policy)},
                           {"X-Content-Type-Options", "nosniff"},
                           {"X-Frame-Options", "DENY"},
                           {"Referrer-Policy", "no-referrer"}});

    auto table = std::make_shared<std::map<std::string, Route, std::less<>>>();
    for (const WebAsset& asset : web_assets())
        (*table)[asset.path == "/index.html" ? "/" : std::string(asset.path)] = {};
    const std::map<std::string, Route> api = {
        {"/api/layout", {}},
        {"/api/help", {}},
        {"/api/stream", {false, {"scale", "encoding"}}},
        {"/api/snapshot", {false, {"scale"}}},
        {"/api/state", {false, {"after"}}},
        {"/api/events", {false, {"after"}}},
        {"/api/history", {false, {"after"}}},
        {"/api/readings", {}},
        {"/api/tokens", {}},
        {"/api/mouse", {true, {"gauge", "x", "y", "action"}}},
        {"/api/token", {true, {"id", "value", "release"}}},
        {"/api/pause", {true, {"on"}}},
        {"/api/step", {true, {}}},
        {"/api/reset", {true, {}}},
        {"/api/failure", {true, {"key", "on"}}},
        {"/api/windows", {}},
        {"/api/window", {true, {"window"}}},
        {"/api/panel", {}},
        {"/api/record", {true, {"on"}}},
        {"/api/recording", {}},
        {"/favicon.ico", {}},
    };
    table->insert(api.begin(), api.end());

    // Everything a request's line and headers can be refused for is refused here, before any
    // body is read, so the answer comes at once:
    //  - another web site open in the same browser must not drive the panel: a request that
    //    names a host other than this machine's loopback (a rebound DNS name) or that a page of
    //    another origin sent is refused;
    //  - a path not served gets 404, a method the path does not take 405 with Allow;
    //  - a POST must say how long its body is (411), and no body may exceed max_body (413); a
    //    GET takes no body. When a body was announced but not read, the connection is closed
    //    after the answer, or its bytes would be read as the next request.
    s.set_pre_routing_handler([this, table](const httplib::Request& req, httplib::Response& res) {
        const bool chunked = req.has_header("Transfer-Encoding");
        const auto lengths = req.get_header_value_count("Content-Length");
        const auto declared =
            lengths == 1 ? parse_whole<std::uint64_t>(req.get_header_value("Content-Length"))
                         : std::nullopt;
        const bool readable = declared.has_value(); // one Content-Length, a whole number
        const std::uint64_t length = declared.value_or(0);
        const bool body = chunked || (lengths && (!readable || length > 0));
        [&] {
            const auto hosts = req.get_header_value_count("Host");
            const std::string host = req.get_header_value("Host");
            if (hosts != 1 || host.empty())
                return refuse(res, 400,
                              hosts > 1 ? "more than one Host header" : "missing Host header");
            if (loopback_only_ && !is_loopback_name(host_name(host)))
                return refuse(res, 403,
                              "this server answers only requests for 127.0.0.1, localhost or "
                              "[::1]");
            if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host)
                return refuse(res, 403, "cross-origin request refused");

            const auto route = table->find(req.path);
            if (route == table->end()) return refuse(res, 404, "not found: " + shown(req.path));
            const bool post = req.method == "POST";
            if (post != route->second.post ||
                (!post && req.method != "GET" && req.method != "HEAD")) {
                res.set_header("Allow", route->second.post ? "POST" : "GET, HEAD");
                return refuse(res, 405,
                              shown(req.method) + " not allowed on " + route->first + ", only " +
                                  (route->second.post ? "POST" : "GET"));
            }

            if (post && chunked && !lengths)
                return refuse(res, 411, "a POST must give its body's length (Content-Length)");
            if (chunked || (lengths && !readable))
                return refuse(res, 400,
                              "bad body length (one Content-Length, no Transfer-Encoding)");
            if (length > max_body)
                return refuse(res, 413,
                              "request body too large: " + std::to_string(length) +
                                  " bytes, at most " + std::to_string(max_body));
            if (post && !lengths)
                return refuse(res, 411, "a POST must give its body's length (Content-Length)");
            if (!post && body) return refuse(res, 400, shown(req.method) + " takes no body");
        }();
        if (res.status < 400) return httplib::Server::HandlerResponse::Unhandled;
        if (body) {
            res.set_header("Connection", "close");
            HttpServer::close_after_response();
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    s.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return;
        // The library answers 400 to a request whose headers it could not read; when that was
        // because they did not come in time, say so.
        if (res.status == 400 &&
            Clock::now() - HttpServer::request_started() >= options_.limits.read) {
            res.set_header("Connection", "close");
            HttpServer::close_after_response();
            return refuse(res, 408, "request not complete in time");
        }
        switch (res.status) {
        case 404:
            refuse(res, 404, "not found: " + shown(req.path));
            break;
        case 413:
            refuse(res, 413, "request body too large");
            break;
        case 414:
            refuse(res, 414, "request line too long");
            break;
        default:
            refuse(res, res.status, "bad request");
            break;
        }
    });
    s.set_exception_handler(
        [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr fault) {
            std::string what = "unknown fault";
            try {
                std::rethrow_exception(fault);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            log("error: " + shown(req.method) + " " + shown(req.path) + ": " + what);
            refuse(res, 500, "internal error");
        });
    // The request log. Server errors are always logged.
    s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        if (!options_.log_requests && res.status < 500) return;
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
        std::snprintf(line, sizeof line, "%s.%03dZ %s %s %d %zu B %.1f ms", stamp,
                      static_cast<int>(ms), req.method.empty() ? "-" : shown(req.method).c_str(),
                      req.path.empty() ? "-" : shown(req.path).c_str(), res.status, res.body.size(),
                      took.count());
        log(line);
    });

    // Handlers check their parameters against the table first: the query's, and a form body's
    // that the library has read into them by then.
    auto get = [&s, table](const std::string& path, httplib::Server::Handler handler) {
        s.Get(path, [route = table->at(path), handler = std::move(handler)](
                        const httplib::Request& req, httplib::Response& res) {
            if (check_params(req, res, route)) handler(req, res);
        });
    };
    auto post = [&s, table](const std::string& path, httplib::Server::Handler handler) {
        s.Post(path, [route = table->at(path), handler = std::move(handler)](
                         const httplib::Request& req, httplib::Response& res) {
            if (check_params(req, res, route)) handler(req, res);
        });
    };

    // The page and its files, compiled into the program: nothing else on disk is served.
    for (const WebAsset& asset : web_assets()) {
        std::string path = asset.path == "/index.html" ? "/" : std::string(asset.path);
        get(path, [&asset](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-cache");
            res.set_content(std::string(asset.data), std::string(asset.type));
        });
    }

    get("/api/layout", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard pl(panel_mutex_);
        reply_json(res, layout_json(panel_->width(), panel_->height(), layout_));
    });

    // Browsers ask for /favicon.ico whatever the page links; it is the page's own icon.
    for (const WebAsset& asset : web_assets())
        if (asset.path == "/favicon.svg")
            get("/favicon.ico", [&asset](const httplib::Request&, httplib::Response& res) {
                res.set_header("Cache-Control", "no-cache");
                res.set_content(std::string(asset.data), std::string(asset.type));
            });

    // Where the panel comes from: its file, the window shown, the faults its reader reported.
    get("/api/panel", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard pl(panel_mutex_);
        const PanelSource src = panel_->source();
        json window = nullptr;
        for (const WindowEntry& w : panel_->windows())
            if (w.shown) window = {{"number", w.number}, {"title", w.title}, {"ident", w.ident}};
        const std::string why = unrecordable();
        json body = {{"file", src.file},
                     {"default", src.default_panel},
                     {"window", std::move(window)},
                     {"problems", src.problems},
                     {"recording", recording_.on},
                     {"recordable", why.empty()}};
        if (!why.empty()) body["unrecordable"] = why;
        reply_json(res, body);
    });

    get("/api/help", [](const httplib::Request&, httplib::Response& res) {
        json list = json::array();
        for (const host::HelpText& h : host::help_texts())
            list.push_back({{"id", h.id}, {"hex", hex_id(h.id)}, {"text", h.text}});
        reply_json(res, list);
    });

    // A scale parameter: a number from min_scale to max_scale, rounded to hundredths, at which
    // the panel fits the largest picture the bench draws. Refuses the request otherwise.
    auto scale_param = [this](const httplib::Request& req,
                              httplib::Response& res) -> std::optional<double> {
        if (!req.has_param("scale")) return 1.0;
        const std::string text = req.get_param_value("scale");
        const auto v = parse_finite(text);
        if (!v || *v < min_scale || *v > max_scale) {
            refuse(res, 400,
                   "'scale' must be a number from " + number_text(min_scale) + " to " +
                       number_text(max_scale) + ", not '" + shown(text) + "'");
            return std::nullopt;
        }
        const double scale = std::round(*v * 100) / 100;
        int w, h;
        {
            std::lock_guard pl(panel_mutex_);
            w = panel_->width(), h = panel_->height();
        }
        const double fw = std::max(1.0, std::round(w * scale)),
                     fh = std::max(1.0, std::round(h * scale));
        if (fw > kMaxPanelSide || fh > kMaxPanelSide || fw * fh > double(kMaxImagePixels)) {
            refuse(res, 400,
                   "at scale " + number_text(scale) + " the panel would be " +
                       std::to_string(std::llround(fw)) + " x " + std::to_string(std::llround(fh)) +
                       " pixels, more than the bench draws");
            return std::nullopt;
        }
        return scale;
    };

    // The frame stream: every new picture of the panel at a scale, as the changed boxes of it,
    // pushed as it is drawn. A stream slower than the panel gets the newest picture whenever it
    // is ready for one (what changed since its last, merged), never a queue of old ones.
    get("/api/stream", [this, scale_param](const httplib::Request& req, httplib::Response& res) {
        const auto scale = scale_param(req, res);
        if (!scale) return;
        std::uint32_t encoding = stream::raw;
        if (req.has_param("encoding")) {
            const std::string e = req.get_param_value("encoding");
            if (e == "png")
                encoding = stream::png;
            else if (e != "raw")
                return refuse(res, 400,
                              "'encoding' must be 'raw' or 'png', not '" + shown(e) + "'");
        }
        std::shared_ptr<ScaleView> view;
        {
            std::lock_guard fl(frame_mutex_);
            std::string why;
            view = watch(*scale, why);
            if (!view) return refuse(res, 503, why);
            ++streams_;
        }
        render_cv_.notify_one();
        auto shown_seq = std::make_shared<std::uint64_t>(0); // the picture the stream shows
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "application/octet-stream",
            [this, view, shown_seq, encoding](std::size_t, httplib::DataSink& sink) {
                std::uint32_t kind = stream::idle;
                std::uint64_t seq, tick;
                int width, height;
                std::vector<Rect> boxes;
                std::vector<Frame> parts;
                {
                    std::unique_lock fl(frame_mutex_);
                    frame_cv_.wait_for(fl, stream_idle,
                                       [&] { return stopping_ || view->seq > *shown_seq; });
                    if (stopping_) {
                        fl.unlock();
                        sink.done();
                        return true;
                    }
                    seq = view->seq, tick = view->tick;
                    width = view->frame.width, height = view->frame.height;
                    if (view->seq > *shown_seq) {
                        kind = stream::frame;
                        boxes = boxes_since(view->history, *shown_seq, {0, 0, width, height});
                        for (const Rect& r : boxes)
                            parts.push_back(crop(view->frame, r));
                        *shown_seq = view->seq;
                    }
                }
                std::string message;
                put_le(message, 0); // the length, filled in below
                for (const std::uint64_t word :
                     {std::uint64_t(kind), seq, tick, std::uint64_t(width), std::uint64_t(height),
                      std::uint64_t(boxes.size())})
                    put_le(message, static_cast<std::uint32_t>(word));
                for (std::size_t i = 0; i < boxes.size(); ++i) {
                    const Rect& r = boxes[i];
                    for (const int word : {r.x, r.y, r.w, r.h})
                        put_le(message, static_cast<std::uint32_t>(word));
                    put_le(message, encoding);
                    if (encoding == stream::png) {
                        const std::string png = encode_png_fast(parts[i]);
                        put_le(message, static_cast<std::uint32_t>(png.size()));
                        message += png;
                    } else {
                        put_le(message, static_cast<std::uint32_t>(parts[i].rgba.size()));
                        message.append(reinterpret_cast<const char*>(parts[i].rgba.data()),
                                       parts[i].rgba.size());
                    }
                }
                const auto length = static_cast<std::uint32_t>(message.size() - 4);
                for (int k = 0; k < 4; ++k)
                    message[static_cast<std::size_t>(k)] =
                        static_cast<char>((length >> (8 * k)) & 0xff);
                return sink.write(message.data(), message.size());
            },
            [this, view](bool) {
                {
                    std::lock_guard fl(frame_mutex_);
                    --view->watchers;
                    --streams_;
                }
                streams_cv_.notify_all();
            });
    });

    // The whole panel as a PNG at a scale, drawn for this request, offered as a download.
    get("/api/snapshot", [this, scale_param](const httplib::Request& req, httplib::Response& res) {
        const auto scale = scale_param(req, res);
        if (!scale) return;
        Frame picture;
        std::vector<Rect> dirty;
        std::uint64_t tick;
        {
            std::lock_guard pl(panel_mutex_);
            panel_->render(*scale, picture, dirty);
            tick = ticks_;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Disposition", "attachment; filename=\"panel-update" +
                                                  std::to_string(tick) + "-scale" +
                                                  number_text(*scale) + ".png\"");
        res.set_content(encode_png_fast(picture), "image/png");
    });

    auto state_json = [this](std::uint64_t after) {
        std::uint64_t frame;
        {
            std::lock_guard fl(frame_mutex_);
            frame = frame_seq_;
        }
        std::lock_guard pl(panel_mutex_);
        return json{{"tick", ticks_},
                    {"frame", frame},
                    {"paused", paused_},
                    {"event_count", runs_.last_event()},
                    {"events", runs_json(runs_.after(after, events_per_reply))},
                    {"readings", readings_json(panel_->readings())},
                    {"tokens", tokens_json(panel_->tokens())},
                    {"failure_keys", panel_->failure_keys()},
                    {"failures", panel_->failures()},
                    {"faults", panel_->faults()}};
    };

    get("/api/state", [state_json](const httplib::Request& req, httplib::Response& res) {
        const auto after = count_param(req, res, "after", "an event number");
        if (!after) return;
        reply_json(res, state_json(*after));
    });

    get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
        const auto after = count_param(req, res, "after", "an event number");
        if (!after) return;
        std::lock_guard pl(panel_mutex_);
        reply_json(res, runs_json(runs_.after(*after, events_per_reply)));
    });

    // The charted readings, a sample per second of updates, those after sample `after`.
    get("/api/history", [this](const httplib::Request& req, httplib::Response& res) {
        const auto after = count_param(req, res, "after", "a sample number");
        if (!after) return;
        std::lock_guard pl(panel_mutex_);
        json series = json::array();
        for (const auto& [name, unit] : series_)
            series.push_back({{"name", name}, {"unit", unit}});
        json samples = json::array();
        for (const Sample& sm : samples_) {
            if (sm.number <= *after) continue;
            json values = json::array();
            for (double v : sm.values)
                values.push_back(std::isfinite(v) ? json(v) : json(nullptr));
            samples.push_back({{"n", sm.number}, {"t", sm.time}, {"values", std::move(values)}});
        }
        reply_json(res, {{"series", std::move(series)}, {"samples", std::move(samples)}});
    });

    get("/api/readings", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard pl(panel_mutex_);
        reply_json(res, readings_json(panel_->readings()));
    });

    get("/api/tokens", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard pl(panel_mutex_);
        reply_json(res, tokens_json(panel_->tokens()));
    });

    // A mouse action: gauge (name or index), x and y in the gauge's own pixels, action click or
    // held (the button kept down while the pointer moves).
    post("/api/mouse", [this](const httplib::Request& req, httplib::Response& res) {
        auto gauge = required(req, res, "gauge");
        if (!gauge) return;
        auto xs = required(req, res, "x");
        if (!xs) return;
        auto ys = required(req, res, "y");
        if (!ys) return;
        auto action = required(req, res, "action");
        if (!action) return;
        std::uint32_t flags = 0;
        if (*action == "click")
            flags = mouse_click;
        else if (*action == "held")
            flags = mouse_held;
        else
            return refuse(res, 400,
                          "action must be 'click' or 'held', not '" + shown(*action) + "'");
        auto x = parse_whole<int>(*xs);
        auto y = parse_whole<int>(*ys);
        if (!x || !y) return refuse(res, 400, "x and y must be whole pixel numbers");

        std::lock_guard pl(panel_mutex_);
        std::optional<std::size_t> index;
        // Names match ignoring case, as module file names do.
        for (std::size_t i = 0; i < layout_.size() && !index; ++i)
            if (same_ignoring_case(layout_[i].name, *gauge)) index = i;
        if (!index) {
            auto n = parse_whole<std::size_t>(*gauge);
            if (n && *n < layout_.size()) index = *n;
        }
        if (!index) return refuse(res, 404, "no gauge '" + shown(*gauge) + "' on this panel");
        const GaugeView& g = layout_[*index];
        if (*x < 0 || *y < 0 || *x >= g.own_w || *y >= g.own_h)
            return refuse(res, 400,
                          "point (" + *xs + ", " + *ys + ") lies outside " + shown(g.name) + " (" +
                              std::to_string(g.own_w) + " x " + std::to_string(g.own_h) + ")");
        if (recording_.on) {
            // A scenario names a gauge; it takes the first of that name (exactly, else ignoring
            // case), as the panel does.
            std::size_t named = 0;
            while (named < layout_.size() && layout_[named].name != g.name)
                ++named;
            if (!scenario_word(g.name))
                end_recording("the gauge name " + shown(g.name) +
                              " cannot stand in a scenario line");
            else if (named != *index)
                end_recording("gauge " + std::to_string(*index) + " shares its name " +
                              shown(g.name) + " with gauge " + std::to_string(named) +
                              ", and a scenario names gauges by name");
        }
        if (recording_.on)
            record("click " + *scenario_word(g.name) + " " + std::to_string(*x) + " " +
                   std::to_string(*y) + (flags == mouse_held ? " drag" : ""));
        const MouseOutcome out = panel_->mouse(*index, *x, *y, flags);
        collect_events((flags == mouse_click ? "click " : "drag ") + g.name);
        changed();
        reply_json(res, {{"hit", out.hit},
                         {"cursor", out.cursor},
                         {"help_id", out.help_id},
                         {"help", host::help_text(out.help_id)}});
    });

    // Sets a token by hand (it keeps that value), or with release=1 gives it back to the model.
    post("/api/token", [this](const httplib::Request& req, httplib::Response& res) {
        auto ids = required(req, res, "id");
        if (!ids) return;
        if (req.has_param("release")) {
            auto id = parse_whole<std::uint32_t>(*ids);
            if (!id)
                return refuse(res, 400, "token id '" + shown(*ids) + "' is not a whole number");
            if (req.get_param_value("release") != "1")
                return refuse(res, 400, "'release' must be 1");
            if (req.has_param("value"))
                return refuse(res, 400, "give 'value' or 'release', not both");
            std::lock_guard pl(panel_mutex_);
            const auto tokens = panel_->tokens();
            if (std::none_of(tokens.begin(), tokens.end(),
                             [&](const TokenEntry& t) { return t.id == *id; }))
                return refuse(res, 404, "no token " + *ids + " on this panel");
            // The token is there but its state does not allow the request: a conflict.
            if (!panel_->release_token(*id))
                return refuse(res, 409,
                              "token " + *ids + " is not set by hand, nothing to release");
            collect_events("release token " + *ids);
            record("release " + std::to_string(*id));
            changed();
            return reply_json(res, {{"ok", true}});
        }
        auto values = required(req, res, "value");
        if (!values) return;
        auto id = parse_whole<std::uint32_t>(*ids);
        if (!id) return refuse(res, 400, "token id '" + shown(*ids) + "' is not a whole number");
        auto value = parse_finite(*values);
        if (!value) return refuse(res, 400, "token value '" + shown(*values) + "' is not a number");
        std::lock_guard pl(panel_mutex_);
        const auto tokens = panel_->tokens();
        const auto token = std::find_if(tokens.begin(), tokens.end(),
                                        [&](const TokenEntry& t) { return t.id == *id; });
        if (token == tokens.end()) return refuse(res, 404, "no token " + *ids + " on this panel");
        // An integer token holds a 32-bit whole number: anything else would be cut to one
        // silently, so it is refused with the values the token takes.
        if (token->integer) {
            const std::string takes = "token " + *ids + " takes whole numbers from " +
                                      std::to_string(token->least) + " to " +
                                      std::to_string(token->most);
            if (*value != std::trunc(*value))
                return refuse(res, 400, takes + ": " + shown(*values) + " is not whole");
            if (*value < token->least || *value > token->most)
                return refuse(res, 400, takes + ": " + shown(*values) + " is outside");
        }
        if (!panel_->set_token(*id, *value))
            return refuse(res, 404, "no token " + *ids + " on this panel");
        collect_events("token " + *ids);
        record("set " + std::to_string(*id) + " " + exact_number(*value));
        changed();
        reply_json(res, {{"ok", true}});
    });

    post("/api/pause", [this](const httplib::Request& req, httplib::Response& res) {
        auto on = required(req, res, "on");
        if (!on) return;
        auto v = parse_switch(*on);
        if (!v) return refuse(res, 400, "'on' must be 1 or 0");
        std::lock_guard pl(panel_mutex_);
        paused_ = *v;
        reply_json(res, {{"paused", paused_}});
    });

    post("/api/step", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard pl(panel_mutex_);
        panel_->update();
        ++ticks_;
        collect_events("step");
        if (ticks_ % update_rate == 0) sample_readings();
        changed();
        reply_json(res, {{"tick", ticks_}, {"paused", paused_}});
    });

    post("/api/reset", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard pl(panel_mutex_);
        panel_->reset();
        reloaded();
        changed();
        reply_json(res, {{"ok", true}});
    });

    // Recording (POST on=1): the panel is loaded afresh, and from then on every action that
    // reaches it (clicks, drags, token edits and releases, failure keys, Reset, window
    // switches) is written as a scenario line, with the updates between them. on=0 ends it;
    // GET /api/recording gives the script (so far, while recording) as a .scn download.
    post("/api/record", [this](const httplib::Request& req, httplib::Response& res) {
        auto on = required(req, res, "on");
        if (!on) return;
        auto v = parse_switch(*on);
        if (!v) return refuse(res, 400, "'on' must be 1 or 0");
        std::lock_guard pl(panel_mutex_);
        if (!*v) {
            if (!recording_.on) return refuse(res, 409, "not recording");
            record_updates();
            recording_.on = false;
            return reply_json(res, {{"recording", false}, {"lines", recording_.lines}});
        }
        if (const std::string why = unrecordable(); !why.empty())
            return refuse(res, 409, "cannot record: " + why);
        const PanelSource src = panel_->source();
        recording_ = Recording{};
        recording_.on = recording_.made = true;
        recording_.ticks = ticks_;
        recording_.script =
            "# Recorded by gaugebench serve from a freshly loaded panel; replay it with\n"
            "# gaugebench run FILE.scn.\n";
        if (!src.gauges_dir.empty())
            record("gauges " + scenario_word(src.gauges_dir).value_or(src.gauges_dir));
        try {
            panel_->reset();
        } catch (...) {
            recording_.on = false;
            throw;
        }
        reloaded();
        changed();
        reply_json(res, {{"recording", true}, {"lines", recording_.lines}});
    });

    get("/api/recording", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard pl(panel_mutex_);
        if (!recording_.made) return refuse(res, 404, "nothing recorded: start a recording first");
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Disposition", "attachment; filename=\"recording.scn\"");
        res.set_content(recorded_script(), "text/plain; charset=utf-8");
    });

    // The panel.cfg's windows (GET), and a switch to another (POST window=NN or an ident): the
    // panel loads that window afresh, as Reset does, and the next frame is a whole one of it.
    get("/api/windows", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard pl(panel_mutex_);
        json list = json::array();
        for (const WindowEntry& w : panel_->windows())
            list.push_back({{"number", w.number},
                            {"title", w.title},
                            {"ident", w.ident},
                            {"visible", w.visible},
                            {"shown", w.shown}});
        reply_json(res, list);
    });
    post("/api/window", [this](const httplib::Request& req, httplib::Response& res) {
        auto which = required(req, res, "window");
        if (!which) return;
        std::lock_guard pl(panel_mutex_);
        if (!panel_->show_window(*which))
            return refuse(res, 404, "no window '" + shown(*which) + "' on this panel");
        reloaded();
        changed();
        reply_json(res, {{"ok", true}});
    });

    post("/api/failure", [this](const httplib::Request& req, httplib::Response& res) {
        auto keys = required(req, res, "key");
        if (!keys) return;
        auto on = required(req, res, "on");
        if (!on) return;
        auto key = parse_whole<std::uint32_t>(*keys);
        if (!key)
            return refuse(res, 400, "failure key '" + shown(*keys) + "' is not a whole number");
        auto v = parse_switch(*on);
        if (!v) return refuse(res, 400, "'on' must be 1 or 0");
        std::lock_guard pl(panel_mutex_);
        const auto known = panel_->failure_keys();
        if (std::find(known.begin(), known.end(), *key) == known.end())
            return refuse(res, 404, "no gauge on this panel carries failure key " + *keys);
        panel_->set_failure(*key, *v);
        collect_events("failure " + *keys + (*v ? " on" : " off"));
        record("failure " + std::to_string(*key) + (*v ? " on" : " off"));
        changed();
        reply_json(res, {{"ok", true}});
    });
}

} // namespace bench
