#include "bench/server/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
    Clock::time_point started = Clock::now();
    bool close_after = false;
};

// The connection this thread is answering, for the handlers' calls above.
thread_local Connection* t_connection = nullptr;
// Set while the accepting thread runs a connection's task itself to refuse it.
thread_local bool t_refusing = false;

// Milliseconds left until `deadline`, at least 0, for poll(); rounded up, so that a wait that
// times out has really reached its deadline (a timed-out request is told so by its elapsed time).
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remaining_ms(deadline));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

std::string address_text(const sockaddr_storage& a, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    return text;
}

// A connection's socket as cpp-httplib reads and writes it: buffered reads that end at the
// request's deadline, writes that end when the client stops taking the answer.
class ConnectionStream final : public httplib::Stream {
  public:
    ConnectionStream(int fd, const HttpLimits& limits) : fd_(fd), limits_(limits) {}

    void begin_request(Clock::time_point started) { read_deadline_ = started + limits_.read; }
    bool buffered() const { return pos_ < len_; }

    bool is_readable() const override {
        return buffered() || wait_for(fd_, POLLIN, read_deadline_);
    }
    bool is_writable() const override {
        return wait_for(fd_, POLLOUT, Clock::now() + limits_.write);
    }

    ssize_t read(char* ptr, size_t size) override {
        if (!buffered()) {
            if (!wait_for(fd_, POLLIN, read_deadline_)) return -1;
            if (size >= sizeof buf_) return receive(ptr, size);
            const ssize_t n = receive(buf_, sizeof buf_);
            if (n <= 0) return n;
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, len_ - pos_);
        std::memcpy(ptr, buf_ + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        const auto deadline = Clock::now() + limits_.write;
        std::size_t sent = 0;
        while (sent < size) {
            if (!wait_for(fd_, POLLOUT, deadline)) return -1;
            const ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return -1;
            sent += static_cast<std::size_t>(n);
        }
        return static_cast<ssize_t>(sent);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            ip = address_text(a, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            ip = address_text(a, port);
    }
    socket_t socket() const override { return fd_; }

  private:
    ssize_t receive(char* to, std::size_t size) {
        for (;;) {
            const ssize_t n = ::recv(fd_, to, size, 0);
            if (n >= 0 || errno != EINTR) return n;
        }
    }

    int fd_;
    const HttpLimits& limits_;
    Clock::time_point read_deadline_ = Clock::now();
    char buf_[4096];
    std::size_t pos_ = 0, len_ = 0;
};

// Answers go out uncompressed: over loopback compressing only costs time, and cpp-httplib's
// Brotli at its default quality takes seconds for the page's script under an emulator. Without
// Accept-Encoding the library sends the body as it is.
void uncompressed(httplib::Request& req) {
    req.headers.erase("Accept-Encoding");
}

// Requests held in memory as a connection's stream: reads take the bytes in turn, writes are kept.
class MemoryStream final : public httplib::Stream {
  public:
    explicit MemoryStream(std::string_view in) : in_(in) {}

    bool left() const { return !in_.empty(); }
    std::string& written() { return out_; }

    bool is_readable() const override { return left(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        const std::size_t n = std::min(size, in_.size());
        std::memcpy(ptr, in_.data(), n);
        in_.remove_prefix(n);
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        out_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 40000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 8018;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

  private:
    std::string_view in_;
    std::string out_;
};

} // namespace

// cpp-httplib's own thread pool, made before the first connection. A connection that finds every
// worker busy is not queued behind connections that may hold their worker for seconds: the
// accepting thread runs its task at once, and process_and_close_socket answers it with 503.
class HttpServer::Pool final : public httplib::TaskQueue {
  public:
    explicit Pool(int workers) : limit_(workers) {
        // The pool's threads are std::threads, which take the process's default stack size
        // (8 MiB here); set the default for the moment the pool starts them.
        pthread_attr_t old_attr, attr;
        const bool changed = pthread_getattr_default_np(&old_attr) == 0 &&
                             pthread_getattr_default_np(&attr) == 0 &&
                             pthread_attr_setstacksize(&attr, 1 << 20) == 0 &&
                             pthread_setattr_default_np(&attr) == 0;
        threads_ = std::make_unique<httplib::ThreadPool>(static_cast<std::size_t>(workers));
        if (changed) {
            pthread_setattr_default_np(&old_attr);
            pthread_attr_destroy(&attr);
            pthread_attr_destroy(&old_attr);
        }
    }

    void enqueue(std::function<void()> fn) override {
        if (busy_.load() >= limit_) {
            t_refusing = true;
            fn();
            t_refusing = false;
            return;
        }
        ++busy_;
        threads_->enqueue([this, fn = std::move(fn)] {
            fn();
            --busy_;
        });
    }
    void shutdown() override { threads_->shutdown(); }

  private:
    const int limit_;
    std::atomic<int> busy_{0};
    std::unique_ptr<httplib::ThreadPool> threads_;
};

HttpServer::HttpServer(const HttpLimits& limits) : limits_(limits) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
    new_task_queue = [this] { return new Pool(limits_.workers); };
    // The loop below keeps the limits; cpp-httplib only states them in its Keep-Alive header.
    set_keep_alive_timeout(std::max<time_t>(
        1, std::chrono::duration_cast<std::chrono::seconds>(limits_.keep_alive).count()));
    set_keep_alive_max_count(static_cast<std::size_t>(limits_.requests_per_connection));
    // SO_REUSEADDR lets a restarted server take its port back at once; cpp-httplib's default
    // (SO_REUSEPORT) would also let a second server share the port and split the requests.
    set_socket_options([this](socket_t fd) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listen_fd_ = fd;
    });
}

HttpServer::~HttpServer() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

int HttpServer::bind(const std::string& address, int port) {
    const int bound =
        port == 0 ? bind_to_any_port(address) : (bind_to_port(address, port) ? port : -1);
    // cpp-httplib listens with a backlog of 5: a burst of new connections (a page opening
    // several at once while tools hold others) would overflow it, and the kernel's retry of a
    // dropped connection comes a second later. Listening again only raises the backlog.
    if (bound > 0 && listen_fd_ >= 0) ::listen(listen_fd_, SOMAXCONN);
    return bound;
}

void HttpServer::shut_down() {
    stopping_ = true;
    if (wake_fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    }
    stop();
}

void HttpServer::close_after_response() {
    if (t_connection) t_connection->close_after = true;
}

std::chrono::steady_clock::time_point HttpServer::request_started() {
    return t_connection ? t_connection->started : Clock::now();
}

void HttpServer::refuse_busy(socket_t sock) {
    static constexpr char answer[] = "HTTP/1.1 503 Service Unavailable\r\n"
                                     "Content-Type: text/plain; charset=utf-8\r\n"
                                     "Content-Length: 32\r\n"
                                     "Connection: close\r\n"
                                     "Retry-After: 1\r\n"
                                     "Cache-Control: no-store\r\n"
                                     "X-Content-Type-Options: nosniff\r\n"
                                     "\r\n"
                                     "too many connections, try again\n";
    static_assert(sizeof "too many connections, try again\n" - 1 == 32);
    [[maybe_unused]] auto n = ::send(sock, answer, sizeof answer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    ++refused_;
    if (on_error)
        on_error("all " + std::to_string(limits_.workers) +
                 " connections busy: refused a new one with 503");
}

std::string HttpServer::answer(std::string_view bytes) {
    Connection connection;
    t_connection = &connection;
    MemoryStream stream(bytes);
    // As a connection's loop: requests in turn until the bytes run out, one asks to close, or
    // the connection's count of requests is reached.
    for (int left = limits_.requests_per_connection; left > 0; --left) {
        connection = Connection{};
        bool closed = false;
        const bool ok = process_request(stream, left == 1, closed, uncompressed);
        if (!ok || closed || connection.close_after || !stream.left()) break;
    }
    t_connection = nullptr;
    return std::move(stream.written());
}

bool HttpServer::process_and_close_socket(socket_t sock) {
    if (t_refusing) {
        refuse_busy(sock);
        return false;
    }
    ++open_;
    int yes = 1;
    // Answers go out as header and body writes; without this the body would wait for the
    // client's delayed acknowledgement of the header (up to 40 ms on Linux).
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);

    Connection connection;
    t_connection = &connection;
    ConnectionStream stream(sock, limits_);
    bool ok = true;
    for (int left = limits_.requests_per_connection; ok && left > 0; --left) {
        // Between requests: sleep until the next one, the keep-alive time, or the stop.
        if (!stream.buffered()) {
            pollfd p[2] = {{sock, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            int n;
            do {
                n = ::poll(p, 2, static_cast<int>(limits_.keep_alive.count()));
            } while (n < 0 && errno == EINTR);
            // A request that came before the stop is still answered (with Connection: close).
            if (n <= 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) break;
        }
        connection = Connection{};
        stream.begin_request(connection.started);
        bool closed = false;
        ok = process_request(stream, left == 1 || stopping_, closed, uncompressed);
        if (closed || connection.close_after) break;
    }
    // An answer given before the request's body was read: stop sending, then take what the
    // client was still sending for a moment, so that closing with unread data does not reset
    // the connection before the client has read the answer.
    if (connection.close_after) {
        ::shutdown(sock, SHUT_WR);
        const auto until = Clock::now() + std::chrono::milliseconds(500);
        char sink[4096];
        std::size_t drained = 0;
        while (drained < 256 * 1024 && wait_for(sock, POLLIN, until)) {
            const ssize_t n = ::recv(sock, sink, sizeof sink, 0);
            if (n <= 0) break;
            drained += static_cast<std::size_t>(n);
        }
    }
    t_connection = nullptr;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    --open_;
    return ok;
}

} // namespace bench
