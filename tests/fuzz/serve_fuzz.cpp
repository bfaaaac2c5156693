// Fuzz target: the web server's request handling. The server of `gaugebench serve` runs once,
// in-process on a free loopback port, with the bench's default panel behind it; each input is
// sent as raw bytes over a fresh connection and the answer is read. A crash, a sanitizer report or
// a server that stops answering is a finding.
#include "bench/server/serve.hpp"
#include "bench/session/bench_panel.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

int start_server() {
    static int port = [] {
        bench::BenchPanelOptions options;
        options.gauges_dir = DIST_DIR;
        std::vector<std::string> warnings;
        auto* server = new bench::LiveServer(bench::open_bench_panel(options, warnings));
        const int p = server->bind("127.0.0.1", 0);
        if (p <= 0) {
            std::fprintf(stderr, "serve_fuzz: cannot bind a loopback port\n");
            std::abort();
        }
        // Runs until the process ends; the fuzzer never stops it.
        std::thread([server] { server->run(); }).detach();
        return p;
    }();
    return port;
}

int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    timeval limit{5, 0}; // a server that takes no more bytes does not hold the fuzzer up
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        usleep(100000); // the server thread may not listen yet
    }
    close(fd);
    return -1;
}

// Sends the bytes on a fresh connection and returns the answer: what arrives until the server
// closes the connection, or until it has been quiet for a while (a request that keeps the
// connection alive). The sending side stays open: the server takes a half-closed connection
// for a closed one and answers nothing.
std::string exchange(int port, const std::uint8_t* data, std::size_t size) {
    const int fd = connect_to(port);
    if (fd < 0) {
        std::fprintf(stderr, "serve_fuzz: the server does not accept connections\n");
        std::abort();
    }
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break; // the server may close early on a request it refuses
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buf[65536];
    // A request may wait a little before its first byte; after that, a quiet connection has
    // said all it will. A frame stream never goes quiet: it is read for a second at most.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int wait_ms = 3000; wait_ms == 3000 || std::chrono::steady_clock::now() < until;
         wait_ms = 200) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return answer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int port = start_server();
    // Once: a request the server must answer, so that a harness that reaches nothing cannot pass
    // for a server that survives everything.
    static const bool answering = [port] {
        const std::string probe = "GET /api/layout HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const std::string answer =
            exchange(port, reinterpret_cast<const std::uint8_t*>(probe.data()), probe.size());
        return answer.rfind("HTTP/1.1 200", 0) == 0;
    }();
    if (!answering) {
        std::fprintf(stderr, "serve_fuzz: the server does not answer GET /api/layout\n");
        std::abort();
    }
    exchange(port, data, size);
    return 0;
}
