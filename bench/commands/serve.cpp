// gaugebench serve [PANEL.cfg|DIR] [--window N|IDENT] [--port N] [--bind ADDR] [--gauges DIR]
// [--log]: the live panel as a local web page.
#include "bench/server/serve.hpp"
#include "bench/commands/command.hpp"
#include "bench/panel/panel.hpp"
#include "bench/panel/panel_check.hpp"
#include "bench/panel/text.hpp"
#include "bench/session/bench_panel.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <pthread.h>
#include <stdexcept>
#include <thread>

namespace bench {

namespace serve_command {

struct ServeArgs {
    BenchPanelOptions options;
    ServeOptions serve;
    std::string address = "127.0.0.1";
    int port = 8018;
};

// What `check` would say of every window, shown or not, grouped by window as the page shows
// them: the file's own findings first, then each window's under a line naming it.
void print_findings(const LivePanel& panel) {
    const PanelFindings found = panel.findings();
    const std::vector<PanelFinding>& findings = found.listed;
    std::map<int, std::vector<const PanelFinding*>> by_window;
    for (const PanelFinding& f : findings)
        by_window[f.window].push_back(&f);
    const std::vector<WindowEntry> windows = panel.windows();
    for (const auto& [number, group] : by_window) {
        if (number >= 0) {
            std::string name = "window " + window_key(number);
            for (const WindowEntry& w : windows)
                if (w.number == number && !(w.title.empty() && w.ident.empty()))
                    name += " " + (w.title.empty() ? w.ident : w.title);
            const auto faults = std::count_if(group.begin(), group.end(),
                                              [](const PanelFinding* f) { return f->fault; });
            const auto warnings = static_cast<std::ptrdiff_t>(group.size()) - faults;
            std::string counts;
            if (faults) counts += std::to_string(faults) + (faults == 1 ? " fault" : " faults");
            if (warnings)
                counts += (counts.empty() ? "" : ", ") + std::to_string(warnings) +
                          (warnings == 1 ? " warning" : " warnings");
            std::fprintf(stderr, "%s: %s\n", shown_line(name).c_str(), counts.c_str());
        }
        for (const PanelFinding* f : group)
            std::fprintf(stderr, "%s\n", shown_line(f->text).c_str());
    }
    if (found.more)
        std::fprintf(stderr, "... and %zu more findings (gaugebench check lists them all)\n",
                     found.more);
}

int run_serve(ServeArgs& a) {
    const BenchPanelOptions& options = a.options;
    const std::string& address = a.address;
    const int port = a.port;
    // The server's log lines quote requests, file names and reload faults: escaped here, where
    // they reach the terminal.
    if (!a.serve.log)
        a.serve.log = [](const std::string& line) {
            std::fprintf(stderr, "%s\n", shown_line(line).c_str());
        };
    const ServeOptions& serve_options = a.serve;
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::vector<std::string> warnings;
    std::unique_ptr<LivePanel> panel;
    try {
        panel = open_bench_panel(options, warnings);
    } catch (const PanelError& e) {
        for (const std::string& w : e.problems)
            std::fprintf(stderr, "%s\n", shown_line(finding_from_problem(w, {}).text()).c_str());
        throw;
    }
    // The reader's own list of problems is not kept: the findings below say the same.
    std::vector<std::string>().swap(warnings);
    print_findings(*panel);
    // A window whose gauges cannot be run still serves: its layout holds their placeholders,
    // which the page's editor moves like any gauge.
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
    // waits for them; they were blocked before the panel opened, so every thread started since
    // (the panel's, the server's, the module-call watchdog) inherits the blocked mask.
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

std::function<int()> declare(CLI::App& cmd) {
    auto a = std::make_shared<ServeArgs>();
    a->serve.watch_files = true; // the panel loads again when one of its files is saved
    cmd.add_option("PANEL.cfg", a->options.config,
                   "the panel.cfg, its folder or an aircraft folder (default: the bench's own)")
        ->type_name("");
    cmd.add_option("--window", a->options.window,
                   "the window to run: NN of [WindowNN] or its ident (default: the first shown)")
        ->type_name("N|IDENT");
    add_whole(cmd, "--port", a->port, 0, 65535, "the port to listen on (0: any free one)");
    cmd.add_option("--bind", a->address,
                   "the address to listen on (others than loopback are "
                   "reachable from other machines)")
        ->type_name("ADDR")
        ->capture_default_str();
    cmd.add_option("--gauges", a->options.gauges_dir, "where the modules are (Module.gau)")
        ->type_name("DIR");
    cmd.add_flag("--edit", a->serve.allow_save,
                 "let the page save its layout edits over the panel.cfg (keeping panel.cfg.bak)");
    cmd.add_flag("--log", a->serve.log_requests,
                 "print a line per request to standard error (time, method, path, status, bytes, "
                 "duration)");
    return [a] { return run_serve(*a); };
}

const RegisterCommand reg{{"serve", "run the panel live as a local web page", declare}};

} // namespace serve_command

} // namespace bench
