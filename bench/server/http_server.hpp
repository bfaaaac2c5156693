// The HTTP server under `gaugebench serve`: cpp-httplib's request parsing and routing, with the
// connections handled here so that their limits are ours. cpp-httplib gives every connection a
// thread for its whole life and, left to itself, has 8 threads on a small machine (so 8 idle
// connections hold up everyone else), wakes every idle connection's thread every few
// milliseconds, and lets a client that trickles its request hold a thread for ever. Here:
//   - each connection still has a thread (that is how cpp-httplib answers), but there are enough
//     of them for a page, a few tools and a crowd of idle or stalled connections, each on a
//     1 MiB stack; a connection beyond that gets 503 at once instead of waiting in a queue;
//   - an idle keep-alive connection sleeps in poll() and is closed after `keep_alive`;
//   - a request must arrive whole (request line, headers, body) within `read` of its first byte;
//   - stopping ends idle connections at once and lets requests in flight finish;
//   - a handler can ask for its connection to be closed after the answer (a refused body that
//     was never read must not be taken for the next request).
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace bench {

struct HttpLimits {
    // Connections served at once, one thread each. The page keeps three or four connections
    // busy (its frame stream for as long as it is open, state polls, actions); scripts and test
    // tools add a few more. The rest of the room is for connections that hold a thread without
    // asking anything: idle keep-alive connections and clients that stall mid-request, which must
    // not starve the page before their timeouts end them. Each thread gets a 1 MiB stack (handlers
    // call into the modules, which were built for that default), so 192 of them reserve about
    // 200 MB of address space, which a 32-bit process can spare.
    int workers = 192;
    // An idle keep-alive connection is closed after this. The page asks something several times
    // a second, so its connections never idle this long.
    std::chrono::milliseconds keep_alive{3000};
    // A request's line, headers and body must all arrive within this of its first byte. On
    // loopback a request arrives in one piece; a client that takes seconds is stalled or hostile.
    std::chrono::milliseconds read{3000};
    // An answer the client does not take within this ends the connection.
    std::chrono::milliseconds write{5000};
    // Requests on one connection before it is closed (the client opens another).
    int requests_per_connection = 1000;
};

class HttpServer : public httplib::Server {
  public:
    explicit HttpServer(const HttpLimits& limits);
    ~HttpServer() override;
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the listening socket; port 0 takes any free one. Returns the port, or -1.
    int bind(const std::string& address, int port);
    // Ends listen_after_bind(): no new connections, idle ones closed, requests in flight finish.
    void shut_down();
    // Answers the requests of a connection accepted elsewhere, on the calling thread, as the
    // server's own threads answer theirs; closes the socket at the end.
    void serve_connection(socket_t sock) { process_and_close_socket(sock); }
    // Answers the requests in `bytes` as those of a connection that sent them and then closed
    // its sending side, without a socket: the request parsing, the policy and the handlers as a
    // connection meets them. Returns everything written back. For a fuzzer.
    std::string answer(std::string_view bytes);

    // From a handler: close this connection once the answer is out.
    static void close_after_response();
    // When the request being answered started to arrive (steady clock), for the request log.
    static std::chrono::steady_clock::time_point request_started();

    // Connections open now, and connections refused because all workers were busy.
    int open_connections() const { return open_.load(); }
    long long refused_connections() const { return refused_.load(); }

    // Told of faults no request's status shows (a connection refused for want of a worker).
    std::function<void(const std::string&)> on_error;

  private:
    bool process_and_close_socket(socket_t sock) override;
    void refuse_busy(socket_t sock);

    class Pool;
    HttpLimits limits_;
    std::atomic<bool> stopping_{false};
    int wake_fd_ = -1; // becomes readable when the server stops
    int listen_fd_ = -1;
    std::atomic<int> open_{0};
    std::atomic<long long> refused_{0};
};

} // namespace bench
