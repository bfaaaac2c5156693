// gaugebench run SCRIPT...: runs scenario scripts (see scenario.hpp for the language).
#include "bench/commands/command.hpp"
#include "bench/scenario/scenario.hpp"

#include <iostream>

namespace {

int run_scripts(const std::vector<std::string>& args) {
    bench::ScenarioOptions options;
    std::vector<std::string> scripts;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--gauges" && i + 1 < args.size())
            options.gauges_dir = args[++i];
        else if (args[i] == "--out" && i + 1 < args.size())
            options.out_dir = args[++i];
        else if (!args[i].empty() && args[i][0] == '-')
            throw bench::UsageError();
        else
            scripts.push_back(args[i]);
    }
    if (scripts.empty()) throw bench::UsageError();
    for (const auto& s : scripts) {
        bench::run_scenario_file(s, std::cout, options);
        std::cout << s << ": ok\n";
    }
    return 0;
}

const bench::RegisterCommand reg{
    {"run", "[--gauges DIR] [--out DIR] SCRIPT...", "run scenario scripts", run_scripts}};

} // namespace
