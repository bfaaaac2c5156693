// Where the bench finds a panel's files: the panel.cfg that --panel names (a file, a panel
// folder or an aircraft folder), the default panel, and the folders Module.gau files are looked
// for in. Names from a panel.cfg match ignoring case, as on the simulator's file system, and
// never lead out of the folder they are looked for in.
#pragma once

#include "bench/panel/panel_config.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// Reads a file; an unreadable file gives a config with one error and no windows.
PanelConfig load_panel_config(const std::filesystem::path& path);

// What --panel names: a panel.cfg file, or a folder holding one (any case), or an aircraft
// folder whose "panel" folder holds one. Empty when there is none; `why` then says what was
// looked for.
std::optional<std::filesystem::path> find_panel_cfg(const std::filesystem::path& given,
                                                    std::string& why);

// The panel.cfg that `cfg_path` names (see find_panel_cfg(); empty: the default panel), read.
// Empty when there is none; `why` then says so ("GIVEN: reason").
std::optional<PanelConfig> read_panel_cfg(const std::filesystem::path& cfg_path, std::string& why);

// The panel the bench uses when given none: the example aircraft's panel.cfg.
std::filesystem::path default_panel_path();

// The data folder of an installed gaugebench (PREFIX/share/gaugebench), found from the program's
// own place; empty when the program's place cannot be read.
std::filesystem::path installed_data_dir();

// Where Module.gau files are looked for when no folder is named, in order: a `dist` folder in the
// current folder, the data folder of an installed gaugebench (PREFIX/share/gaugebench, found from
// the program's own place), and the dist folder of the build that made the program. Only folders
// that exist, each once.
std::vector<std::filesystem::path> default_module_dirs();

// An entry of a folder whose name equals `name` ignoring case (the exact name first); none for a
// name that is not a plain file name (a separator, "." or "..").
std::optional<std::filesystem::path> find_ignoring_case(const std::filesystem::path& folder,
                                                        std::string_view name);
// Looks for Module.gau in a folder, ignoring case in both the name and the extension.
std::optional<std::filesystem::path> find_module_file(const std::filesystem::path& folder,
                                                      std::string_view module);
// Module.gau in the first of `dirs` that holds it (see find_module_file()), or none.
std::optional<std::filesystem::path> find_module(const std::vector<std::filesystem::path>& dirs,
                                                 std::string_view module);
// The folders as messages name them: "a, b, c".
std::string folder_list(const std::vector<std::filesystem::path>& dirs);
// A window's background (file=): an entry of the panel.cfg's folder (empty: the current folder),
// its name matched ignoring case; one that is no regular file is its reader's to refuse. Empty
// when there is none; `why` then says so ("must name a file in the panel.cfg's folder", "not
// found in FOLDER").
std::optional<std::filesystem::path> find_background(const std::filesystem::path& folder,
                                                     std::string_view name, std::string& why);
// The simulator's own Gauges folder for a panel at SIM/Aircraft/NAME/PANEL/panel.cfg (SIM/Gauges,
// any case), or none when the panel does not lie in a simulator's tree.
std::optional<std::filesystem::path> simulator_gauges_dir(const std::filesystem::path& cfg_folder);
// The folders a panel.cfg's modules are looked for in, in order: `gauges_dir` when given, the
// panel.cfg's folder, a "gauges" folder beside it, the simulator tree's "Gauges" folder for a
// panel at SIM/Aircraft/NAME/PANEL/panel.cfg, then `dists` (the dist folders: see
// default_module_dirs()).
std::vector<std::filesystem::path>
module_search_path(const std::filesystem::path& gauges_dir, const std::filesystem::path& cfg_folder,
                   const std::vector<std::filesystem::path>& dists);

} // namespace bench
