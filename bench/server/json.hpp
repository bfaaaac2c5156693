// The JSON the page's API answers with: numbers, names and the lists of the panel's state.
#pragma once

#include "bench/draw/number_text.hpp"

#include "bench/session/event_runs.hpp"
#include "bench/session/live_panel.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

using json = nlohmann::ordered_json;

// A number JSON can hold as it is; NaN and infinities become null, with their text beside them
// under `<key>_text` so that the page can show what the panel holds.
void put_number(json& j, const char* key, double v);
// Names and texts come from the modules; a byte that is not UTF-8 is replaced, not fatal.
std::string dump(const json& j);
std::string hex_id(std::uint32_t v);
const char* element_kind(std::uint32_t kind);
json layout_json(int width, int height, const std::vector<GaugeView>& gauges);
// The page shows the most recent runs of events; a long log must not make every poll larger.
inline constexpr std::size_t events_per_reply = 200;
// A run is named by its first event's number; `last` grows while the same event repeats.
json runs_json(const std::vector<EventRun>& runs);
json readings_json(const std::vector<Reading>& readings);
json tokens_json(const std::vector<TokenEntry>& tokens);

} // namespace bench
