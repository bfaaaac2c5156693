// Panel definitions in the simulator's panel.cfg format: which gauges appear in which window,
// where and how large. Real files are hand-written and vary a lot, so the reader is forgiving:
// "//" and ";" comments, keys in any case, tabs and uneven spaces, CRLF line ends, a UTF-8 byte
// order mark, Latin-1 text, negative positions, gauge names with spaces, the older
// "Module.Gauge" form and a module named alone. A line it cannot use is reported with the file,
// the line and the fault, and the rest still loads. (The INI readers Debian packages -- inih,
// iniParser, ini_config -- take no "//" comments and stop or stay silent on a bad line, hence
// this small reader.)
#pragma once

#include "bench/panel/gauge_address.hpp"

#include "bench/draw/limits.hpp"
#include "bench/panel/window_place.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
    std::string gauge; // empty: the module was named alone, meaning its only gauge
    int x = 0;
    int y = 0;
    std::optional<int> width;  // design units; absent: the gauge's own background size
    std::optional<int> height; // absent with a width: keeps the background's proportions
    int line = 0;
};

struct PanelWindow {
    int number = 0;         // NN of [WindowNN]
    std::string title;      // from [Window Titles], as UTF-8
    std::string background; // file=, a BMP in the panel.cfg's folder; empty when none
    int background_line = 0;
    int design_width = 0;  // size_mm=: the design units gauges are placed in; 0 when not given
    int design_height = 0; // 0 when size_mm gives the width alone or is not given
    bool visible = true;
    std::string ident;                  // ident=, a name or a number as written
    std::vector<GaugePlacement> gauges; // in gaugeNN order
    // Every gaugeNN= line of the section as written, read or not: its NN and line, in line order.
    std::vector<std::pair<int, int>> gauge_keys;
    WindowPlacement place; // where it sits on the screen (window_place.hpp)
    int line = 0;          // of its [WindowNN]
    int last_line = 0;     // the section's last line: before the next section, or the file's end
};

struct PanelConfig {
    std::string source;               // file name used in messages
    std::filesystem::path path;       // the file read; empty for text given directly
    std::vector<PanelWindow> windows; // the windows the panel has, by number
    std::vector<ConfigError> errors;
};

PanelConfig parse_panel_config(std::string_view text, const std::string& source);

// The window --window names: "NN" is the number of [WindowNN] (a window with that number wins),
// anything else an ident= (ignoring case). nullptr when none.
const PanelWindow* find_window(const PanelConfig& cfg, std::string_view which);
// The first visible window with gauges (the one shown when none is named), or nullptr.
const PanelWindow* first_shown_window(const PanelConfig& cfg);
// "00 "Main Panel" (MAIN_PANEL), 01 "Radio" (hidden)", for messages.
std::string window_list(const PanelConfig& cfg);

// `s` in lower case (ASCII), for names matched ignoring case.
std::string lower(std::string_view s);

} // namespace bench
