// gaugebench run SCRIPT...: runs scenario scripts (see scenario.hpp for the language).
#include "bench/commands/command.hpp"
#include "bench/panel/text.hpp"
#include "bench/scenario/scenario.hpp"

#include <iostream>

namespace run_command {

// The options are filled from the command line, and the scripts are kept in the order they were
// given.
struct RunArgs {
    bench::ScenarioOptions options;
    std::vector<std::filesystem::path> scripts;
};

// Runs each script in turn and prints "ok" after each one that returns. It returns 0 whenever
// every script returns. The path is passed through shown_line before it reaches the terminal.
int run_scripts(const RunArgs& a) {
    for (const auto& s : a.scripts) {
        bench::run_scenario_file(s, std::cout, a.options);
        std::cout << bench::shown_line(s.string()) << ": ok\n";
    }
    return 0;
}

std::function<int()> declare(CLI::App& cmd) {
    // The parsed values are written into this shared object after declare returns. The returned
    // closure holds a copy of the pointer, so they outlive this call.
    auto a = std::make_shared<RunArgs>();
    cmd.add_option("--gauges", a->options.gauges_dir, "where the modules are (Module.gau)")
        ->type_name("DIR");
    cmd.add_option("--out", a->options.out_dir, "where snapshots go (default: beside each script)")
        ->type_name("DIR");
    // TakeAll keeps every SCRIPT given, in command-line order. With required(), parsing fails when
    // none is given.
    cmd.add_option("SCRIPT", a->scripts, "scenario scripts, run in order")
        ->type_name("")
        ->required()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return [a] { return run_scripts(*a); };
}

// A namespace-scope object: it is constructed at static initialisation, registering "run" with its
// description and declare.
const bench::RegisterCommand reg{{"run", "run scenario scripts", declare}};

} // namespace run_command
