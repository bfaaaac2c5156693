#include "bench/panel/panel_files.hpp"

#include "host/file_check.hpp"

#include <algorithm>

// The installed data folder, relative to the folder the installed program lies in.
#ifndef BENCH_DATA_FROM_PROGRAM
#define BENCH_DATA_FROM_PROGRAM "../share/gaugebench"
#endif
#ifndef BENCH_EXAMPLES_DIR
#define BENCH_EXAMPLES_DIR "examples"
#endif
#ifndef BENCH_DIST_DIR
#define BENCH_DIST_DIR "dist"
#endif

namespace bench {

PanelConfig load_panel_config(const std::filesystem::path& path) {
    // Only a regular file, and one of a panel.cfg's size, judged on the handle it is read from:
    // a FIFO or a device would block the open or never end, a folder reads as nothing.
    std::string text;
    if (const std::string fault = host::read_checked_file(path, text, kLargestPanelConfig);
        !fault.empty()) {
        PanelConfig cfg;
        cfg.source = path.string();
        cfg.path = path;
        cfg.errors.push_back({cfg.source, 0, fault});
        return cfg;
    }
    PanelConfig cfg = parse_panel_config(text, path.string());
    cfg.path = path;
    return cfg;
}

std::optional<std::filesystem::path> find_ignoring_case(const std::filesystem::path& folder,
                                                        std::string_view name) {
    // Only an entry of the folder itself: a name from a panel.cfg cannot lead elsewhere.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string_view::npos)
        return std::nullopt;
    std::error_code ec;
    const auto exact = folder / std::string(name);
    if (std::filesystem::exists(exact, ec)) return exact;
    const std::string wanted = lower(name);
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (lower(entry.path().filename().string()) == wanted) return entry.path();
    return std::nullopt;
}

std::optional<std::filesystem::path> find_module_file(const std::filesystem::path& folder,
                                                      std::string_view module) {
    auto file = find_ignoring_case(folder, std::string(module) + ".gau");
    std::error_code ec;
    if (file && !std::filesystem::is_regular_file(*file, ec)) return std::nullopt;
    return file;
}

std::optional<std::filesystem::path> simulator_gauges_dir(const std::filesystem::path& cfg_folder) {
    // SIM/Aircraft/NAME/panel/panel.cfg: the simulator's own Gauges folder is SIM/Gauges.
    std::error_code ec;
    const std::filesystem::path folder = cfg_folder.empty() ? "." : cfg_folder;
    std::filesystem::path abs = std::filesystem::absolute(folder, ec).lexically_normal();
    if (!abs.empty() && !abs.has_filename()) abs = abs.parent_path(); // a trailing separator
    const std::filesystem::path aircraft = abs.parent_path().parent_path();
    if (ec || lower(aircraft.filename().string()) != "aircraft") return std::nullopt;
    const std::filesystem::path sim = aircraft.parent_path();
    return find_ignoring_case(sim, "gauges").value_or(sim / "Gauges");
}

std::vector<std::filesystem::path>
module_search_path(const std::filesystem::path& gauges_dir, const std::filesystem::path& cfg_folder,
                   const std::vector<std::filesystem::path>& dists) {
    std::vector<std::filesystem::path> dirs;
    auto add = [&](const std::filesystem::path& d) {
        if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
    };
    if (!gauges_dir.empty()) add(gauges_dir);
    const std::filesystem::path folder = cfg_folder.empty() ? "." : cfg_folder;
    add(folder);
    add(find_ignoring_case(folder, "gauges").value_or(folder / "gauges"));
    if (const auto sim = simulator_gauges_dir(folder)) add(*sim);
    for (const auto& d : dists)
        add(d);
    return dirs;
}

std::optional<std::filesystem::path> find_panel_cfg(const std::filesystem::path& given,
                                                    std::string& why) {
    std::error_code ec;
    if (!std::filesystem::is_directory(given, ec)) {
        if (std::filesystem::exists(given, ec)) return given;
        why = "no such file or folder";
        return std::nullopt;
    }
    // The folder of a panel, or an aircraft folder whose "panel" folder holds it.
    const auto own = find_ignoring_case(given, "panel.cfg");
    if (own && !std::filesystem::is_directory(*own, ec)) return own;
    if (auto panel = find_ignoring_case(given, "panel");
        panel && std::filesystem::is_directory(*panel, ec))
        if (auto cfg = find_ignoring_case(*panel, "panel.cfg");
            cfg && !std::filesystem::is_directory(*cfg, ec))
            return cfg;
    if (own) return own; // a folder named panel.cfg: its reader says it is none
    why = "no panel.cfg in this folder or in a panel folder inside it";
    return std::nullopt;
}

std::optional<PanelConfig> read_panel_cfg(const std::filesystem::path& cfg_path, std::string& why) {
    const std::filesystem::path given = cfg_path.empty() ? default_panel_path() : cfg_path;
    const auto file = find_panel_cfg(given, why);
    if (!file) {
        why = given.string() + ": " + why;
        return std::nullopt;
    }
    return load_panel_config(*file);
}

std::optional<std::filesystem::path> find_module(const std::vector<std::filesystem::path>& dirs,
                                                 std::string_view module) {
    for (const auto& d : dirs)
        if (auto file = find_module_file(d, module)) return file;
    return std::nullopt;
}

std::string folder_list(const std::vector<std::filesystem::path>& dirs) {
    std::string out;
    for (const auto& d : dirs)
        out += (out.empty() ? "" : ", ") + d.string();
    return out;
}

std::optional<std::filesystem::path> find_background(const std::filesystem::path& folder,
                                                     std::string_view name, std::string& why) {
    // Only a file of the panel's own folder: a panel.cfg cannot send the bench elsewhere.
    if (name.find_first_of("/\\") != std::string_view::npos || name == "." || name == "..") {
        why = "must name a file in the panel.cfg's folder";
        return std::nullopt;
    }
    const std::filesystem::path dir = folder.empty() ? "." : folder;
    // Any entry of that name: one that is no regular file (a FIFO, a folder) is refused by its
    // reader, saying what it is.
    const auto file = find_ignoring_case(dir, name);
    if (!file) {
        why = "not found in " + dir.string();
        return std::nullopt;
    }
    return file;
}

std::filesystem::path installed_data_dir() {
    std::error_code ec;
    // The program's own file; qemu's user-mode emulator answers this for the emulated program.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path() / BENCH_DATA_FROM_PROGRAM;
}

std::filesystem::path default_panel_path() {
    const std::filesystem::path example = std::filesystem::path("Trainer") / "panel" / "panel.cfg";
    // An installed gaugebench has the example beside its modules in its data folder.
    std::error_code ec;
    if (const auto data = installed_data_dir(); !data.empty()) {
        const auto installed = data / "examples" / example;
        if (std::filesystem::is_regular_file(installed, ec)) return installed.lexically_normal();
    }
    return std::filesystem::path(BENCH_EXAMPLES_DIR) / example;
}

std::vector<std::filesystem::path> default_module_dirs() {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates{"dist"};
    std::error_code ec;
    if (const fs::path data = installed_data_dir(); !data.empty()) candidates.push_back(data);
    candidates.emplace_back(BENCH_DIST_DIR);
    std::vector<fs::path> dirs, seen;
    for (const auto& c : candidates) {
        if (!fs::is_directory(c, ec)) continue;
        const fs::path real = fs::weakly_canonical(c, ec);
        if (ec || std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
        seen.push_back(real);
        // The folder as the user would name it: relative ones as given, the others resolved.
        dirs.push_back(c.is_relative() ? c : real);
    }
    return dirs;
}

} // namespace bench
