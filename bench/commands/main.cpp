// gaugebench: the stand-in for the simulator's panel system, as a command-line program.
#include "bench/commands/command.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace bench {

namespace {
std::vector<Command>& registry() {
    static std::vector<Command> list;
    return list;
}
} // namespace

RegisterCommand::RegisterCommand(const Command& c) {
    registry().push_back(c);
}

const std::vector<Command>& commands() {
    auto& list = registry();
    std::sort(list.begin(), list.end(),
              [](const Command& a, const Command& b) { return a.name < b.name; });
    return list;
}

} // namespace bench

namespace {

void usage(std::FILE* out) {
    std::fprintf(out, "usage: gaugebench COMMAND [ARGS]\n\ncommands:\n");
    for (const auto& c : bench::commands())
        std::fprintf(out, "  %-8.*s %-28.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                     static_cast<int>(c.usage.size()), c.usage.data(),
                     static_cast<int>(c.summary.size()), c.summary.data());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    std::string name = argv[1];
    if (name == "-h" || name == "--help" || name == "help") {
        usage(stdout);
        return 0;
    }
    for (const auto& c : bench::commands()) {
        if (c.name != name) continue;
        std::vector<std::string> args(argv + 2, argv + argc);
        try {
            return c.run(args);
        } catch (const bench::UsageError&) {
            std::fprintf(stderr, "usage: gaugebench %s %.*s\n", name.c_str(),
                         static_cast<int>(c.usage.size()), c.usage.data());
            return 2;
        } catch (const std::exception& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "gaugebench: %s\n", e.what());
            return 1;
        }
    }
    std::fprintf(stderr, "gaugebench: unknown command \"%s\"\n", name.c_str());
    usage(stderr);
    return 2;
}
