/*
 * Keeps a fixed table of help ids and their tooltip texts, and looks ids up in it by binary
 * search. The lookup only works because the table is sorted by id, which is checked when the code
 * is compiled.
 */
#include "host/help_text.hpp"

#include <algorithm>
#include <array>

namespace host {

namespace {

// New entries go in id order, and the array size must match the entry count.
constexpr std::array<HelpText, 24> texts{{
    {0xa00f, "Carburettor heat"},
    {0xa020, "Engine speed (RPM)"},
    {0xa601, "Oil temperature (°C)"},
    {0xab04, "Alternator switch"},
    {0xab13, "Battery master switch"},
    {0xab24, "Flap position"},
    {0xab25, "Flap lever"},
    {0xab29, "Fuel quantity, left tank"},
    {0xab2a, "Fuel quantity, right tank"},
    {0xab2c, "Fuel pressure"},
    {0xab2d, "Fuel tank selector"},
    {0xab3d, "Beacon light switch"},
    {0xab3e, "Taxi light switch"},
    {0xab3f, "Propeller de-ice switch"},
    {0xab40, "Panel lights switch"},
    {0xab43, "Landing light switch"},
    {0xab45, "Magnetos and starter"},
    {0xab4e, "Oil pressure"},
    {0xab4f, "Oil temperature"},
    {0xab57, "Pitot heat switch"},
    {0xab67, "Electric fuel pump switch"},
    {0xab6a, "Propeller control"},
    {0xab6b, "Mixture control"},
    {0xab6c, "Throttle"},
}};

static_assert(std::ranges::is_sorted(texts, {}, &HelpText::id));

} // namespace

std::span<const HelpText> help_texts() {
    return texts;
}

std::string_view help_text(std::uint32_t id) {
    // lower_bound gives the first entry whose id is not below `id`. Only an exact match gives
    // text; any other id gets an empty view.
    auto it = std::ranges::lower_bound(texts, id, {}, &HelpText::id);
    return it != texts.end() && it->id == id ? it->text : std::string_view{};
}

} // namespace host
