#include "bench/server/serve.hpp"

#include "bench/draw/raster.hpp"
#include "bench/panel/panel_config.hpp"
#include "bench/server/web_assets.hpp"
#include "host/help_text.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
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

using json = nlohmann::ordered_json;

// A number JSON can hold as it is; NaN and infinities become null, with their text beside them
// under `<key>_text` so that the page can show what the panel holds.
void put_number(json& j, const char* key, double v) {
    if (std::isfinite(v)) {
        j[key] = v;
        return;
    }
    j[key] = nullptr;
    j[std::string(key) + "_text"] = std::isnan(v) ? "NaN" : v > 0 ? "inf" : "-inf";
}

// Names and texts come from the modules; a byte that is not UTF-8 is replaced, not fatal.
std::string dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A number as a person writes it: 2, 0.25, 1.5.
std::string number_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string hex_id(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04x", v);
    return buf;
}

const char* element_kind(std::uint32_t kind) {
    switch (kind) {
    case 0:
        return "static image";
    case 1:
        return "needle";
    case 3:
        return "slider";
    case 4:
        return "icon";
    default:
        return "element";
    }
}

json layout_json(int width, int height, const std::vector<GaugeView>& gauges) {
    json list = json::array();
    for (std::size_t i = 0; i < gauges.size(); ++i) {
        const GaugeView& g = gauges[i];
        json areas = json::array();
        for (const MouseArea& a : g.areas)
            areas.push_back({{"x", a.x},
                             {"y", a.y},
                             {"w", a.w},
                             {"h", a.h},
                             {"cursor", a.cursor},
                             {"help_id", a.help_id},
                             {"help", host::help_text(a.help_id)},
                             {"flags", a.flags},
                             {"child", a.child},
                             {"depth", a.depth}});
        // The tokens its elements read, each once, in tree order.
        json tokens = json::array();
        std::vector<std::uint32_t> seen;
        json elements = json::array();
        for (const ElementView& e : g.elements) {
            if (e.token && std::find(seen.begin(), seen.end(), e.token) == seen.end()) {
                seen.push_back(e.token);
                tokens.push_back(e.token);
            }
            elements.push_back({{"kind", element_kind(e.kind)},
                                {"token", e.token},
                                {"failure_keys", e.failure_keys}});
        }
        list.push_back({{"index", i},
                        {"name", g.name},
                        {"module", g.module},
                        {"x", g.x},
                        {"y", g.y},
                        {"w", g.w},
                        {"h", g.h},
                        {"own_w", g.own_w},
                        {"own_h", g.own_h},
                        {"areas", std::move(areas)},
                        {"tokens", std::move(tokens)},
                        {"elements", std::move(elements)}});
    }
    return {{"width", width}, {"height", height}, {"gauges", std::move(list)}};
}

// The page shows the most recent runs of events; a long log must not make every poll larger.
constexpr std::size_t events_per_reply = 200;

// A run is named by its first event's number; `last` grows while the same event repeats.
json runs_json(const std::vector<EventRun>& runs) {
    json list = json::array();
    for (const EventRun& r : runs)
        list.push_back({{"first", r.first},
                        {"last", r.last},
                        {"count", r.count()},
                        {"id", r.id},
                        {"value", r.value},
                        {"meaning", r.meaning},
                        {"page", !r.cause.empty()},
                        {"cause", r.cause}});
    return list;
}

json readings_json(const std::vector<Reading>& readings) {
    json list = json::array();
    for (const Reading& r : readings) {
        json j = {{"name", r.name}};
        put_number(j, "value", r.value);
        j["unit"] = r.unit;
        j["held"] = r.held;
        j["token"] = r.token;
        list.push_back(std::move(j));
    }
    return list;
}

