// gaugebench serve [PANEL.cfg|DIR] [--window N|IDENT] [--port N] [--bind ADDR] [--gauges DIR]
// [--log]: the live panel as a local web page.
#include "bench/server/serve.hpp"
#include "bench/commands/command.hpp"
#include "bench/panel/panel.hpp"
#include "bench/server/bench_panel.hpp"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <stdexcept>
#include <thread>

namespace bench {

namespace {

int run_serve(const std::vector<std::string>& args) {
    BenchPanelOptions options;
    std::string address = "127.0.0.1";
    int port = 8018;
    ServeOptions serve_options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::runtime_error(a + " needs a value");
            return args[++i];
        };
        if (a == "--port") {
            const std::string& v = value();
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
            if (ec != std::errc{} || end != v.data() + v.size() || port < 0 || port > 65535)
                throw std::runtime_error("--port: '" + v + "' is not a port number (0 to 65535)");
        } else if (a == "--bind") {
            address = value();
        } else if (a == "--gauges") {
            options.gauges_dir = value();
        } else if (a == "--window") {
            options.window = value();
        } else if (a == "--log") {
            serve_options.log_requests = true;
        } else if (a.starts_with("-") || !options.config.empty()) {
            throw UsageError();
        } else {
            options.config = a;
        }
    }

    std::vector<std::string> warnings;
    std::unique_ptr<LivePanel> panel;
    try {
        panel = open_bench_panel(options, warnings);
    } catch (const PanelError& e) {
        for (const std::string& w : e.problems)
            std::fprintf(stderr, "%s\n", w.c_str());
        throw;
    }
    for (const std::string& w : warnings)
        std::fprintf(stderr, "%s\n", w.c_str());
    if (panel->layout().empty())
        throw std::runtime_error(
            (options.config.empty() ? std::string("the default panel") : options.config.string()) +
            ": no gauge could be placed, nothing to serve");

    LiveServer server(std::move(panel), serve_options);
    const int bound = server.bind(address, port);
    if (bound < 0)
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) +
                                 " (in use, or not an address of this machine)");
    if (address != "127.0.0.1" && address != "localhost" && address != "::1")
        std::fprintf(stderr, "note: listening on %s, reachable from other machines\n",
                     address.c_str());
    const std::string host = address == "0.0.0.0" ? "127.0.0.1" : address;
    std::printf("gaugebench serve: open http://%s:%d/ (Ctrl-C stops)\n", host.c_str(), bound);
    std::fflush(stdout);

    // Ctrl-C and SIGTERM end the server cleanly: requests in flight are answered, idle
    // connections closed, then it says so and exits 0. The signals are taken by one thread that
    // waits for them (the server's threads, started later, inherit the blocked mask).
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::thread([&server, stop_signals] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        server.stop();
    }).detach();
    server.run();
    std::printf("gaugebench serve: stopped\n");
    std::fflush(stdout);
    return 0;
}

const RegisterCommand reg{{"serve",
                           "[PANEL.cfg|DIR] [--window N|IDENT] [--port N] [--bind ADDR] "
                           "[--gauges DIR] [--log]",
                           "run the panel live as a local web page", run_serve}};

} // namespace

} // namespace bench
