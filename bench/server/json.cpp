/*
 * Turns the panel's state into the JSON the page's API sends: the gauge layout with its mouse
 * areas, elements and tokens, runs of events, readings and tokens. Each builder walks a vector
 * from the session and fills an ordered array, so keys stay in the order written. Values that may
 * be non-finite go through put_number, and dump gives the compact text that is sent.
 */
#include "bench/server/json.hpp"

#include "bench/draw/number_text.hpp"
#include "host/help_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

// A number JSON can hold as it is; NaN and infinities become null, with their text beside them
// under `<key>_text` so that the page can show what the panel holds.
void put_number(json& j, const char* key, double v) {
    if (std::isfinite(v)) {
        j[key] = v;
        return;
    }
    // JSON text has no NaN or infinity, so null stands in and the sign is kept as text:
    // put_number(j, "value", -INFINITY) gives "value": null, "value_text": "-inf".
    j[key] = nullptr;
    j[std::string(key) + "_text"] = std::isnan(v) ? "NaN" : v > 0 ? "inf" : "-inf";
}

// Names and texts come from the modules; a byte that is not UTF-8 is replaced, not fatal.
std::string dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string hex_id(std::uint32_t v) {
    char buf[16];
    // Pads to at least four hex digits: 0x2a gives "0x002a", while 0x12345 gives "0x12345".
    // Sixteen bytes hold "0x", eight digits and the terminator.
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
    // Kind 2, and any number not listed above, gets this generic label.
    default:
        return "element";
    }
}

json layout_json(int width, int height, const std::vector<GaugeView>& gauges) {
    json list = json::array();
    for (const GaugeView& g : gauges) {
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
            // Token 0 is left out, and a repeat is dropped by a linear search: elements with
            // tokens 5, 0, 7, 5 give [5, 7].
            if (e.token && std::find(seen.begin(), seen.end(), e.token) == seen.end()) {
                seen.push_back(e.token);
                tokens.push_back(e.token);
            }
            elements.push_back({{"kind", element_kind(e.kind)},
                                {"token", e.token},
                                {"failure_keys", e.failure_keys}});
        }
        json key = nullptr;
        // A negative key gives null. Otherwise the key is "gauge" followed by window_key's text.
        if (g.key >= 0) key = "gauge" + window_key(g.key);
        json entry = {{"index", g.index},
                      {"key", std::move(key)},
                      {"line", g.line},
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
                      {"elements", std::move(elements)},
                      {"window", g.window}};
        // Both keys appear only on placeholders, so other gauges have no "placeholder" key at all.
        if (g.placeholder) {
            entry["placeholder"] = true;
            entry["guessed"] = g.guessed;
        }
        list.push_back(std::move(entry));
    }
    return {{"width", width}, {"height", height}, {"gauges", std::move(list)}};
}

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

} // namespace bench
