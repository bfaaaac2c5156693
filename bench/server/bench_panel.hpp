// The live panel behind `gaugebench serve`: a panel.cfg window with its gauges installed from the
// real module files, driven by the host's panel system and answered by the aircraft model.
#pragma once

#include "bench/panel_config.hpp"
#include "bench/server/live_panel.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct BenchPanelOptions {
    // The panel definition; none: the bench's default panel.
    std::optional<std::filesystem::path> config;
    // Where the modules are looked for (Module.gau, any case). Empty: a "gauges" folder beside
    // the panel.cfg, then its own folder; for the default panel the built dist/ folder.
    std::filesystem::path gauges_dir;
};

// Opens the panel. Problems that leave the rest usable (a bad line, a missing module or gauge)
// are added to `warnings`, one line each naming file and line; a panel with no window at all
// throws std::runtime_error.
std::unique_ptr<LivePanel> open_bench_panel(const BenchPanelOptions& options,
                                            std::vector<std::string>& warnings);

} // namespace bench
