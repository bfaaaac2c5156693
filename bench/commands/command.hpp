// The subcommands of gaugebench. Each lives in its own source file and registers itself:
//
//     static const bench::RegisterCommand reg{{"info", "FILE.gau", "inspect a module", run_info}};
//
// A command gets the arguments after its name. It returns the exit status; a fault it cannot
// work around it throws (std::exception), and main prints "gaugebench: <what()>" and exits 1,
// so messages read "FILE: fault" or "FILE:LINE: fault".
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct UsageError : std::exception {
    const char* what() const noexcept override { return "usage"; }
};

struct Command {
    std::string_view name;
    std::string_view usage;   // the arguments, e.g. "FILE.gau"
    std::string_view summary; // one line
    int (*run)(const std::vector<std::string>& args);
};

struct RegisterCommand {
    explicit RegisterCommand(const Command& c);
};

const std::vector<Command>& commands();

} // namespace bench
