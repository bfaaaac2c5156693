// The live panel behind `gaugebench serve`: the bench's running panel (a panel.cfg window with
// its gauges installed from the real module files, answered by the aircraft model) seen through
// the interface the web server uses.
#pragma once

#include "bench/server/live_panel.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace bench {

struct BenchPanelOptions {
    // The panel definition; empty: the bench's default panel.
    std::filesystem::path config;
    // Where the modules are looked for (Module.gau, any case); empty: beside the panel.cfg,
    // then the build's dist folder.
    std::filesystem::path gauges_dir;
};

// Opens the panel. Problems that leave the rest usable (a bad line, a missing module or gauge)
// are added to `warnings`, one line each naming file and line.
std::unique_ptr<LivePanel> open_bench_panel(const BenchPanelOptions& options,
                                            std::vector<std::string>& warnings);

} // namespace bench
