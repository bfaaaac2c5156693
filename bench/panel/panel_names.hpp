// What a name in a panel.cfg might have meant: the nearest gauge name to a misspelt one, and a
// module that is there only as a cabinet of text-defined gauges.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// How a module found only as a cabinet is named in its gauge lines' faults.
inline constexpr std::string_view kCabinet =
    " is a cabinet of text-defined gauges, which the bench does not run";

// The nearest of `names` to `name` when it matches ignoring case or lies within two letters of
// one (letters changed, added or left out), else empty.
std::string nearest_name(std::string_view name, const std::vector<std::string>& names);

// For a module not found as Module.gau: "; FOLDER/Module.cab is ..." when a folder of the search
// holds it as a cabinet of text-defined gauges, which the bench does not run; else empty.
std::string cabinet_note(const std::vector<std::filesystem::path>& dirs, std::string_view module);

} // namespace bench
