// The page's API: one table of the routes the server answers, each row naming its handler, and
// the handlers. A handler reads its parameters, asks the session, and answers; what every request
// meets before and after (host, origin, method and body checks, the log) is the policy of
// request.cpp.
#include "bench/server/serve.hpp"

#include "bench/draw/raster.hpp"
#include "bench/panel/panel_config.hpp"
#include "bench/panel/panel_edit.hpp"
#include "bench/panel/window_place.hpp"
#include "bench/server/api_params.hpp"
#include "bench/server/json.hpp"
#include "bench/server/request.hpp"
#include "bench/server/web_assets.hpp"
#include "bench/session/text.hpp"
#include "host/help_text.hpp"

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

namespace bench {

namespace {

// The status a refused action gets.
int status_of(Refused::Kind kind) {
    switch (kind) {
    case Refused::Kind::unknown:
        return 404;
    case Refused::Kind::conflict:
        return 409;
    case Refused::Kind::invalid:
        break;
    }
    return 400;
}

// A window of the panel as the page places it: its number, names, whether it is open, its
// design size and where it lies on the screen at scale 1.
json window_json(const WindowEntry& w) {
    return {{"number", w.number}, {"title", w.title}, {"ident", w.ident}, {"visible", w.visible},
            {"open", w.open},     {"shown", w.shown}, {"width", w.width}, {"height", w.height},
            {"zorder", w.zorder}, {"x", w.place.x},   {"y", w.place.y},   {"w", w.place.w},
            {"h", w.place.h}};
}

// What the layout answer of `gauges` holds while it is built and sent: its JSON text (about
// 400 bytes a gauge, 250 an area with its help text, 80 an element), the parsed form it is
// built as (about four times the text), and the library's copy of the text.
std::size_t layout_bytes(const std::vector<GaugeView>& gauges) {
    std::size_t text = 0;
    for (const GaugeView& g : gauges)
        text += 400 + 250 * g.areas.size() + 80 * g.elements.size();
    return 6 * text;
}

} // namespace

const std::vector<LiveServer::ApiRoute>& LiveServer::api() {
    static const std::vector<ApiRoute> table = {
        {false, "/api/panel", {}, &LiveServer::get_panel},
        {false, "/api/layout", {"screen"}, &LiveServer::get_layout},
        {false, "/api/help", {}, &LiveServer::get_help},
        {false, "/api/stream", {"scale", "encoding", "window"}, &LiveServer::get_stream},
        {false, "/api/snapshot", {"scale", "screen", "window"}, &LiveServer::get_snapshot},
        {false, "/api/state", {"after"}, &LiveServer::get_state},
        {false, "/api/events", {"after"}, &LiveServer::get_events},
        {false, "/api/history", {"after"}, &LiveServer::get_history},
        {false, "/api/readings", {}, &LiveServer::get_readings},
        {false, "/api/tokens", {}, &LiveServer::get_tokens},
        {true, "/api/mouse", {"gauge", "x", "y", "action", "window"}, &LiveServer::post_mouse},
        {true, "/api/token", {"id", "value", "release"}, &LiveServer::post_token},
        {true, "/api/pause", {"on"}, &LiveServer::post_pause},
        {true, "/api/step", {}, &LiveServer::post_step},
        {true, "/api/reset", {}, &LiveServer::post_reset},
        {true, "/api/record", {"on"}, &LiveServer::post_record},
        {false, "/api/recording", {}, &LiveServer::get_recording},
        {false, "/api/windows", {}, &LiveServer::get_windows},
        {true, "/api/window", {"window", "open"}, &LiveServer::post_window},
        {true, "/api/failure", {"key", "on"}, &LiveServer::post_failure},
        {false, "/api/modules", {}, &LiveServer::get_modules},
        {false, "/api/edited", {"edits", "base", "format"}, &LiveServer::get_edited},
        {true, "/api/save", {"edits", "base"}, &LiveServer::post_save},
    };
    return table;
}

void LiveServer::routes() {
    HttpServer& s = *http_;
    auto table = std::make_shared<RouteMap>();
    // The page and its files, compiled into the program: nothing else on disk is served.
    // Browsers ask for /favicon.ico whatever the page links; it is the page's own icon.
    std::vector<std::pair<std::string, const WebAsset*>> files;
    for (const WebAsset& asset : web_assets()) {
        files.emplace_back(asset.path == "/index.html" ? "/" : std::string(asset.path), &asset);
        if (asset.path == "/favicon.svg") files.emplace_back("/favicon.ico", &asset);
    }
    for (const auto& [path, asset] : files) {
        (*table)[path] = {};
        // Clang 14 cannot capture a structured binding: the pointer is captured by value.
        s.Get(path, [asset = asset](const Request& req, Response& res) {
            if (!check_params(req, res, {})) return;
            res.set_header("Cache-Control", "no-cache");
            res.set_content(std::string(asset->data), std::string(asset->type));
        });
    }
    // Each handler checks its parameters against its row first: the query's, and a form body's
    // that the library has read into them by then.
    for (const ApiRoute& row : api()) {
        const Route route{row.post, row.params};
        (*table)[row.path] = route;
        auto handler = [this, route, h = row.handler](const Request& req, Response& res) {
            if (!check_params(req, res, route)) return;
            try {
                (this->*h)(req, res);
            } catch (const Refused& r) {
                refuse(res, status_of(r.kind), r.what());
            } catch (const OverBudget& e) {
                refuse(res, 503, e.what());
            }
        };
        if (row.post)
            s.Post(row.path, handler);
        else
            s.Get(row.path, handler);
    }
    install_policy(s, table,
                   {max_body, options_.limits.read, &loopback_only_, options_.log_requests,
                    [this](const std::string& line) { log(line); }});
}

// ---- what the panel is ----------------------------------------------------------------------

// Where the panel comes from: its file, the window shown, the faults its reader reported.
void LiveServer::get_panel(const Request&, Response& res) {
    std::lock_guard pl(panel_mutex_);
    const PanelSource src = session_->panel().source();
    const PanelFindings found = session_->panel().findings();
    json window = nullptr;
    for (const WindowEntry& w : session_->panel().windows())
        if (w.shown) window = {{"number", w.number}, {"title", w.title}, {"ident", w.ident}};
    const std::string why = session_->unrecordable();
    json findings = json::array();
    for (const PanelFinding& f : found.listed)
        findings.push_back({{"line", f.line},
                            {"level", f.fault ? "fault" : "warning"},
                            {"text", f.text},
                            {"window", f.window >= 0 ? json(f.window) : json(nullptr)}});
    json body = {{"file", src.file},
                 {"default", src.default_panel},
                 {"window", std::move(window)},
                 {"problems", src.problems},
                 {"recording", session_->recording()},
                 {"recordable", why.empty()}};
    // Present only when they say something: saving allowed (serve --edit), a failed reload.
    if (options_.allow_save) body["editable"] = true;
    // The version of the panel.cfg the page's edits are made on; it sends it back with them.
    if (!src.file.empty() && !session_->panel().config_bytes().empty())
        body["panel_version"] = session_->config_version();
    if (!session_->reload_error().empty()) body["reload_error"] = session_->reload_error();
    if (!session_->reload_note().empty()) body["reload_note"] = session_->reload_note();
    if (!why.empty()) body["unrecordable"] = why;
    // What the checks find in every window, each with its window's number (null: the file as
    // a whole; a stand-in panel has its problems alone), the first ones listed and the rest
    // counted.
    if (!findings.empty()) body["findings"] = std::move(findings);
    if (src.more_problems) body["more_problems"] = src.more_problems;
    if (found.more) body["more_findings"] = found.more;
    reply_json(res, body);
}

// The window shown's gauges (width, height, gauges) and the whole screen: its size, every
// window with its place on it, and the gauges of every window (panel_gauges). Each gauge's
// address is its `window` and its `index` there, as /api/mouse takes them. With screen=WxH the
// windows are placed on a screen of that size instead of the panel's own.
void LiveServer::get_layout(const Request& req, Response& res) {
    const auto chosen = screen_param(req);
    // Taken under the lock, the answer built outside it: a panel of many gauges takes a while.
    WindowEntry shown_window;
    WindowList windows;
    std::vector<GaugeView> shown, all;
    MemoryBudget::Lease lease;
    {
        std::lock_guard pl(panel_mutex_);
        lease = budget_.take(
            layout_bytes(session_->layout()) + layout_bytes(session_->panel_layout()),
            "the layout of " + std::to_string(session_->panel_layout().size()) + " gauges");
        shown_window = session_->window(session_->shown_window());
        windows = session_->panel().windows(chosen);
        shown = session_->layout();
        all = session_->panel_layout();
    }
    json body = layout_json(shown_window.width, shown_window.height, shown);
    body["screen"] = {{"width", windows.screen[0]}, {"height", windows.screen[1]}};
    json list = json::array();
    for (const WindowEntry& w : windows)
        list.push_back(window_json(w));
    body["windows"] = std::move(list);
    body["panel_gauges"] = std::move(layout_json(0, 0, all)["gauges"]);
    reply_json(res, body);
}

void LiveServer::get_help(const Request&, Response& res) {
    json list = json::array();
    for (const host::HelpText& h : host::help_texts())
        list.push_back({{"id", h.id}, {"hex", hex_id(h.id)}, {"text", h.text}});
    reply_json(res, list);
}

void LiveServer::get_windows(const Request&, Response& res) {
    std::lock_guard pl(panel_mutex_);
    json list = json::array();
    for (const WindowEntry& w : session_->panel().windows())
        list.push_back({{"number", w.number},
                        {"title", w.title},
                        {"ident", w.ident},
                        {"visible", w.visible},
                        {"open", w.open},
                        {"shown", w.shown}});
    reply_json(res, list);
}

// ---- the panel's state ----------------------------------------------------------------------

void LiveServer::get_state(const Request& req, Response& res) {
    const auto after = count_param(req, res, "after", "an event number");
    if (!after) return;
    std::uint64_t frame;
    {
        std::lock_guard fl(frame_mutex_);
        frame = frame_seq_;
    }
    std::lock_guard pl(panel_mutex_);
    const LivePanel& panel = session_->panel();
    json keys = json::array(), set = json::array();
    for (const FailureKey& f : panel.failures()) {
        keys.push_back(f.key);
        if (f.on) set.push_back(f.key);
    }
    reply_json(res, {{"tick", session_->ticks()},
                     {"loads", session_->loads()},
                     {"reload_error", session_->reload_error()},
                     {"reload_note", session_->reload_note()},
                     {"frame", frame},
                     {"paused", session_->paused()},
                     {"event_count", session_->runs().last_event()},
                     {"events", runs_json(session_->runs().after(*after, events_per_reply))},
                     {"readings", readings_json(session_->readings())},
                     {"tokens", tokens_json(session_->tokens())},
                     {"failure_keys", std::move(keys)},
                     {"failures", std::move(set)},
                     {"faults", panel.faults()}});
}

void LiveServer::get_events(const Request& req, Response& res) {
    const auto after = count_param(req, res, "after", "an event number");
    if (!after) return;
    std::lock_guard pl(panel_mutex_);
    reply_json(res, runs_json(session_->runs().after(*after, events_per_reply)));
}

// The charted readings, a sample per second of updates, those after sample `after`.
void LiveServer::get_history(const Request& req, Response& res) {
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
}

void LiveServer::get_readings(const Request&, Response& res) {
    std::lock_guard pl(panel_mutex_);
    reply_json(res, readings_json(session_->readings()));
}

void LiveServer::get_tokens(const Request&, Response& res) {
    std::lock_guard pl(panel_mutex_);
    reply_json(res, tokens_json(session_->tokens()));
}

// ---- actions --------------------------------------------------------------------------------

// A mouse action: gauge (name or index), x and y in the gauge's own pixels, action click or held
// (the button kept down while the pointer moves).
void LiveServer::post_mouse(const Request& req, Response& res) {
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
        return refuse(res, 400, "action must be 'click' or 'held', not '" + shown(*action) + "'");
    auto x = parse_whole<int>(*xs);
    auto y = parse_whole<int>(*ys);
    if (!x || !y) return refuse(res, 400, "x and y must be whole pixel numbers");

    std::lock_guard pl(panel_mutex_);
    // With window=, `gauge` is a gauge of that window (its name, or its index there); without,
    // one of the window shown, else of the one other window that has a gauge of that name.
    std::optional<int> window;
    if (req.has_param("window")) window = session_->find_window(req.get_param_value("window"));
    const GaugeAddress address = session_->find_gauge(*gauge, window);
    // The page sends points inside the gauge's picture, and one outside is its mistake; a
    // script's click goes to the gauge's mouse rectangles wherever it falls.
    const GaugeView& g = session_->gauge(address);
    if (!g.placeholder && (*x < 0 || *y < 0 || *x >= g.own_w || *y >= g.own_h))
        return refuse(res, 400,
                      "point (" + *xs + ", " + *ys + ") lies outside " + shown(g.name) + " (" +
                          std::to_string(g.own_w) + " x " + std::to_string(g.own_h) + ")");
    const MouseOutcome out = session_->mouse(address, *x, *y, flags);
    changed();
    reply_json(res, {{"hit", out.hit},
                     {"cursor", out.cursor},
                     {"help_id", out.help_id},
                     {"help", host::help_text(out.help_id)}});
}

// Sets a token by hand (it keeps that value), or with release=1 gives it back to the model.
void LiveServer::post_token(const Request& req, Response& res) {
    auto ids = required(req, res, "id");
    if (!ids) return;
    const bool release = req.has_param("release");
    if (release) {
        if (req.get_param_value("release") != "1") return refuse(res, 400, "'release' must be 1");
        if (req.has_param("value")) return refuse(res, 400, "give 'value' or 'release', not both");
    }
    std::optional<std::string> values;
    if (!release && !(values = required(req, res, "value"))) return;
    auto id = parse_whole<std::uint32_t>(*ids);
    if (!id) return refuse(res, 400, "token id '" + shown(*ids) + "' is not a whole number");
    std::optional<double> value;
    if (!release && !(value = parse_finite(*values)))
        return refuse(res, 400, "token value '" + shown(*values) + "' is not a number");
    std::lock_guard pl(panel_mutex_);
    if (release)
        session_->release_token(*id);
    else
        session_->set_token(*id, *value, *values);
    changed();
    reply_json(res, {{"ok", true}});
}

void LiveServer::post_pause(const Request& req, Response& res) {
    auto on = required(req, res, "on");
    if (!on) return;
    auto v = parse_switch(*on);
    if (!v) return refuse(res, 400, "'on' must be 1 or 0");
    std::lock_guard pl(panel_mutex_);
    session_->pause(*v);
    reply_json(res, {{"paused", session_->paused()}});
}

void LiveServer::post_step(const Request&, Response& res) {
    std::lock_guard pl(panel_mutex_);
    update("step");
    reply_json(res, {{"tick", session_->ticks()}, {"paused", session_->paused()}});
}

void LiveServer::post_reset(const Request&, Response& res) {
    std::lock_guard pl(panel_mutex_);
    session_->reset();
    changed();
    reply_json(res, {{"ok", true}});
}

// The panel.cfg's windows (GET /api/windows, with which are open), a switch to another (POST
// window=NN or an ident; every window is loaded already, so the aircraft carries on, and the
// next frame is a whole one), and opening or closing one (POST window=...&open=1|0).
void LiveServer::post_window(const Request& req, Response& res) {
    auto which = required(req, res, "window");
    if (!which) return;
    if (req.has_param("open")) {
        // Opens or closes it; the window shown stays, nothing is loaded again.
        const auto open = parse_switch(req.get_param_value("open"));
        if (!open) return refuse(res, 400, "'open' must be 1 or 0");
        std::lock_guard pl(panel_mutex_);
        session_->set_window_open(*which, *open);
        changed();
        return reply_json(res, {{"ok", true}, {"open", *open}});
    }
    std::lock_guard pl(panel_mutex_);
    session_->show_window(*which);
    changed();
    reply_json(res, {{"ok", true}});
}

void LiveServer::post_failure(const Request& req, Response& res) {
    auto keys = required(req, res, "key");
    if (!keys) return;
    auto on = required(req, res, "on");
    if (!on) return;
    auto key = parse_whole<std::uint32_t>(*keys);
    if (!key) return refuse(res, 400, "failure key '" + shown(*keys) + "' is not a whole number");
    auto v = parse_switch(*on);
    if (!v) return refuse(res, 400, "'on' must be 1 or 0");
    std::lock_guard pl(panel_mutex_);
    session_->set_failure(*key, *v);
    changed();
    reply_json(res, {{"ok", true}});
}

// Recording (POST on=1): the panel is loaded afresh, and from then on every action that reaches
// it (clicks, drags, token edits and releases, failure keys, Reset, window switches) is written
// as a scenario line, with the updates between them. on=0 ends it; GET /api/recording gives the
// script (so far, while recording) as a .scn download.
void LiveServer::post_record(const Request& req, Response& res) {
    auto on = required(req, res, "on");
    if (!on) return;
    auto v = parse_switch(*on);
    if (!v) return refuse(res, 400, "'on' must be 1 or 0");
    std::lock_guard pl(panel_mutex_);
    if (!*v) {
        const std::size_t lines = session_->stop_recording();
        return reply_json(res, {{"recording", false}, {"lines", lines}});
    }
    session_->start_recording();
    changed();
    reply_json(res, {{"recording", true}, {"lines", session_->recorded_lines()}});
}

void LiveServer::get_recording(const Request&, Response& res) {
    std::lock_guard pl(panel_mutex_);
    if (!session_->recorded()) return refuse(res, 404, "nothing recorded: start a recording first");
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Disposition", "attachment; filename=\"recording.scn\"");
    res.set_content(session_->recorded_script(), "text/plain; charset=utf-8");
}

} // namespace bench
