// The scenario language of `gaugebench run`: one command per line, "#" starts a comment; a word in
// double quotes may hold blanks and "#" (panel "My Plane/panel.cfg").
//
//   panel [FILE] [--window N|IDENT] [--with-problems]
//                                     load a panel.cfg or a panel folder (the default panel
//                                     without FILE), its first visible window or the one named;
//                                     a panel whose reader reported faults stops the run unless
//                                     --with-problems (the faults are listed and it goes on).
//                                     A second `panel` loads it afresh (fresh modules and model)
//   model on|off                      before `panel`: whether the aircraft model runs (default on)
//   gauges DIR                        before `panel`: where Module.gau files are looked for
//   set TOKEN VALUE                   pin a token to a value (the model no longer writes it)
//   release TOKEN                     let the model write it again (both write the tokens at
//                                     once, the model's included, as `serve` does)
//   failure KEY on|off                set or clear a failure key: the elements whose failure
//                                     list names it show their failure
//   window N|IDENT open|close         open or close a window of the panel; nothing is loaded
//                                     again (a window that opens shows its gauges' state)
//   click GAUGE X Y [drag]            a mouse action at gauge pixel (X, Y), unscaled
//   update N                          N update ticks (18 per simulated second; N <= 100000)
//   clear events                      forget the key events sent so far
//   expect events [ID[=VALUE] ...]    the key events since the last `expect events` or
//                                     `clear events`, exactly and in order (none when empty)
//   expect shown GAUGE ELEMENT VALUE [TOLERANCE]   an element's shown value (tree order index)
//   expect image GAUGE ELEMENT BITMAP              the bitmap an element draws (icons)
//   expect position GAUGE ELEMENT X Y              where an element is drawn (needles: pivot)
//   expect bearing GAUGE ELEMENT DEGREES [TOL]     a needle's bearing, clockwise from up
//   expect token TOKEN OP VALUE                    OP is one of = != < <= > >=
//   expect window N|IDENT open|closed              whether a window is open
//   expect picture GAUGE|panel|window N|IDENT FILE.png [TOLERANCE [PIXELS]]
//                                     the gauge (the window shown, or that window) drawn at
//                                     scale 1 equals the
//                                     reference picture FILE.png: no channel of a pixel differs
//                                     by more than TOLERANCE (0 to 255, default 0), except at most
//                                     PIXELS pixels (default 0). A mismatch writes FILE.diff.png
//                                     beside the reference (the drawing dimmed, the differing
//                                     pixels magenta) and fails with their count and bounding box;
//                                     a pass removes a stale FILE.diff.png. A missing reference is
//                                     written from the drawing and the run goes on, then fails at
//                                     its end, so references are made on purpose: look at them
//                                     and run again.
//   snapshot FILE.png [GAUGE] [SCALE]              draw the panel or one gauge
//   echo TEXT                                      print a line
//
// GAUGE is a gauge's name: the window shown's gauge of that name, else the one gauge of that name
// in the panel's other windows; "NN/NAME" or "IDENT/NAME" names it with its window ("01/Flaps").
// The panel runs every window at once: one load of each module, one model, one update tick for
// the gauges of every open window.
//
// Numbers may be written in hex (0x1101); counts, indices, tokens, pixels and event values are
// whole numbers in their range. Paths are relative to the script's folder. A fault in
// the script or an expectation that does not hold stops the run with "FILE:LINE: message".
#pragma once

#include "bench/session/bench_panel.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ScenarioOptions {
    // What a `panel` line loads the panel with; empty: open_bench_panel. A fuzzer hands out one
    // panel it loaded once, so that its runs go to the language rather than to loading.
    std::function<std::unique_ptr<LivePanel>(const BenchPanelOptions&, std::vector<std::string>&)>
        open_panel;
    std::filesystem::path gauges_dir;    // default for `gauges`
    std::filesystem::path out_dir;       // where snapshots go when relative; default: script folder
    std::filesystem::path default_panel; // `panel` without FILE; empty: the bench's default panel
};

// Runs a script given as text; `name` names it in messages, `base` is its folder.
void run_scenario_text(std::string_view text, const std::string& name,
                       const std::filesystem::path& base, std::ostream& log,
                       const ScenarioOptions& options = {});
void run_scenario_file(const std::filesystem::path& path, std::ostream& log,
                       const ScenarioOptions& options = {});

} // namespace bench
