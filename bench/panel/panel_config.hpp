// Panel definitions in the simulator's panel.cfg format: which gauges appear in which window,
// where and how large. Real files are hand-written and vary a lot, so the reader is forgiving:
// "//" and ";" comments, keys in any case, tabs and uneven spaces, CRLF line ends, a UTF-8 byte
// order mark, Latin-1 text, negative positions, gauge names with spaces, the older
// "Module.Gauge" form and a module named alone. A line it cannot use is reported with the file,
// the line and the fault, and the rest still loads. (The INI readers Debian packages -- inih,
// iniParser, ini_config -- take no "//" comments and stop or stay silent on a bad line, hence
// this small reader.)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// The largest window, gauge and position the bench takes, in size_mm units (and in pixels a side
// of anything it draws): beyond this a panel.cfg line is a mistake, not a panel.
inline constexpr int kMaxPanelSide = 16384;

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
    int line = 0;
};

struct PanelConfig {
    std::string source;               // file name used in messages
    std::filesystem::path path;       // the file read; empty for text given directly
    std::vector<PanelWindow> windows; // the windows the panel has, by number
    std::vector<ConfigError> errors;
};

PanelConfig parse_panel_config(std::string_view text, const std::string& source);
// Reads a file; an unreadable file gives a config with one error and no windows.
PanelConfig load_panel_config(const std::filesystem::path& path);

// What --panel names: a panel.cfg file, or a folder holding one (any case), or an aircraft
// folder whose "panel" folder holds one. Empty when there is none; `why` then says what was
// looked for.
std::optional<std::filesystem::path> find_panel_cfg(const std::filesystem::path& given,
                                                    std::string& why);

// The window --window names: "NN" is the number of [WindowNN] (a window with that number wins),
// anything else an ident= (ignoring case). nullptr when none.
const PanelWindow* find_window(const PanelConfig& cfg, std::string_view which);
// The first visible window with gauges (the one shown when none is named), or nullptr.
const PanelWindow* first_shown_window(const PanelConfig& cfg);
// "00 "Main Panel" (MAIN_PANEL), 01 "Radio" (hidden)", for messages.
std::string window_list(const PanelConfig& cfg);

// `s` in lower case (ASCII), for names matched ignoring case.
std::string lower(std::string_view s);

// The panel the bench uses when given none: the example aircraft's panel.cfg.
std::filesystem::path default_panel_path();

// The data folder of an installed gaugebench (PREFIX/share/gaugebench), found from the program's
// own place; empty when the program's place cannot be read.
std::filesystem::path installed_data_dir();

// An entry of a folder whose name equals `name` ignoring case (the exact name first); none for a
// name that is not a plain file name (a separator, "." or "..").
std::optional<std::filesystem::path> find_ignoring_case(const std::filesystem::path& folder,
                                                        std::string_view name);
// Looks for Module.gau in a folder, ignoring case in both the name and the extension.
std::optional<std::filesystem::path> find_module_file(const std::filesystem::path& folder,
                                                      std::string_view module);
// The folders a panel.cfg's modules are looked for in, in order: `gauges_dir` when given, the
// panel.cfg's folder, a "gauges" folder beside it, the simulator tree's "Gauges" folder for a
// panel at SIM/Aircraft/NAME/PANEL/panel.cfg, then `dists` (the dist folders: see
// default_module_dirs()).
std::vector<std::filesystem::path>
module_search_path(const std::filesystem::path& gauges_dir, const std::filesystem::path& cfg_folder,
                   const std::vector<std::filesystem::path>& dists);

} // namespace bench