json tokens_json(const std::vector<TokenEntry>& tokens) {
    json list = json::array();
    for (const TokenEntry& t : tokens) {
        json j = {{"id", t.id}};
        put_number(j, "value", t.value);
        j["name"] = t.name;
        j["integer"] = t.integer;
        j["pinned"] = t.pinned;
        j["unit"] = t.unit;
        j["range"] = t.range;
        if (t.integer) {
            j["least"] = t.least;
            j["most"] = t.most;
        }
        list.push_back(std::move(j));
    }
    return list;
}

// ---- requests -------------------------------------------------------------------------------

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

// What the server answers on a path: the method it takes and the parameters it knows. A request
// for a path not listed gets 404, with another method 405, with a parameter not listed (or one
// given twice) 400.
struct Route {
    bool post = false; // POST; otherwise GET (and HEAD)
    std::vector<std::string> params;
};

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

// Text as one word of a scenario line: as it is, or in double quotes when it holds a blank or
// '#' (which would end the word or start a comment); nothing for text no word can hold (empty,
// a quote or a control character).
std::optional<std::string> scenario_word(std::string_view s) {
    if (s.empty() || std::any_of(s.begin(), s.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < ' ' || u == 0x7f || c == '"';
        }))
        return std::nullopt;
    if (s.find_first_of(" #") != std::string_view::npos) return "\"" + std::string(s) + "\"";
    return std::string(s);
}

// A double as the scenario language reads it back exactly.
std::string exact_number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

constexpr std::string_view security_policy =
    // The page loads its script, style sheet and frames from this server and nothing else; it
    // has no inline script or style, embeds nothing and is never framed. Its arrow cursors are
    // small SVG images written into the style sheet as data: URLs.
    "default-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; "
    "object-src 'none'; frame-ancestors 'none'";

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

// How many frames' changed boxes each scale keeps, so that a stream a few frames behind still
// gets only what changed; one further behind gets the whole picture.
constexpr std::size_t frame_history = 64;

static Frame crop(const Frame& f, const Rect& r) {
    Frame out{r.w, r.h, {}};
    out.rgba.resize(static_cast<std::size_t>(r.w) * r.h * 4);
    for (int y = 0; y < r.h; ++y)
        std::copy_n(f.rgba.begin() + (static_cast<std::size_t>(r.y + y) * f.width + r.x) * 4,
                    static_cast<std::size_t>(r.w) * 4,
                    out.rgba.begin() + static_cast<std::size_t>(y) * r.w * 4);
    return out;
}

// A stream with nothing new says so this often, so that a page (and the server) notice a
// connection that went away even while the panel stands still.
constexpr auto stream_idle = std::chrono::seconds(1);

struct LiveServer::ScaleView {
    double scale = 1;
    Frame frame;            // the newest picture at this scale; the panel draws into it
    std::uint64_t seq = 0;  // pictures published at this scale; 0 before the first
    std::uint64_t tick = 0; // the update the newest picture shows
    std::uint64_t rendered_version = 0;
    std::deque<std::pair<std::uint64_t, std::vector<Rect>>> history; // what each picture changed
    int watchers = 0;                                                // streams showing this scale
};

namespace {

void put_le(std::string& out, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8)
        out.push_back(static_cast<char>((v >> s) & 0xff));
}

// The boxes a stream that has shown picture `after` needs to show the newest one: what changed
// in every picture since, boxes that overlap merged; the whole picture for a new stream or one
// that fell behind the history.
std::vector<Rect>
boxes_since(const std::deque<std::pair<std::uint64_t, std::vector<Rect>>>& history,
            std::uint64_t after, const Rect& whole) {
    if (after == 0 || history.empty() || history.front().first > after + 1) return {whole};
    std::vector<Rect> boxes;
    for (const auto& [seq, changed] : history)
        if (seq > after)
            for (const Rect& r : changed) {
                // A picture since may have another size (another window): what it changed is
                // then all of the newest one, and boxes of older pictures may lie outside it.
                const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
                const int x1 = std::min(r.x + r.w, whole.w), y1 = std::min(r.y + r.h, whole.h);
                if (x1 > x0 && y1 > y0) boxes.push_back({x0, y0, x1 - x0, y1 - y0});
            }
    merge_overlapping(boxes);
    return boxes;
}

} // namespace

