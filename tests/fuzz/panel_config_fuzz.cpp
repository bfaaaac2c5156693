// Fuzz target: the panel.cfg reader. Every input gives windows and errors; each error names the
// file and a line of the input, and each gauge placement comes from a line that exists.
#include "bench/panel/panel_config.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    const bench::PanelConfig cfg = bench::parse_panel_config(text, "panel.cfg");
    for (const bench::ConfigError& e : cfg.errors) {
        if (e.file != "panel.cfg" || e.line < 0 || e.line > lines) __builtin_trap();
        if (e.text().find('\n') != std::string::npos) __builtin_trap();
    }
    for (const bench::PanelWindow& w : cfg.windows)
        for (const bench::GaugePlacement& g : w.gauges)
            if (g.line < 1 || g.line > lines) __builtin_trap();
    return 0;
}
