// gaugebench: the stand-in for the simulator's panel system, as a command-line program.
#include "bench/commands/command.hpp"
#include "gaugebench_revision.hpp"
#include "host/shown_text.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>

namespace bench {

namespace {
// A function-local static is constructed on first use, so it exists even when a RegisterCommand in
// another file runs first during static initialisation.
std::vector<Command>& registry() {
    static std::vector<Command> list;
    return list;
}
} // namespace

RegisterCommand::RegisterCommand(const Command& c) {
    registry().push_back(c);
}

// Sorting in place on each call keeps subcommands, and so the help listing, in name order whatever
// the registration order.
const std::vector<Command>& commands() {
    auto& list = registry();
    std::sort(list.begin(), list.end(),
              [](const Command& a, const Command& b) { return a.name < b.name; });
    return list;
}

} // namespace bench

namespace {

bool is_command(std::string_view name) {
    const auto& list = bench::commands();
    return std::any_of(list.begin(), list.end(),
                       [&](const bench::Command& c) { return c.name == name; });
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"gaugebench: loads the .gau gauge modules, drives and draws their gauges with a "
                 "small aircraft model answering their key events.",
                 "gaugebench"};
    app.set_version_flag("--version",
                         "gaugebench " GAUGEBENCH_VERSION " (git " GAUGEBENCH_REVISION ")",
                         "print the version and the git revision it was built from");
    app.set_help_flag("-h,--help", "print this help and exit");
    // An option given twice takes its last value, as most programs do.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Maps each subcommand to the function that runs it, so the one CLI11 reports as chosen can be
    // run after parsing.
    std::map<const CLI::App*, std::function<int()>> runs;
    for (const auto& c : bench::commands()) {
        CLI::App* cmd = app.add_subcommand(std::string(c.name), std::string(c.summary));
        cmd->set_help_flag("-h,--help", "print this help and exit");
        runs[cmd] = c.declare(*cmd);
    }
    app.footer("Run 'gaugebench COMMAND --help' for a command's options.");

    // `gaugebench help [COMMAND]` is `gaugebench [COMMAND] --help`; an unknown command is named
    // as such rather than as an unexpected argument.
    std::vector<char*> args(argv, argv + argc);
    // A writable array is used because `args` holds char*. It must live until parse has run.
    char help_flag[] = "--help";
    // For example, "gaugebench help render" becomes "gaugebench render --help", and a bare
    // "gaugebench help" becomes "gaugebench --help".
    if (args.size() >= 2 && std::string_view(args[1]) == "help") {
        args.erase(args.begin() + 1);
        args.push_back(help_flag);
    }
    // Any first argument not starting with '-' must name a command. After the rewrite above, "help
    // foo" reaches this check as "foo".
    if (args.size() >= 2 && args[1][0] != '-' && !is_command(args[1])) {
        std::fprintf(stderr,
                     "gaugebench: unknown command '%s' (run 'gaugebench --help' for the list)\n",
                     host::shown(args[1]).c_str());
        return 2;
    }

    try {
        // Help and version requests arrive as exceptions and exit with status 0. Real parse errors
        // exit with status 2.
        app.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        // The message names the subcommand when one was reached, for example "gaugebench render".
        const auto chosen = app.get_subcommands();
        const std::string who =
            "gaugebench" + (chosen.empty() ? std::string() : " " + chosen.front()->get_name());
        std::string what = e.what();
        // An option given without its value: CLI11 says "--ticks: 1 required N missing".
        if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
            // Worked through: "--ticks: 1 required N missing" becomes "--ticks needs a value (N)".
            // The 10 skipped characters are the length of " required ".
            const auto colon = what.find(": ");
            const auto type = what.find(" required ");
            const auto end = what.rfind(" missing");
            if (colon != std::string::npos && type != std::string::npos && end > type)
                what = what.substr(0, colon) + " needs a value (" +
                       what.substr(type + 10, end - type - 10) + ")";
        }
        // CLI11's own messages start as sentences ("The following argument ..."), ours do not.
        if (what.size() > 1 && std::isupper(static_cast<unsigned char>(what[0])) &&
            std::islower(static_cast<unsigned char>(what[1])))
            what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
        std::fprintf(stderr, "%s: %s (run '%s --help' for the usage)\n", who.c_str(),
                     host::shown_line(what).c_str(), who.c_str());
        return 2;
    }

    // With no command given, the help goes to stderr and the exit status is 2, as for a usage
    // error.
    const auto chosen = app.get_subcommands();
    if (chosen.empty()) {
        std::cerr << app.help();
        return 2;
    }
    try {
        return runs.at(chosen.front())();
    } catch (const std::exception& e) {
        // Flushing first makes any output the command already printed appear before its error
        // line.
        std::fflush(stdout);
        // The one place a command's error is shown: escaped here, whatever it quotes.
        std::fprintf(stderr, "gaugebench: %s\n", host::shown_line(e.what()).c_str());
        return 1;
    }
}
