// The subcommands of gaugebench. Each lives in its own source file and registers itself:
//
//     std::function<int()> declare(CLI::App& cmd) {
//         auto a = std::make_shared<Args>();
//         cmd.add_option("file", a->file, "the module to inspect")->required();
//         return [a] { return run(*a); };
//     }
//     const bench::RegisterCommand reg{{"info", "inspect a module", declare}};
//
// A command declares its options and arguments on its part of the command line (one line per
// option, CLI11) and returns what runs it once they are read. main answers --help, reports bad
// arguments ("gaugebench COMMAND: --frames needs ..., got 'x'", exit 2) and then runs the
// command. The run returns the exit status; a fault it cannot work around it throws
// (std::exception), and main prints "gaugebench: <what()>" and exits 1, so messages read
// "FILE: fault" or "FILE:LINE: fault".
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct Command {
    std::string_view name;
    std::string_view summary; // one line
    std::function<int()> (*declare)(CLI::App& cmd);
};

struct RegisterCommand {
    explicit RegisterCommand(const Command& c);
};

const std::vector<Command>& commands();

// Options whose values are checked as they are read. A bad value ends the reading of the command
// line with "NAME needs WHAT, got 'TEXT'".

// A whole number from lo to hi (decimal digits, an optional minus sign).
CLI::Option* add_whole(CLI::App& cmd, const std::string& name, int& into, int lo, int hi,
                       const std::string& help);

// A number from lo to hi; with above_lo, lo itself is excluded.
struct NumberRange {
    double lo, hi;
    bool above_lo = false;
};
CLI::Option* add_number(CLI::App& cmd, const std::string& name, double& into, NumberRange range,
                        const std::string& help);

// The pieces the options above are made of, for options with a form of their own.
std::optional<long long> parse_whole(std::string_view text);
std::optional<double> parse_number(std::string_view text); // also nan, inf
[[noreturn]] void bad_value(const std::string& name, const std::string& needs,
                            const std::string& got);

} // namespace bench
