// What the bench finds wrong with a panel, as a designer reads it: each finding names the file and
// line and says whether it is a fault (the line, or what it names, does not work) or a warning
// (it loads, but not as the designer likely meant: a gauge clipped by its window or covering
// another, a module the simulator itself would not find). `render`, `serve` and `check` report
// the same findings, each once, in file and line order.
#pragma once

#include "bench/panel/panel.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct Finding {
    enum class Level { warning, fault };
    std::string file;
    int line = 0; // 0: the file as a whole
    Level level = Level::fault;
    std::string message;
    int window = -1; // NN of the [WindowNN] whose lines or gauges it concerns; -1: the whole file
    // "FILE:LINE: fault: message" ("FILE: fault: message" without a line).
    std::string text() const;
    bool fault() const { return level == Level::fault; }
};

// A panel's problem line ("FILE:LINE: message", as Panel::problems() and PanelError give them)
// as a finding of `source` (empty: the file is whatever precedes ":LINE:"): a background that
// cannot be used is a warning (the gauges still draw), anything else a fault.
Finding finding_from_problem(std::string_view problem, const std::string& source);

// What the checks need beyond the loaded panel: the folder modules were asked to be taken from
// first (--gauges), which counts as where the designer keeps them.
struct CheckContext {
    std::filesystem::path gauges_dir;
};

// The NN of the [WindowNN] section holding line `line` of the panel.cfg, or -1 (another section,
// or before the first).
int window_of_line(const PanelConfig& config, int line);

// Gaps in the gaugeNN numbering of a window (gauge00, gauge01, gauge03): the simulator's reader
// may stop at the first gap, so each is a warning on the first line after it. Every gaugeNN line
// counts, read or not.
std::vector<Finding> gauge_gap_findings(const PanelConfig& config, const PanelWindow& window);

// The modules of a loaded window's gauges that the bench took from its own dist folders
// (default_module_dirs()), not from --gauges, the panel's folder or its gauges folder: each
// file once, in the order the gauges name them.
std::vector<std::filesystem::path> modules_from_bench_dist(const Panel& panel, std::size_t index,
                                                           const CheckContext& context);

// Every finding of a loaded window (by its index in Panel::windows()): its problems (the reader's
// faults included, when the config it was loaded from held them), gauges partly or wholly outside
// the window, gauges that overlap, and, for a panel in a simulator's tree
// (SIM/Aircraft/NAME/panel), modules found only in the bench's own dist folders and not in the
// simulator's Gauges folder.
std::vector<Finding> window_findings(const Panel& panel, std::size_t index,
                                     const CheckContext& context);
// The same for the window shown.
std::vector<Finding> window_findings(const Panel& panel, const CheckContext& context);
// Every window's findings, each once, in file and line order (a window too large to draw gives
// its fault).
std::vector<Finding> panel_findings(const Panel& panel, const CheckContext& context);

// Sorts findings by file and line (those of one line in the order found) and drops repeats. The
// faults of the gauge lines naming a module found only as a cabinet become one, at the first of
// those lines, saying how many lines name it and which.
void order_findings(std::vector<Finding>& findings);

} // namespace bench
