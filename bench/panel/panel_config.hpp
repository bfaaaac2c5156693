// Panel definitions in the simulator's panel.cfg format: which gauges appear in which window,
// where and how large. Real files are hand-written and vary a lot, so the reader is forgiving:
// "//" and ";" comments, keys in any case, tabs and uneven spaces, negative positions, gauge
// names with spaces and the older "Module.Gauge" form. A line it cannot use is reported with the
// file, the line and the fault, and the rest still loads. (The INI readers Debian packages --
// inih, iniParser, ini_config -- take no "//" comments and stop or stay silent on a bad line,
// hence this small reader.)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct ConfigError {
    std::string file;
    int line = 0;
    std::string message;
    std::string text() const; // "file:line: message"
};

struct GaugePlacement {
    int index = 0; // NN of gaugeNN: the drawing order within the window
    std::string module;
    std::string gauge;
    int x = 0;
    int y = 0;
    std::optional<int> width;  // design units; absent: the gauge's own background size
    std::optional<int> height; // absent with a width: keeps the background's proportions
    int line = 0;
};

struct PanelWindow {
    int number = 0; // NN of [WindowNN]
    std::string title;
    std::string background; // file=, a BMP beside panel.cfg; empty when none
    int design_width = 0;   // size_mm=: the design units gauges are placed in
    int design_height = 0;
    bool visible = true;
    std::string ident;
    std::vector<GaugePlacement> gauges; // in gaugeNN order
    int line = 0;
};

struct PanelConfig {
    std::string source; // file name used in messages
    std::vector<PanelWindow> windows;
    std::vector<ConfigError> errors;
};

PanelConfig parse_panel_config(std::string_view text, const std::string& source);
// Reads a file; an unreadable file gives a config with one error and no windows.
PanelConfig load_panel_config(const std::filesystem::path& path);

// The panel the bench uses when given none: all eleven gauges as a light aeroplane's panel.
std::string_view default_panel_cfg();

// Looks for Module.gau in a folder, ignoring case in both the name and the extension.
std::optional<std::filesystem::path> find_module_file(const std::filesystem::path& folder,
                                                      std::string_view module);

} // namespace bench
