// The live panel behind `gaugebench serve`: the bench's running panel (a panel.cfg window with
// its gauges installed from the real module files, answered by the aircraft model) seen through
// the interface the web server uses.
#pragma once

#include "bench/session/live_panel.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace bench {

struct BenchPanelOptions {
    // The panel definition; empty: the bench's default panel.
    std::filesystem::path config;
    // Where the modules are looked for first (Module.gau, any case); after it the folders
    // module_search_path() lists.
    std::filesystem::path gauges_dir;
    // The window shown first: "NN" or an ident; empty: the first visible window with gauges.
    std::string window;
    bool with_model = true; // the aircraft model answers key events and writes tokens
    // One update on every load, so that every element shows its value from the first frame on
    // (the live page); a scenario loads without it and updates when its script says.
    bool settle = true;
};

// Opens the panel. Problems that leave the rest usable (a bad line, a missing module or gauge)
// are added to `warnings`, one line each naming file and line. A panel that cannot be shown
// throws PanelError (its problems are the warnings found before).
std::unique_ptr<LivePanel> open_bench_panel(const BenchPanelOptions& options,
                                            std::vector<std::string>& warnings);

class Panel;

// The bench's own panel behind a live panel that open_bench_panel opened, for the tests that look
// inside it (the aircraft model's state); nullptr for any other live panel. The front-ends, the
// scenario runner and the commands go through the LivePanel calls alone.
Panel* inner_panel(LivePanel& live);

} // namespace bench
