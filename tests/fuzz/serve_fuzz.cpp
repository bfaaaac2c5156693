// Fuzz target: the web server's request handling. The server of `gaugebench serve` runs once,
// in-process, with a small panel of the real modules behind it (the example aircraft's three
// windows, hidden one and background included, with five gauges of two modules instead of
// sixteen of four, so that a Reset, a recording's fresh load and every picture cost a fraction)
// and its update loop and renderer going. Each input is sent as raw bytes on a fresh loopback
// connection whose sending side is then closed; the server answers that connection on the
// fuzzer's own thread while a reader thread (one for the whole run) takes the answer, so that no
// run waits on a timeout, on a socket buffer or on another thread picking the connection up.
// A frame stream ends after two messages, the second at most 20 ms after the first, where a
// page's stream would go on for ever. A crash, a sanitizer report or a server that stops
// answering is a finding.
#include "bench/server/serve.hpp"
#include "bench/session/bench_panel.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

namespace fs = std::filesystem;

// The panel served: the example aircraft's windows (titles, idents, a hidden one, a second
// visible one, the background drawn at a third of its size) with fewer and smaller gauges.
const fs::path& panel_dir() {
    static const fs::path dir =
        fs::temp_directory_path() / ("serve_fuzz_" + std::to_string(getpid()));
    return dir;
}

fs::path small_panel() {
    const fs::path& dir = panel_dir();
    fs::create_directories(dir);
    const fs::path example = fs::path(DIST_DIR).parent_path() / "examples/Trainer/panel";
    fs::copy_file(example / "panel_bg.bmp", dir / "panel_bg.bmp",
                  fs::copy_options::overwrite_existing);
    std::ofstream(dir / "panel.cfg") << "[Window Titles]\nWindow00=Main Panel\n"
                                        "Window01=Engine Gauges\nWindow02=Flap Control\n\n"
                                        "[Window00]\nfile=panel_bg.bmp\nsize_mm=400\n"
                                        "position=7\nvisible=1\nident=MAIN_PANEL\n"
                                        "gauge00=Dunmere!dunmere, 10, 40, 100, 100\n"
                                        "gauge01=Calvet!Master_Switches, 120, 20\n"
                                        "gauge02=Calvet!Quadrant, 260, 20\n\n"
                                        "[Window01]\nsize_mm=200,100\nposition=4\nvisible=0\n"
                                        "ident=ENGINE_GAUGES\n"
                                        "gauge00=Dunmere!dunmere, 0, 0, 100, 100\n\n"
                                        "[Window02]\nsize_mm=150,120\nposition=2\nvisible=1\n"
                                        "ident=FLAP_CONTROL\ngauge00=Calvet!Flaps, 10, 10\n";
    return dir / "panel.cfg";
}

bench::LiveServer& server() {
    static bench::LiveServer* s = [] {
        bench::BenchPanelOptions options;
        options.config = small_panel();
        options.gauges_dir = DIST_DIR;
        std::vector<std::string> warnings;
        bench::ServeOptions serve;
        serve.log = [](const std::string&) {}; // server errors are the answers' business here
        // The reader below takes every answer as it comes; should it ever not, an answer ends
        // its connection at once rather than after the usual seconds.
        serve.limits.write = std::chrono::milliseconds(50);
        // A stream sends its first message (the picture, when its scale was drawn before; else
        // an idle one while the renderer draws it) and one more, and ends: the frame, idle and
        // box paths of a page's stream, without its for ever.
        serve.stream_messages = 2;
        serve.stream_idle_after = std::chrono::milliseconds(20);
        auto* live = new bench::LiveServer(bench::open_bench_panel(options, warnings), serve);
        if (live->bind("127.0.0.1", 0) <= 0) give_up("cannot bind a loopback port");
        // The update loop and the renderer run until the process ends; the fuzzer never stops
        // them. Its own port takes no connections here.
        std::thread([live] { live->run(); }).detach();
        // Its threads are never stopped: the process ends without destroying what they use.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(panel_dir(), ec);
            std::_Exit(0);
        });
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

// The client's side of the connection being answered, read on a thread of its own (one for the
// whole run) while the server writes the answer on the fuzzer's thread, so that no answer waits
// for room in a socket buffer. Keeps the first 64 KiB of each answer.
class Reader {
  public:
    Reader() {
        std::thread([this] { run(); }).detach();
    }
    void start(int fd) {
        const std::lock_guard lock(m_);
        fd_ = fd;
        done_ = false;
        cv_.notify_all();
    }
    // Waits for the answer's end (the server closes the connection when it is done with it).
    std::string finish() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return done_; });
        return std::move(answer_);
    }

  private:
    void run() {
        for (;;) {
            int fd;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return fd_ >= 0; });
                fd = fd_;
            }
            std::string got;
            char buf[65536];
            for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
                got.append(
                    buf, std::min(static_cast<std::size_t>(n), kept - std::min(kept, got.size())));
            const std::lock_guard lock(m_);
            answer_ = std::move(got);
            fd_ = -1;
            done_ = true;
            cv_.notify_all();
        }
    }
    static constexpr std::size_t kept = 65536;
    std::mutex m_;
    std::condition_variable cv_;
    int fd_ = -1;
    bool done_ = false;
    std::string answer_;
};

// Sends the bytes on a fresh connection, closes its sending side, has the server answer it, and
// returns what came back. The input fits the socket's buffer.
std::string exchange(const std::uint8_t* data, std::size_t size, bool cut = true) {
    bench::LiveServer& live = server();
    // Never destroyed: its thread waits on it until the process ends.
    static Reader& reader = *new Reader;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(listener(), reinterpret_cast<sockaddr*>(&a), &len);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int room = 1 << 20;
    setsockopt(client, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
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
    reader.start(client);
    // A connection answered for more than a few seconds (none should be) is cut, which ends it.
    // The harness's own requests, which end by themselves, are never cut.
    if (cut) watch(accepted);
    live.serve_connection(accepted);
    watch(-1);
    std::string answer = reader.finish();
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
