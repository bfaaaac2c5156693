// Fuzz target: the web server's request handling. The server of `gaugebench serve` runs once,
// in-process, with the bench's default panel behind it and its update loop and renderer going;
// each input is sent as raw bytes on a fresh loopback connection whose sending side is then
// closed, and the server answers that connection on the fuzzer's own thread, so that no run waits
// on a timeout or on another thread picking the connection up. A crash, a sanitizer report or a
// server that stops answering is a finding.
#include "bench/server/serve.hpp"
#include "bench/session/bench_panel.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void give_up(const char* why) {
    std::fprintf(stderr, "serve_fuzz: %s\n", why);
    std::abort();
}

bench::LiveServer& server() {
    static bench::LiveServer* s = [] {
        bench::BenchPanelOptions options;
        options.gauges_dir = DIST_DIR;
        std::vector<std::string> warnings;
        bench::ServeOptions serve;
        serve.log = [](const std::string&) {}; // server errors are the answers' business here
        // An answer the fuzzer does not take (it reads only once the server is done) ends its
        // connection at once rather than after the usual seconds.
        serve.limits.write = std::chrono::milliseconds(50);
        auto* live = new bench::LiveServer(bench::open_bench_panel(options, warnings), serve);
        if (live->bind("127.0.0.1", 0) <= 0) give_up("cannot bind a loopback port");
        // The update loop and the renderer run until the process ends; the fuzzer never stops
        // them. Its own port takes no connections here.
        std::thread([live] { live->run(); }).detach();
        // Its threads are never stopped: the process ends without destroying what they use.
        std::atexit([] { std::_Exit(0); });
        return live;
    }();
    return *s;
}

// A listening loopback socket of the fuzzer's own, whose connections the server answers.
int listener() {
    static const int fd = [] {
        const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 4) != 0)
            give_up("cannot listen on loopback");
        return l;
    }();
    return fd;
}

// The connection being answered, cut by a watcher thread of its own once it has taken a
// few seconds; -1 while none is.
void watch(int fd) {
    static std::mutex m;
    static int watched = -1;
    static std::chrono::steady_clock::time_point since;
    static const bool started = [] {
        std::thread([] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const std::lock_guard lock(m);
                if (watched >= 0 &&
                    std::chrono::steady_clock::now() - since > std::chrono::seconds(3))
                    shutdown(watched, SHUT_RDWR);
            }
        }).detach();
        return true;
    }();
    (void)started;
    const std::lock_guard lock(m);
    watched = fd;
    since = std::chrono::steady_clock::now();
}

// Sends the bytes on a fresh connection, closes its sending side, has the server answer it, and
// returns what came back. The input fits the socket's buffer; an answer that outgrows the
// other buffer (a frame stream, which never ends by itself, or a large picture) meets the
// server's short write limit set above, which ends its connection.
std::string exchange(const std::uint8_t* data, std::size_t size, bool cut = true) {
    bench::LiveServer& live = server();
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(listener(), reinterpret_cast<sockaddr*>(&a), &len);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int room = 1 << 20;
    setsockopt(client, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        give_up("cannot connect on loopback");
    const int accepted = accept4(listener(), nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) give_up("cannot accept on loopback");
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(client, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    shutdown(client, SHUT_WR);
    // A frame stream at a small scale fits the buffer and then sends only a "still here" now and
    // then, for ever: a connection answered for more than a few seconds is cut, which ends it.
    // The harness's own requests, which end by themselves, are never cut.
    if (cut) watch(accepted);
    live.serve_connection(accepted);
    watch(-1);
    std::string answer;
    char buf[65536];
    for (ssize_t n; (n = recv(client, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
        answer.append(buf, static_cast<std::size_t>(n));
    close(client);
    return answer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Once: a request the server must answer, so that a harness that reaches nothing cannot pass
    // for a server that survives everything.
    static const bool answering = [] {
        const std::string probe = "GET /api/layout HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const std::string answer =
            exchange(reinterpret_cast<const std::uint8_t*>(probe.data()), probe.size(), false);
        if (answer.rfind("HTTP/1.1 200", 0) == 0) return true;
        std::fprintf(stderr, "serve_fuzz: GET /api/layout answered: %.300s\n", answer.c_str());
        return false;
    }();
    if (!answering) give_up("the server does not answer GET /api/layout");
    // The live panel paused, so that its updates (a few dozen milliseconds each under the
    // sanitizers) do not hold the panel's lock against the requests; an input that resumes it
    // is followed by a pause again.
    static const std::string pause =
        "POST /api/pause?on=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    static const bool paused =
        exchange(reinterpret_cast<const std::uint8_t*>(pause.data()), pause.size(), false)
            .rfind("HTTP/1.1 200", 0) == 0;
    if (!paused) give_up("the server does not pause");
    exchange(data, size);
    if (std::string_view(reinterpret_cast<const char*>(data), size).find("pause") !=
        std::string_view::npos)
        exchange(reinterpret_cast<const std::uint8_t*>(pause.data()), pause.size(), false);
    return 0;
}
