#include "bench/server/serve.hpp"

#include "bench/server/web_assets.hpp"
#include "host/help_text.hpp"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string_view>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// ---- PNG ------------------------------------------------------------------------------------

void put_u32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<char>((v >> s) & 0xff));
}

void put_chunk(std::string& out, const char type[4], const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out.append(data);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start),
                      static_cast<uInt>(out.size() - start));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

// ---- JSON -----------------------------------------------------------------------------------

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string json_number(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

std::string hex_id(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04x", v);
    return buf;
}

std::string layout_json(int width, int height, const std::vector<GaugeView>& gauges) {
    std::ostringstream o;
    o << "{\"width\":" << width << ",\"height\":" << height << ",\"gauges\":[";
    for (std::size_t i = 0; i < gauges.size(); ++i) {
        const GaugeView& g = gauges[i];
        o << (i ? "," : "") << "{\"index\":" << i << ",\"name\":" << json_string(g.name)
          << ",\"module\":" << json_string(g.module) << ",\"x\":" << g.x << ",\"y\":" << g.y
          << ",\"w\":" << g.w << ",\"h\":" << g.h << ",\"own_w\":" << g.own_w
          << ",\"own_h\":" << g.own_h << ",\"areas\":[";
        for (std::size_t k = 0; k < g.areas.size(); ++k) {
            const MouseArea& a = g.areas[k];
            o << (k ? "," : "") << "{\"x\":" << a.x << ",\"y\":" << a.y << ",\"w\":" << a.w
              << ",\"h\":" << a.h << ",\"cursor\":" << a.cursor << ",\"help_id\":" << a.help_id
              << ",\"help\":" << json_string(host::help_text(a.help_id)) << ",\"flags\":" << a.flags
              << ",\"child\":" << (a.child ? "true" : "false") << ",\"depth\":" << a.depth << "}";
        }
        o << "]}";
    }
    o << "]}";
    return o.str();
}

// The page shows the most recent events; a long run must not make every poll larger.
constexpr std::size_t events_per_reply = 200;

std::string events_json(const std::vector<KeyEventEntry>& events) {
    std::ostringstream o;
    o << "[";
    for (std::size_t i = 0; i < events.size(); ++i)
        o << (i ? "," : "") << "{\"seq\":" << events[i].seq << ",\"id\":" << events[i].id
          << ",\"value\":" << events[i].value << ",\"meaning\":" << json_string(events[i].meaning)
          << "}";
    o << "]";
    return o.str();
}

std::string readings_json(const std::vector<Reading>& readings) {
    std::ostringstream o;
    o << "[";
    for (std::size_t i = 0; i < readings.size(); ++i)
        o << (i ? "," : "") << "{\"name\":" << json_string(readings[i].name)
          << ",\"value\":" << json_number(readings[i].value)
          << ",\"unit\":" << json_string(readings[i].unit) << "}";
    o << "]";
    return o.str();
}

std::string tokens_json(const std::vector<TokenEntry>& tokens) {
    std::ostringstream o;
    o << "[";
    for (std::size_t i = 0; i < tokens.size(); ++i)
        o << (i ? "," : "") << "{\"id\":" << tokens[i].id
          << ",\"value\":" << json_number(tokens[i].value)
          << ",\"name\":" << json_string(tokens[i].name)
          << ",\"integer\":" << (tokens[i].integer ? "true" : "false")
          << ",\"pinned\":" << (tokens[i].pinned ? "true" : "false") << "}";
    o << "]";
    return o.str();
}

std::string keys_json(const std::vector<std::uint32_t>& keys) {
    std::ostringstream o;
    o << "[";
    for (std::size_t i = 0; i < keys.size(); ++i)
        o << (i ? "," : "") << keys[i];
    o << "]";
    return o.str();
}

// ---- request parameters ---------------------------------------------------------------------

template <typename T> std::optional<T> parse_whole(std::string_view s) {
    T v{};
    if (s.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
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
    res.set_content(why + "\n", "text/plain; charset=utf-8");
}

void reply_json(httplib::Response& res, const std::string& body) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json");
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

std::optional<bool> parse_switch(std::string_view s) {
    if (s == "1" || s == "on" || s == "true") return true;
    if (s == "0" || s == "off" || s == "false") return false;
    return std::nullopt;
}

} // namespace

std::string encode_png_fast(const Frame& frame) {
    const auto w = static_cast<std::size_t>(frame.width);
    const auto h = static_cast<std::size_t>(frame.height);
    std::string raw;
    raw.reserve(h * (w * 4 + 1));
    for (std::size_t y = 0; y < h; ++y) {
        raw.push_back(0); // filter: none
        raw.append(reinterpret_cast<const char*>(frame.rgba.data()) + y * w * 4, w * 4);
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
              reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 1);
    packed.resize(packed_size);

    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put_u32(ihdr, static_cast<std::uint32_t>(w));
    put_u32(ihdr, static_cast<std::uint32_t>(h));
    ihdr +=
        std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, deflate, no filter, no interlace
    put_chunk(out, "IHDR", ihdr);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

// How long the renderer keeps rendering after the last frame request: a page that went away
// stops costing anything.
constexpr auto watch_window = std::chrono::seconds(3);
// How many frames' changed boxes are kept, so that a page a few frames behind still gets only
// what changed.
constexpr std::size_t frame_history = 64;

static Rect clip(const Rect& r, const Rect& to) {
    const int x0 = std::max(r.x, to.x), y0 = std::max(r.y, to.y);
    const int x1 = std::min(r.x + r.w, to.x + to.w), y1 = std::min(r.y + r.h, to.y + to.h);
    return x1 > x0 && y1 > y0 ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect{};
}

static Frame crop(const Frame& f, const Rect& r) {
    Frame out{r.w, r.h, {}};
    out.rgba.resize(static_cast<std::size_t>(r.w) * r.h * 4);
    for (int y = 0; y < r.h; ++y)
        std::copy_n(f.rgba.begin() + (static_cast<std::size_t>(r.y + y) * f.width + r.x) * 4,
                    static_cast<std::size_t>(r.w) * 4,
                    out.rgba.begin() + static_cast<std::size_t>(y) * r.w * 4);
    return out;
}

// How long a frame request waits for a newer frame before answering 204.
constexpr auto frame_wait = std::chrono::milliseconds(1500);

LiveServer::LiveServer(std::unique_ptr<LivePanel> panel)
    : panel_(std::move(panel)), http_(std::make_unique<httplib::Server>()) {
    layout_ = panel_->layout();
    routes();
}

LiveServer::~LiveServer() {
    stop();
    if (updater_.joinable()) updater_.join();
    if (renderer_.joinable()) renderer_.join();
}

int LiveServer::bind(const std::string& address, int port) {
    loopback_only_ = address == "127.0.0.1" || address == "localhost" || address == "::1";
    if (port == 0) return http_->bind_to_any_port(address);
    return http_->bind_to_port(address, port) ? port : -1;
}

void LiveServer::run() {
    updater_ = std::thread([this] { update_loop(); });
    renderer_ = std::thread([this] { render_loop(); });
    http_->listen_after_bind();
    stop();
    updater_.join();
    renderer_.join();
}

void LiveServer::stop() {
    {
        std::lock_guard fl(frame_mutex_);
        stopping_ = true;
    }
    render_cv_.notify_all();
    frame_cv_.notify_all();
    stop_cv_.notify_all();
    http_->stop();
}

void LiveServer::changed() {
    ++version_;
    render_cv_.notify_one();
}

void LiveServer::update_loop() {
    const auto period = std::chrono::microseconds(1'000'000 / update_rate);
    auto next = Clock::now();
    for (;;) {
        next += period;
        {
            std::unique_lock fl(frame_mutex_);
            if (stop_cv_.wait_until(fl, next, [&] { return stopping_; })) return;
        }
        // Under a slow emulator an update may take longer than its period: drop the backlog
        // rather than run a burst of updates.
        if (Clock::now() - next > std::chrono::seconds(1)) next = Clock::now();
        std::lock_guard pl(panel_mutex_);
        if (paused_) continue;
        panel_->update();
        ++ticks_;
        changed();
    }
}

void LiveServer::render_loop() {
    std::unique_lock fl(frame_mutex_);
    while (!stopping_) {
        const bool watched = Clock::now().time_since_epoch().count() - last_frame_request_.load() <
                             std::chrono::duration_cast<Clock::duration>(watch_window).count();
        if (!watched || version_.load() == rendered_version_) {
            // Woken by changed() and by frame requests; the timeout covers a wake-up that came
            // between the test above and the wait.
            render_cv_.wait_for(fl, std::chrono::milliseconds(50));
            continue;
        }
        fl.unlock();
        std::uint64_t version;
        bool fresh;
        Rect dirty;
        {
            std::lock_guard pl(panel_mutex_);
            version = version_;
            fresh = panel_->render(frame_buffer_, dirty);
        }
        fl.lock();
        rendered_version_ = version;
        if (!fresh) continue;
        const Frame& f = frame_buffer_;
        const Rect whole{0, 0, f.width, f.height};
        if (published_.width != f.width || published_.height != f.height) {
            published_ = f;
            dirty = whole;
            history_.clear();
        } else {
            dirty = clip(dirty, whole);
            const std::size_t row = static_cast<std::size_t>(f.width) * 4;
            for (int y = dirty.y; y < dirty.y + dirty.h; ++y) {
                const std::size_t at = y * row + static_cast<std::size_t>(dirty.x) * 4;
                std::copy_n(f.rgba.begin() + at, static_cast<std::size_t>(dirty.w) * 4,
                            published_.rgba.begin() + at);
            }
        }
        ++frame_seq_;
        history_.emplace_back(frame_seq_, dirty);
        if (history_.size() > frame_history) history_.pop_front();
        frame_cv_.notify_all();
    }
}

void LiveServer::routes() {
    httplib::Server& s = *http_;
    s.set_payload_max_length(max_body);
    s.set_keep_alive_max_count(1000);
    // Another web site open in the same browser must not drive the panel: a request that names
    // a host other than this machine's loopback (a rebound DNS name) or that a page of another
    // origin sent is refused before it reaches a handler.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string host = req.get_header_value("Host");
        const std::string name = host.substr(0, host.rfind(':'));
        if (loopback_only_ && !host.empty() && name != "127.0.0.1" && name != "localhost" &&
            name != "[::1]") {
            refuse(res, 403, "this server answers only requests for 127.0.0.1");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
            refuse(res, 403, "cross-origin request refused");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return;
        switch (res.status) {
        case 404:
            refuse(res, 404, "not found: " + req.path);
            break;
        case 413:
            refuse(res, 413, "request body too large");
            break;
        default:
            refuse(res, res.status, "bad request");
            break;
        }
    });

    // The page and its files, compiled into the program: nothing else on disk is served.
    for (const WebAsset& asset : web_assets()) {
        std::string path = asset.path == "/index.html" ? "/" : std::string(asset.path);
        s.Get(path, [&asset](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-cache");
            res.set_content(std::string(asset.data), std::string(asset.type));
        });
    }

    s.Get("/api/layout", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard pl(panel_mutex_);
        reply_json(res, layout_json(panel_->width(), panel_->height(), layout_));
    });

    s.Get("/api/help", [](const httplib::Request&, httplib::Response& res) {
        std::ostringstream o;
        o << "[";
        bool first = true;
        for (const host::HelpText& h : host::help_texts()) {
            o << (first ? "" : ",") << "{\"id\":" << h.id
              << ",\"hex\":" << json_string(hex_id(h.id)) << ",\"text\":" << json_string(h.text)
              << "}";
            first = false;
        }
        o << "]";
        reply_json(res, o.str());
    });

    // The newest frame, once it is newer than `after`; 204 when none came within the wait.
    s.Get("/api/frame", [this](const httplib::Request& req, httplib::Response& res) {
        std::uint64_t after = 0;
        if (req.has_param("after")) {
            auto v = parse_whole<std::uint64_t>(req.get_param_value("after"));
            if (!v) return refuse(res, 400, "'after' must be a frame number");
            after = *v;
        }
        last_frame_request_.store(Clock::now().time_since_epoch().count());
        render_cv_.notify_one();
        std::unique_lock fl(frame_mutex_);
        frame_cv_.wait_for(fl, frame_wait, [&] { return stopping_ || frame_seq_ > after; });
        if (frame_seq_ <= after || published_.rgba.empty()) {
            res.status = 204;
            return;
        }
        // What changed since frame `after`, when the recent history still covers it; the whole
        // frame for a new page or one that fell behind.
        const Rect whole{0, 0, published_.width, published_.height};
        Rect box;
        if (after == 0 || history_.empty() || history_.front().first > after + 1) {
            box = whole;
        } else {
            for (const auto& [seq, r] : history_)
                if (seq > after) box = unite(box, r);
        }
        Frame part = crop(published_, box);
        const auto seq = frame_seq_;
        fl.unlock();
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Frame", std::to_string(seq));
        res.set_header("X-Rect", std::to_string(box.x) + "," + std::to_string(box.y) + "," +
                                     std::to_string(box.w) + "," + std::to_string(box.h));
        res.set_content(encode_png_fast(part), "image/png");
    });

    auto state_json = [this](std::uint64_t after) {
        std::uint64_t frame;
        {
            std::lock_guard fl(frame_mutex_);
            frame = frame_seq_;
        }
        std::lock_guard pl(panel_mutex_);
        std::ostringstream o;
        o << "{\"tick\":" << ticks_ << ",\"frame\":" << frame
          << ",\"paused\":" << (paused_ ? "true" : "false")
          << ",\"event_count\":" << panel_->event_count()
          << ",\"events\":" << events_json(panel_->events(after, events_per_reply))
          << ",\"readings\":" << readings_json(panel_->readings())
          << ",\"tokens\":" << tokens_json(panel_->tokens())
          << ",\"failure_keys\":" << keys_json(panel_->failure_keys())
          << ",\"failures\":" << keys_json(panel_->failures()) << ",\"faults\":[";
        const auto faults = panel_->faults();
        for (std::size_t i = 0; i < faults.size(); ++i)
            o << (i ? "," : "") << json_string(faults[i]);
        o << "]}";
        return o.str();
    };

    s.Get("/api/state", [state_json](const httplib::Request& req, httplib::Response& res) {
        std::uint64_t after = 0;
        if (req.has_param("after")) {
            auto v = parse_whole<std::uint64_t>(req.get_param_value("after"));
            if (!v) return refuse(res, 400, "'after' must be an event number");
            after = *v;
        }
        reply_json(res, state_json(after));
    });

    s.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
        std::uint64_t after = 0;
        if (req.has_param("after")) {
            auto v = parse_whole<std::uint64_t>(req.get_param_value("after"));
            if (!v) return refuse(res, 400, "'after' must be an event number");
            after = *v;
        }
        std::lock_guard pl(panel_mutex_);
        reply_json(res, events_json(panel_->events(after, events_per_reply)));
    });

    s.Get("/api/readings", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard pl(panel_mutex_);
        reply_json(res, readings_json(panel_->readings()));
    });

    s.Get("/api/tokens", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard pl(panel_mutex_);
        reply_json(res, tokens_json(panel_->tokens()));
    });

    // A mouse action: gauge (name or index), x and y in the gauge's own pixels, action click or
    // held (the button kept down while the pointer moves).
    s.Post("/api/mouse", [this](const httplib::Request& req, httplib::Response& res) {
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
            return refuse(res, 400, "action must be 'click' or 'held', not '" + *action + "'");
        auto x = parse_whole<int>(*xs);
        auto y = parse_whole<int>(*ys);
        if (!x || !y) return refuse(res, 400, "x and y must be whole pixel numbers");

        std::lock_guard pl(panel_mutex_);
        std::optional<std::size_t> index;
        for (std::size_t i = 0; i < layout_.size() && !index; ++i)
            if (layout_[i].name == *gauge) index = i;
        if (!index) {
            auto n = parse_whole<std::size_t>(*gauge);
            if (n && *n < layout_.size()) index = *n;
        }
        if (!index) return refuse(res, 404, "no gauge '" + *gauge + "' on this panel");
        const GaugeView& g = layout_[*index];
        if (*x < 0 || *y < 0 || *x >= g.own_w || *y >= g.own_h)
            return refuse(res, 400,
                          "point (" + *xs + ", " + *ys + ") lies outside " + g.name + " (" +
                              std::to_string(g.own_w) + " x " + std::to_string(g.own_h) + ")");
        const MouseOutcome out = panel_->mouse(*index, *x, *y, flags);
        changed();
        reply_json(res, std::string("{\"hit\":") + (out.hit ? "true" : "false") +
                            ",\"cursor\":" + std::to_string(out.cursor) +
                            ",\"help_id\":" + std::to_string(out.help_id) +
                            ",\"help\":" + json_string(host::help_text(out.help_id)) + "}");
    });

    // Sets a token by hand (it keeps that value), or with release=1 gives it back to the model.
    s.Post("/api/token", [this](const httplib::Request& req, httplib::Response& res) {
        auto ids = required(req, res, "id");
        if (!ids) return;
        if (req.has_param("release")) {
            auto id = parse_whole<std::uint32_t>(*ids);
            if (!id) return refuse(res, 400, "token id '" + *ids + "' is not a whole number");
            if (req.get_param_value("release") != "1")
                return refuse(res, 400, "'release' must be 1");
            std::lock_guard pl(panel_mutex_);
            if (!panel_->release_token(*id))
                return refuse(res, 404, "token " + *ids + " was not set by hand");
            changed();
            return reply_json(res, "{\"ok\":true}");
        }
        auto values = required(req, res, "value");
        if (!values) return;
        auto id = parse_whole<std::uint32_t>(*ids);
        if (!id) return refuse(res, 400, "token id '" + *ids + "' is not a whole number");
        auto value = parse_finite(*values);
        if (!value) return refuse(res, 400, "token value '" + *values + "' is not a number");
        std::lock_guard pl(panel_mutex_);
        if (!panel_->set_token(*id, *value))
            return refuse(res, 404, "no token " + *ids + " on this panel");
        changed();
        reply_json(res, "{\"ok\":true}");
    });

    s.Post("/api/pause", [this](const httplib::Request& req, httplib::Response& res) {
        auto on = required(req, res, "on");
        if (!on) return;
        auto v = parse_switch(*on);
        if (!v) return refuse(res, 400, "'on' must be 1 or 0");
        std::lock_guard pl(panel_mutex_);
        paused_ = *v;
        reply_json(res, std::string("{\"paused\":") + (paused_ ? "true" : "false") + "}");
    });

    s.Post("/api/step", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard pl(panel_mutex_);
        panel_->update();
        ++ticks_;
        changed();
        reply_json(res, "{\"tick\":" + std::to_string(ticks_) + "}");
    });

    s.Post("/api/reset", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard pl(panel_mutex_);
        panel_->reset();
        layout_ = panel_->layout();
        ticks_ = 0;
        changed();
        reply_json(res, "{\"ok\":true}");
    });

    s.Post("/api/failure", [this](const httplib::Request& req, httplib::Response& res) {
        auto keys = required(req, res, "key");
        if (!keys) return;
        auto on = required(req, res, "on");
        if (!on) return;
        auto key = parse_whole<std::uint32_t>(*keys);
        if (!key) return refuse(res, 400, "failure key '" + *keys + "' is not a whole number");
        auto v = parse_switch(*on);
        if (!v) return refuse(res, 400, "'on' must be 1 or 0");
        std::lock_guard pl(panel_mutex_);
        const auto known = panel_->failure_keys();
        if (std::find(known.begin(), known.end(), *key) == known.end())
            return refuse(res, 404, "no gauge on this panel carries failure key " + *keys);
        panel_->set_failure(*key, *v);
        changed();
        reply_json(res, "{\"ok\":true}");
    });
}

} // namespace bench