LiveServer::LiveServer(std::unique_ptr<LivePanel> panel, ServeOptions options)
    : panel_(std::move(panel)), options_(std::move(options)),
      http_(std::make_unique<HttpServer>(options_.limits)) {
    layout_ = panel_->layout();
    for (const Reading& r : panel_->readings())
        if (r.charted) series_.emplace_back(r.name, r.unit);
    collect_events("");
    sample_readings();
    http_->on_error = [this](const std::string& what) { log("error: " + what); };
    routes();
}

LiveServer::~LiveServer() {
    stop();
    if (updater_.joinable()) updater_.join();
    if (renderer_.joinable()) renderer_.join();
}

int LiveServer::bind(const std::string& address, int port) {
    loopback_only_ = is_loopback_name(
        host_name(address.find(':') != std::string::npos ? "[" + address + "]" : address));
    return http_->bind(address, port);
}

void LiveServer::run() {
    updater_ = std::thread([this] { update_loop(); });
    renderer_ = std::thread([this] { render_loop(); });
    bool stopped;
    {
        std::lock_guard fl(frame_mutex_);
        stopped = stopping_;
    }
    if (!stopped) http_->listen_after_bind();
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
    {
        // Frame streams end with their last chunk, so that a page sees them end rather than
        // break; a client that takes nothing does not hold the stop up for long.
        std::unique_lock fl(frame_mutex_);
        streams_cv_.wait_for(fl, std::chrono::milliseconds(500), [&] { return streams_ == 0; });
    }
    http_->shut_down();
}

