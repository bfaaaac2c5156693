// The panel system's tooltip texts, by the help id a mouse rectangle carries.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace host {

struct HelpText {
    std::uint32_t id;
    std::string_view text;
};

// Every help id the modules use, in ascending order.
std::span<const HelpText> help_texts();

// The tooltip text for a help id; empty for 0 and for ids the panel system does not know.
std::string_view help_text(std::uint32_t id);

} // namespace host