void LiveServer::log(const std::string& line) {
    if (options_.log) {
        options_.log(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

void LiveServer::changed() {
    ++version_;
    render_cv_.notify_one();
}

void LiveServer::collect_events(std::string_view cause) {
    for (const KeyEventEntry& e :
         panel_->events(runs_.last_event(), std::numeric_limits<std::size_t>::max()))
        runs_.add(e, cause);
}

void LiveServer::sample_readings() {
    Sample sample;
    sample.number = ++sample_count_;
    sample.time =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (const Reading& r : panel_->readings())
        if (r.charted) sample.values.push_back(r.value);
    samples_.push_back(std::move(sample));
    if (samples_.size() > samples_kept) samples_.pop_front();
}

void LiveServer::reloaded() {
    record_updates(); // those before the load, counted by the old ticks_
    layout_ = panel_->layout();
    ticks_ = 0;
    runs_.clear();
    collect_events("");
    recording_.ticks = 0;
    record_load();
}

std::string LiveServer::unrecordable() const {
    const PanelSource src = panel_->source();
    if (!src.replayable) return "this panel cannot be loaded by a scenario";
    if (!src.default_panel && !scenario_word(src.file))
        return "the panel's file name " + shown(src.file) +
               " holds a quote or a control character, which a scenario line cannot";
    if (!src.gauges_dir.empty() && !scenario_word(src.gauges_dir))
        return "the gauges folder " + shown(src.gauges_dir) +
               " holds a quote or a control character, which a scenario line cannot";
    return {};
}

void LiveServer::end_recording(const std::string& why) {
    if (!recording_.on) return;
    record_updates();
    recording_.on = false;
    recording_.script += "# the recording ended here: " + why + "\n";
}

void LiveServer::record_updates() {
    if (!recording_.on) return;
    // One line runs at most 100000 updates.
    constexpr std::uint64_t per_line = 100000;
    recording_.owed += ticks_ - recording_.ticks;
    recording_.ticks = ticks_;
    while (recording_.owed > 0) {
        const std::uint64_t n = std::min(recording_.owed, per_line);
        recording_.owed -= n;
        recording_.script += "update " + std::to_string(n) + "\n";
        ++recording_.lines;
    }
}

void LiveServer::record(const std::string& line) {
    if (!recording_.on) return;
    record_updates();
    if (recording_.script.size() + line.size() + 1 > max_recording)
        return end_recording("it reached its limit of " + std::to_string(max_recording) + " bytes");
    recording_.script += line + "\n";
    ++recording_.lines;
}

void LiveServer::record_load() {
    if (!recording_.on) return;
    const PanelSource src = panel_->source();
    std::string line = "panel";
    if (!src.default_panel) line += " " + scenario_word(src.file).value_or(src.file);
    if (!src.window.empty()) line += " --window " + src.window;
    // Its faults were reported when it loaded here; the replay reports them and goes on.
    if (!src.problems.empty()) line += " --with-problems";
    record(line);
    // What the panel does by itself on loading, which the page saw as its first picture; written
    // with the updates that follow.
    if (recording_.on) recording_.owed = static_cast<std::uint64_t>(std::max(0, src.load_updates));
}

std::string LiveServer::recorded_script() const {
    std::string out = recording_.script;
    if (!recording_.on) return out;
    for (std::uint64_t left = recording_.owed + (ticks_ - recording_.ticks); left > 0;) {
        const std::uint64_t n = std::min<std::uint64_t>(left, 100000);
        out += "update " + std::to_string(n) + "\n";
        left -= n;
    }
    return out;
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
        collect_events("");
        if (ticks_ % update_rate == 0) sample_readings();
        changed();
    }
}

void LiveServer::render_loop() {
    for (;;) {
        std::vector<std::shared_ptr<ScaleView>> due;
        {
            std::unique_lock fl(frame_mutex_);
            // Woken by changed() and by new streams; the timeout covers a wake-up that came
            // between a change and the wait.
            const auto stale = [&] {
                return std::any_of(views_.begin(), views_.end(), [&](const auto& v) {
                    return v->watchers > 0 && v->rendered_version != version_.load();
                });
            };
            render_cv_.wait_for(fl, std::chrono::milliseconds(50),
                                [&] { return stopping_ || stale(); });
            if (stopping_) return;
            for (const auto& v : views_)
                if (v->watchers > 0 && v->rendered_version != version_.load()) due.push_back(v);
        }
        if (due.empty()) continue;
        std::lock_guard pl(panel_mutex_);
        std::lock_guard fl(frame_mutex_);
        const std::uint64_t version = version_.load();
        for (const auto& v : due) {
            v->rendered_version = version;
            std::vector<Rect> dirty;
            bool fresh = false;
            try {
                fresh = panel_->render(v->scale, v->frame, dirty);
            } catch (const std::exception& e) {
                log("error: drawing the panel at scale " + std::to_string(v->scale) + ": " +
                    e.what());
                continue;
            }
            // A new update is a new frame even when it looks the same: each frame names the
            // update it shows.
            if (!fresh && (v->seq == 0 || v->tick == ticks_)) continue;
            v->tick = ticks_;
            ++v->seq;
            ++frame_seq_;
            v->history.emplace_back(v->seq, std::move(dirty));
            if (v->history.size() > frame_history) v->history.pop_front();
        }
        frame_cv_.notify_all();
    }
}

std::shared_ptr<LiveServer::ScaleView> LiveServer::watch(double scale, std::string& why) {
    for (const auto& v : views_)
        if (v->scale == scale) {
            ++v->watchers;
            return v;
        }
    // A scale no stream shows any more is forgotten, its pictures with it.
    std::erase_if(views_, [](const auto& v) { return v->watchers == 0; });
    if (views_.size() >= scales_kept) {
        why = "the panel is already streamed at " + std::to_string(scales_kept) +
              " scales, the most at once";
        return nullptr;
    }
    auto v = std::make_shared<ScaleView>();
    v->scale = scale;
    v->watchers = 1;
    views_.push_back(v);
    return v;
}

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
