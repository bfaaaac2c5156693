// The web server of `gaugebench serve`, in-process on a free loopback port: which requests it
// accepts, what it refuses (and that a refused request changes nothing), the frames it sends,
// how it treats connections that idle or stall, its log. The panel behind it is a small
// recording panel, so every call the server makes is visible.
#include "bench/server/serve.hpp"
#include "bench/server/stream.hpp"
#include "bench/server/stream_client.hpp"
#include "bench/session/bench_panel.hpp"
#include "served.hpp"

#include "bench/session/bench_panel.hpp"
#include "bench/session/event_runs.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

using namespace bench;

struct Recorder {
    std::vector<std::string> calls; // everything that changed the panel, in order
    std::atomic<int> updates = 0;
    std::atomic<bool> reset_fails = false;   // reset() throws, as a fault in the panel would
    std::atomic<bool> running_check = false; // every update sends 65930, as the key's check does
    std::string file = "/aircraft/Trainer/panel/panel.cfg"; // where the panel comes from
    std::string gauges_dir;
    std::string second = "Quadrant"; // the second gauge's name

    // The picture: shade 40 everywhere, then each painted box (in panel pixels) in its shade.
    void paint(Rect box, std::uint8_t shade) {
        std::lock_guard l(paint_mutex);
        painted.emplace_back(box, shade);
    }
    std::mutex paint_mutex;
    std::vector<std::pair<Rect, std::uint8_t>> painted;
};

class RecordingPanel : public LivePanel {
  public:
    explicit RecordingPanel(Recorder& r) : r_(r) {}
    int width() const { return 40; }
    int height() const { return 30; }
    // One window of the panel's size, which a panel of one window does not name as shown.
    WindowList windows(std::optional<std::array<int, 2>> screen) const override {
        WindowList out;
        out.screen = screen.value_or(std::array<int, 2>{width(), height()});
        WindowEntry w{0, "", "", true, false, true};
        w.width = width(), w.height = height();
        out.push_back(w);
        return out;
    }
    std::vector<GaugeView> layout() const override {
        GaugeView g;
        g.name = "Master_Switches";
        g.module = "Calvet";
        g.x = 4, g.y = 2, g.w = 20, g.h = 10, g.own_w = 164, g.own_h = 116;
        g.areas = {{0, 33, 76, 82, -1, 0xab13, 0, false, 1},
                   {13, 36, 53, 38, 5, 0xab13, mouse_click, true, 2}};
        g.elements = {{0, 0, {}}, {4, 364, {1}}, {1, 415, {1, 20}}, {4, 364, {}}};
        GaugeView h = g;
        h.name = r_.second;
        h.own_w = 113, h.own_h = 111;
        h.areas.clear();
        h.elements.clear();
        return {g, h};
    }
    void update() override {
        ++r_.updates;
        if (r_.running_check) events_.push_back({events_.size() + 1, 65930, 0, "both magnetos on"});
    }
    // Draws the painted boxes at the scale: all of them into a new frame, those painted since
    // into a frame drawn before (its stamp counts the boxes it holds, plus one).
    bool render(int, double scale, Frame& f, std::vector<Rect>& dirty) override {
        std::lock_guard l(r_.paint_mutex);
        const int w = static_cast<int>(std::lround(width() * scale));
        const int h = static_cast<int>(std::lround(height() * scale));
        std::size_t from = 0;
        dirty.clear();
        const bool afresh = f.stamp == 0 || f.width != w || f.height != h;
        if (afresh) {
            f = {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4), 40), 0};
            dirty.push_back({0, 0, w, h});
        } else {
            from = f.stamp - 1;
            if (from == r_.painted.size()) return false;
        }
        for (std::size_t i = from; i < r_.painted.size(); ++i) {
            const auto& [b, shade] = r_.painted[i];
            const Rect r{static_cast<int>(std::lround(b.x * scale)),
                         static_cast<int>(std::lround(b.y * scale)),
                         static_cast<int>(std::lround(b.w * scale)),
                         static_cast<int>(std::lround(b.h * scale))};
            for (int y = r.y; y < r.y + r.h; ++y)
                for (int x = r.x; x < r.x + r.w; ++x)
                    for (int c = 0; c < 4; ++c)
                        f.rgba[static_cast<std::size_t>((y * w + x) * 4 + c)] = shade;
            if (!afresh) dirty.push_back(r);
        }
        merge_overlapping(dirty);
        f.stamp = r_.painted.size() + 1;
        return true;
    }
    Image picture(int window, std::optional<std::size_t>, double scale) override {
        Frame f;
        std::vector<Rect> dirty;
        render(window, scale, f, dirty);
        Image out(f.width, f.height);
        for (std::size_t i = 0; i < out.pixels().size(); ++i)
            out.pixels_data()[i] =
                0xFF000000u | f.rgba[i * 4] << 16 | f.rgba[i * 4 + 1] << 8 | f.rgba[i * 4 + 2];
        return out;
    }
    MouseOutcome mouse(GaugeAddress gauge, int x, int y, std::uint32_t flags) override {
        r_.calls.push_back("mouse " + std::to_string(gauge.index) + " " + std::to_string(x) + " " +
                           std::to_string(y) + " " + std::to_string(flags));
        events_.push_back({events_.size() + 1, 66241, 1, ""});
        return {true, 5, 0xab13};
    }
    KeyEvents events(std::uint64_t after, std::size_t limit) const override {
        KeyEvents out;
        out.count = events_.size();
        for (const KeyEventEntry& e : events_)
            if (e.seq > after) out.push_back(e);
        if (out.size() > limit) out.erase(out.begin(), out.end() - static_cast<long>(limit));
        return out;
    }
    std::vector<Reading> readings() const override {
        return {{"Engine speed", 0, "rpm", false, true},
                {"Oil temperature", std::numeric_limits<double>::quiet_NaN(), "F"}};
    }
    std::vector<TokenEntry> tokens() const override {
        return {{364, tokens_[0], "battery", false, false, "0 off, 1 on", "0..1"},
                {307, tokens_[1], "fuel selector", true, false, "0 off, 2 left, 3 right", "0, 2, 3",
                 0, 3},
                {415, -std::numeric_limits<double>::infinity(), "oil temperature", false, false,
                 "degrees Rankine", "518.67..~850"}};
    }
    bool hold_token(std::uint32_t id, std::optional<double> value) override {
        if (!value) {
            if (id != 364) return false;
            r_.calls.push_back("release " + std::to_string(id));
            return true;
        }
        if (id != 364 && id != 307) return false;
        tokens_[id == 364 ? 0 : 1] = *value;
        r_.calls.push_back("token " + std::to_string(id) + " " + std::to_string(*value));
        return true;
    }
    std::vector<FailureKey> failures() const override { return {{1, !failures_.empty()}}; }
    void set_failure(std::uint32_t key, bool on) override {
        r_.calls.push_back("failure " + std::to_string(key) + " " + (on ? "on" : "off"));
        failures_ = on ? std::vector<std::uint32_t>{key} : std::vector<std::uint32_t>{};
    }
    std::string reload(Reload) override {
        if (r_.reset_fails) throw std::runtime_error("the modules would not load again");
        r_.calls.push_back("reset");
        events_.clear();
        return {};
    }
    PanelSource source() const override {
        PanelSource s;
        s.file = r_.file;
        s.window = "00";
        s.gauges_dir = r_.gauges_dir;
        s.problems = {"panel.cfg:12: module Nope.gau not found"};
        s.load_updates = 1;
        s.replayable = true;
        return s;
    }

  private:
    Recorder& r_;
    std::vector<KeyEventEntry> events_;
    double tokens_[2] = {0, 0};
    std::vector<std::uint32_t> failures_;
};

// A plain TCP connection to the server, for requests a client library would not send and for
// connections that idle or stall.
class Raw {
  public:
    explicit Raw(int port, int timeout_seconds = 10) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval tv{timeout_seconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Raw() { ::close(fd_); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    bool connected() const { return connected_; }
    void send(std::string_view s) { ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }

    // One answer: the head up to its blank line, then the body its Content-Length gives. The
    // status is 0 when none came before the timeout or the server closed.
    struct Answer {
        int status = 0;
        std::string head, body;
        bool has(std::string_view header_line) const {
            return head.find("\r\n" + std::string(header_line) + "\r\n") != std::string::npos;
        }
    };
    Answer answer() {
        Answer a;
        std::size_t end;
        while ((end = in_.find("\r\n\r\n")) == std::string::npos)
            if (!more()) return a;
        a.head = in_.substr(0, end + 2);
        in_.erase(0, end + 4);
        std::smatch m;
        if (std::regex_search(a.head, m, std::regex("^HTTP/1\\.[01] (\\d{3})")))
            a.status = std::stoi(m[1]);
        std::size_t length = 0;
        if (std::regex_search(a.head, m, std::regex("\r\nContent-Length: (\\d+)\r\n")))
            length = std::stoul(m[1]);
        while (in_.size() < length)
            if (!more()) return a;
        a.body = in_.substr(0, length);
        in_.erase(0, length);
        return a;
    }
    // True when the server closed the connection (within the timeout) without sending more.
    bool closed_by_server() {
        char c;
        return in_.empty() && ::recv(fd_, &c, 1, 0) == 0;
    }
    // Sends `s` a byte at a time, `gap` apart, as a slow client does, keeping whatever the
    // server answers meanwhile. True when the server ended the connection before all was sent.
    bool trickle(std::string_view s, std::chrono::milliseconds gap) {
        for (char c : s) {
            if (::send(fd_, &c, 1, MSG_NOSIGNAL) != 1) return true;
            std::this_thread::sleep_for(gap);
            char buf[4096];
            ssize_t n;
            while ((n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0)
                in_.append(buf, static_cast<std::size_t>(n));
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return true;
        }
        return false;
    }

  private:
    bool more() {
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
    std::string in_;
};

class ServeTest : public testing::Test {
  protected:
    // The server's timeouts are long here, so that an answer that waits for one (instead of
    // coming at once) shows as a missing answer; tests of the timeouts set short ones.
    virtual ServeOptions options() {
        ServeOptions o;
        o.limits.keep_alive = std::chrono::seconds(60);
        o.limits.read = std::chrono::seconds(60);
        o.log = [this](const std::string& line) {
            std::lock_guard l(log_mutex_);
            log_.push_back(line);
        };
        return o;
    }
    void SetUp() override {
        server_ = std::make_unique<LiveServer>(std::make_unique<RecordingPanel>(rec_), options());
        port_ = server_->bind("127.0.0.1", 0);
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_->run(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        // Hold the live loop so that only the test's requests change the panel.
        auto r = client_->Post("/api/pause?on=1");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        updates_at_pause_ = rec_.updates;
    }
    void TearDown() override {
        server_->stop();
        thread_.join();
    }
    std::vector<std::string> log() {
        std::lock_guard l(log_mutex_);
        return log_;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    Recorder rec_;
    std::unique_ptr<LiveServer> server_;
    std::thread thread_;
    int port_ = 0;
    int updates_at_pause_ = 0;
    std::unique_ptr<httplib::Client> client_;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

struct Refusal {
    const char* line; // method and target
    int status;
    const char* says;             // part of the reason
    const char* header = nullptr; // a header line the answer must carry
    // The request's headers and body; nullptr: the usual ones (Host, and Content-Length: 0 on a
    // POST). "{host}" stands for the server's address.
    const char* rest = nullptr;
};

// Every refusal: its status and reason at once (the server's timeouts are a minute here, the
// client waits ten seconds), the protective headers, control characters in echoed input
// escaped, and nothing changed on the panel.
TEST_F(ServeTest, RefusesBadRequestsAtOnceWithAShortReasonAndChangesNothing) {
    const Refusal cases[] = {
        // Mouse actions.
        {"POST /api/mouse?gauge=Nope&x=1&y=1&action=click", 404, "no gauge 'Nope'"},
        {"POST /api/mouse?gauge=7&x=1&y=1&action=click", 404, "no gauge '7'"},
        {"POST /api/mouse?gauge=Master_Switches&x=164&y=1&action=click", 400, "outside"},
        {"POST /api/mouse?gauge=Master_Switches&x=-1&y=1&action=click", 400, "outside"},
        {"POST /api/mouse?gauge=Master_Switches&x=1&y=116&action=click", 400, "outside"},
        {"POST /api/mouse?gauge=Master_Switches&x=1.5&y=1&action=click", 400, "whole pixel"},
        {"POST /api/mouse?gauge=Master_Switches&x=1&y=1&action=poke", 400, "action"},
        {"POST /api/mouse?gauge=Master_Switches&x=1&action=click", 400, "missing parameter 'y'"},
        {"POST /api/mouse?gauge=a%00b%1b[2J%0d%0aSet-Cookie:%20x&x=1&y=1&action=click", 404,
         "no gauge 'a\\x00b\\x1b[2J\\x0d\\x0aSet-Cookie: x'"},
        {"POST /api/mouse?gauge=caf%C3%A9&x=1&y=1&action=click", 404, "no gauge 'caf\\xc3\\xa9'"},
        // Tokens.
        {"POST /api/token?id=364&value=abc", 400, "not a number"},
        {"POST /api/token?id=364&value=nan", 400, "not a number"},
        {"POST /api/token?id=364&value=inf", 400, "not a number"},
        {"POST /api/token?id=364&value=1x", 400, "not a number"},
        {"POST /api/token?id=-3&value=1", 400, "not a whole number"},
        {"POST /api/token?id=99999999999&value=1", 400, "not a whole number"},
        {"POST /api/token?id=9999&value=1", 404, "no token 9999"},
        {"POST /api/token?value=1", 400, "missing parameter 'id'"},
        {"POST /api/token?id=307&release=1", 409, "not set by hand"},
        {"POST /api/token?id=9999&release=1", 404, "no token 9999"},
        {"POST /api/token?id=364&release=yes", 400, "'release'"},
        {"POST /api/token?id=364&release=1&value=2", 400, "not both"},
        // Switches are 1 or 0, nothing else.
        {"POST /api/failure?key=2&on=1", 404, "failure key 2"},
        {"POST /api/failure?key=1&on=maybe", 400, "'on'"},
        {"POST /api/failure?key=1&on=true", 400, "'on'"},
        {"POST /api/pause?on=2", 400, "'on'"},
        {"POST /api/pause?on=true", 400, "'on'"},
        {"POST /api/pause?on=false", 400, "'on'"},
        {"POST /api/pause?on=on", 400, "'on'"},
        {"POST /api/pause?on=", 400, "'on'"},
        {"POST /api/pause?on=01", 400, "'on'"},
        // Parameters: unknown or given twice.
        {"POST /api/step?n=100", 400, "unknown parameter 'n'"},
        {"GET /api/layout?x=1", 400, "unknown parameter 'x'"},
        {"GET /app.js?v=2", 400, "unknown parameter 'v'"},
        {"GET /api/state?after=1&after=2", 400, "parameter 'after' given more than once"},
        {"POST /api/pause?on=1&on=0", 400, "parameter 'on' given more than once"},
        {"POST /api/mouse?gauge=Quadrant&gauge=Master_Switches&x=1&y=1&action=click", 400,
         "'gauge' given more than once"},
        {"POST /api/mouse?gauge=Quadrant&x=1&y=1&action=click&%1b=1", 400,
         "unknown parameter '\\x1b'"},
        {"GET /api/stream?scale=0.2", 400, "'scale' must be a number from 0.25 to 4, not '0.2'"},
        {"GET /api/stream?scale=4.01", 400, "'scale' must be a number from 0.25 to 4"},
        {"GET /api/stream?scale=nan", 400, "'scale' must be a number"},
        {"GET /api/stream?scale=2x", 400, "'scale' must be a number"},
        {"GET /api/stream?encoding=gif", 400, "'encoding' must be 'raw' or 'png', not 'gif'"},
        {"GET /api/stream?scale=1&scale=2", 400, "'scale' given more than once"},
        {"GET /api/snapshot?scale=0", 400, "'scale' must be a number from 0.25 to 4"},
        {"GET /api/snapshot?after=0", 400, "unknown parameter 'after'"},
        {"GET /api/snapshot?screen=8x", 400, "'screen' must be WIDTHxHEIGHT in pixels"},
        {"GET /api/layout?screen=640x480x2", 400, "'screen' must be WIDTHxHEIGHT in pixels"},
        // A stand-in panel has no windows to place.
        {"GET /api/snapshot?screen=640x480", 404, "no windows to place on a screen"},
        {"GET /api/state?after=-1", 400, "event number"},
        // Paths and methods.
        {"GET /etc/passwd", 404, "not found"},
        {"GET /../CMakeLists.txt", 404, "not found"},
        {"GET /api/nothing", 404, "not found"},
        {"GET /appXjs", 404, "not found"},
        {"GET /api/nothing%1b%5b31m%07", 404, "not found: /api/nothing\\x1b[31m\\x07"},
        {"DELETE /api/token?id=364", 405, "DELETE not allowed", "Allow: POST"},
        {"PUT /api/step", 405, "PUT not allowed", "Allow: POST"},
        {"GET /api/step", 405, "GET not allowed", "Allow: POST"},
        {"POST /api/layout", 405, "POST not allowed", "Allow: GET, HEAD"},
        {"OPTIONS /", 405, "OPTIONS not allowed", "Allow: GET, HEAD"},
        // Host and origin.
        {"GET /api/layout", 400, "missing Host", nullptr, "\r\n"},
        {"GET /api/layout", 400, "missing Host", nullptr, "Host: \r\n\r\n"},
        {"GET /api/layout", 400, "more than one Host", nullptr,
         "Host: {host}\r\nHost: {host}\r\n\r\n"},
        {"GET /api/layout", 403, "only requests for", nullptr, "Host: evil.example\r\n\r\n"},
        {"GET /api/layout", 403, "cross-origin", nullptr,
         "Host: {host}\r\nOrigin: http://evil.example\r\n\r\n"},
        {"GET /api/layout", 403, "cross-origin", nullptr, "Host: {host}\r\nOrigin: null\r\n\r\n"},
        // What a browser marks as asked for by another site's page (an image, a link, a form) or
        // by a page on another port of this machine, with or without an Origin: the large
        // answers first, and a POST that carries no Origin.
        {"GET /api/stream?scale=4", 403, "Sec-Fetch-Site: cross-site", nullptr,
         "Host: {host}\r\nSec-Fetch-Site: cross-site\r\n\r\n"},
        {"GET /api/stream", 403, "Sec-Fetch-Site: same-site", nullptr,
         "Host: {host}\r\nSec-Fetch-Site: same-site\r\n\r\n"},
        {"GET /api/snapshot?scale=4", 403, "another site's page", nullptr,
         "Host: {host}\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n\r\n"},
        {"GET /api/snapshot", 403, "Sec-Fetch-Site: same-site", nullptr,
         "Host: {host}\r\nOrigin: http://{host}\r\nSec-Fetch-Site: same-site\r\n\r\n"},
        {"POST /api/step", 403, "Sec-Fetch-Site: cross-site", nullptr,
         "Host: {host}\r\nSec-Fetch-Site: cross-site\r\nContent-Length: 0\r\n\r\n"},
        {"POST /api/token?id=364&value=1", 403, "Sec-Fetch-Site: same-site", nullptr,
         "Host: {host}\r\nSec-Fetch-Site: same-site\r\nContent-Length: 0\r\n\r\n"},
        // Recording.
        {"GET /api/recording", 404, "nothing recorded"},
        {"POST /api/record?on=0", 409, "not recording"},
        {"POST /api/record?on=yes", 400, "'on'"},
        {"POST /api/record", 400, "missing parameter 'on'"},
        {"GET /api/record?on=1", 405, "only POST", "Allow: POST"},
        {"POST /api/recording", 405, "only GET", "Allow: GET, HEAD"},
        // Bodies: a POST must say how long, nothing may be longer than the limit, a GET has
        // none. None of these bodies is ever sent: the answer may not wait for it.
        {"POST /api/step", 411, "Content-Length", nullptr, "Host: {host}\r\n\r\n"},
        {"POST /api/step", 411, "Content-Length", "Connection: close",
         "Host: {host}\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {"POST /api/step", 413, "too large", "Connection: close",
         "Host: {host}\r\nContent-Length: 99999999999\r\n\r\n"},
        {"POST /api/step", 413, "too large", "Connection: close",
         "Host: {host}\r\nContent-Length: 1025\r\n\r\n"},
        {"POST /api/step", 400, "body length", "Connection: close",
         "Host: {host}\r\nContent-Length: 12abc\r\n\r\n"},
        {"POST /api/step", 400, "body length", "Connection: close",
         "Host: {host}\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n"},
        {"GET /api/layout", 400, "takes no body", "Connection: close",
         "Host: {host}\r\nContent-Length: 5\r\n\r\n"},
        // A refused request whose body holds a request of its own: the body is never read, so
        // the step inside is never taken.
        {"POST /api/step", 403, "cross-origin", "Connection: close",
         "Host: {host}\r\nOrigin: http://evil.example\r\nContent-Length: 60\r\n\r\n"
         "POST /api/step HTTP/1.1\r\nHost: {host}\r\nContent-Length: 0\r\n\r\n"},
        {"POST /api/step", 413, "too large", "Connection: close",
         "Host: {host}\r\nContent-Length: 4096\r\n\r\n"
         "POST /api/step HTTP/1.1\r\nHost: {host}\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.rest ? " with " + std::string(c.rest) : ""));
        std::string rest =
            c.rest ? c.rest
                   : std::string("Host: {host}\r\n") +
                         (std::string_view(c.line).starts_with("POST") ? "Content-Length: 0\r\n"
                                                                       : "") +
                         "\r\n";
        for (std::size_t at; (at = rest.find("{host}")) != std::string::npos;)
            rest.replace(at, 6, host());
        Raw raw(port_);
        ASSERT_TRUE(raw.connected());
        raw.send(std::string(c.line) + " HTTP/1.1\r\n" + rest);
        const Raw::Answer r = raw.answer();
        ASSERT_NE(r.status, 0) << "no answer";
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.body.find(c.says), std::string::npos) << r.body;
        EXPECT_LT(r.body.size(), 200u);
        // The reason is one line of printable text.
        EXPECT_TRUE(r.body.ends_with('\n'));
        EXPECT_TRUE(std::all_of(r.body.begin(), r.body.end() - 1, [](char ch) {
            return ch >= 0x20 && ch < 0x7f;
        })) << r.body;
        if (c.header) {
            EXPECT_TRUE(r.has(c.header)) << r.head;
        }
        for (const char* h :
             {"X-Content-Type-Options: nosniff", "X-Frame-Options: DENY",
              "Referrer-Policy: no-referrer", "Cache-Control: no-store",
              "Content-Security-Policy: default-src 'self'; img-src 'self' data:; base-uri 'none'; "
              "form-action 'none'; "
              "object-src 'none'; frame-ancestors 'none'"})
            EXPECT_TRUE(r.has(h)) << h << "\n" << r.head;
        // An announced body that was not read ends the connection.
        if (c.header && std::string_view(c.header) == "Connection: close") {
            EXPECT_TRUE(raw.closed_by_server());
        }
    }
    EXPECT_TRUE(rec_.calls.empty());
    EXPECT_EQ(rec_.updates, updates_at_pause_);
}

// Requests that name this machine by any of its loopback names, or that the page sent from any
// of them, pass; other hosts and other origins do not.
TEST_F(ServeTest, RefusesRequestsFromOtherSitesAndForOtherHosts) {
    struct Case {
        httplib::Headers headers;
        int status;
    };
    const std::string port = std::to_string(port_);
    const Case cases[] = {
        {{{"Origin", "http://evil.example"}}, 403},
        {{{"Host", "evil.example:" + port}}, 403},
        {{{"Host", "127.0.0.1.evil.example:" + port}}, 403},
        {{{"Host", "evil.example:" + port}, {"Origin", "http://evil.example:" + port}}, 403},
        {{{"Host", "localhost:" + port}, {"Origin", "http://127.0.0.1:" + port}}, 403},
        {{{"Origin", "http://" + host()}}, 200},
        {{{"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}}, 200},
        {{{"Host", "LocalHost:" + port}}, 200},
        {{{"Host", "[::1]:" + port}, {"Origin", "http://[::1]:" + port}}, 200},
        {{{"Host", "[::1]"}}, 200},
        {{}, 200},
        // The page itself, and an address typed or bookmarked; another site's page or one on
        // another port of this machine not.
        {{{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://" + host()}}, 200},
        {{{"Sec-Fetch-Site", "none"}}, 200},
        {{{"Sec-Fetch-Site", "cross-site"}}, 403},
        {{{"Sec-Fetch-Site", "same-site"}}, 403},
    };
    int accepted = 0;
    for (const Case& c : cases) {
        auto r = client_->Post("/api/token?id=364&value=1", c.headers, "", "text/plain");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << (c.headers.empty() ? "" : c.headers.begin()->second);
        accepted += c.status == 200;
    }
    EXPECT_EQ(rec_.calls, std::vector<std::string>(accepted, "token 364 1.000000"));
    // The page's own files are open to a link from anywhere.
    auto page =
        client_->Get("/", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
}

// A browser asks for compressed answers; they come as they are, since compressing them only
// costs time over loopback (seconds for the page's script under an emulator).
TEST_F(ServeTest, AnswersUncompressedWhateverTheBrowserAccepts) {
    for (const char* path : {"/app.js", "/api/state"}) {
        SCOPED_TRACE(path);
        Raw raw(port_);
        raw.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: " + host() +
                 "\r\nAccept-Encoding: gzip, deflate, br\r\n\r\n");
        const Raw::Answer a = raw.answer();
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.head.find("Content-Encoding"), std::string::npos) << a.head;
        ASSERT_FALSE(a.body.empty());
        EXPECT_TRUE(a.body[0] == '{' || a.body.find("import") != std::string::npos);
    }
}

TEST_F(ServeTest, RefusesAnOversizedBodyAndKeepsServing) {
    const std::string body(LiveServer::max_body + 1, 'a');
    auto r = client_->Post("/api/token?id=364&value=1", body, "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_TRUE(rec_.calls.empty());
    auto again = client_->Get("/api/tokens");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

TEST_F(ServeTest, PassesMouseActionsToTheGaugeByNameOrIndex) {
    // Gauge names match ignoring case, as module file names do.
    auto click = client_->Post("/api/mouse?gauge=master_SWITCHES&x=20&y=40&action=click");
    ASSERT_TRUE(click);
    EXPECT_EQ(click->status, 200);
    const auto hit = nlohmann::json::parse(click->body);
    EXPECT_EQ(hit["hit"], true);
    EXPECT_EQ(hit["help"], "Battery master switch");
    auto held = client_->Post("/api/mouse?gauge=1&x=100&y=17&action=held");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 200);
    EXPECT_EQ(rec_.calls,
              (std::vector<std::string>{"mouse 0 20 40 536870912", "mouse 1 100 17 8388608"}));
    auto events = client_->Get("/api/events?after=1");
    ASSERT_TRUE(events);
    EXPECT_EQ(nlohmann::json::parse(events->body),
              nlohmann::json::parse(R"([{"first":2,"last":2,"count":1,"id":66241,"value":1,
                                         "meaning":"","page":true,
                                         "cause":"drag Quadrant"}])"));
}

TEST_F(ServeTest, EditsTokensFailuresAndResets) {
    for (const char* path :
         {"/api/token?id=364&value=1", "/api/token?id=307&value=2", "/api/token?id=364&release=1",
          "/api/failure?key=1&on=1", "/api/reset"}) {
        auto r = client_->Post(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << path;
    }
    EXPECT_EQ(rec_.calls, (std::vector<std::string>{"token 364 1.000000", "token 307 2.000000",
                                                    "release 364", "failure 1 on", "reset"}));
    auto tokens = client_->Get("/api/tokens");
    ASSERT_TRUE(tokens);
    EXPECT_EQ(nlohmann::json::parse(tokens->body)[1],
              nlohmann::json::parse(R"({"id":307,"value":2,"name":"fuel selector","integer":true,
                                        "pinned":false,"unit":"0 off, 2 left, 3 right",
                                        "range":"0, 2, 3","least":0,"most":3})"));
    auto state = client_->Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(nlohmann::json::parse(state->body)["failures"], nlohmann::json::array({1}));
}

TEST_F(ServeTest, StepsOneUpdateAtATimeWhilePaused) {
    // The page sends its actions with a query even when it has no parameters.
    const char* paths[] = {"/api/step", "/api/step?", "/api/step"};
    for (int i = 1; i <= 3; ++i) {
        auto r = client_->Post(paths[i - 1]);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(rec_.updates, updates_at_pause_ + i);
    }
}

TEST_F(ServeTest, ServesThePageAndTheLayout) {
    auto page = client_->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<canvas id=\"frame\""), std::string::npos);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    for (const char* file : {"/app.js", "/style.css"}) {
        auto r = client_->Get(file);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << file;
        EXPECT_GT(r->body.size(), 100u) << file;
    }
    // The protective headers are on every answer, not only on refusals.
    EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"),
              std::string::npos);
    auto layout = client_->Get("/api/layout");
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(nlohmann::json::parse(layout->body)["gauges"][0]["areas"][1],
              nlohmann::json::parse(R"({"x":13,"y":36,"w":53,"h":38,"cursor":5,"help_id":43795,
                                        "help":"Battery master switch","flags":536870912,
                                        "child":true,"depth":2})"));
}

// JSON has no NaN or infinity: such a value is null, with its text beside it for the page.
TEST_F(ServeTest, WritesNumbersJsonCannotHoldAsNullWithTheirText) {
    auto state = client_->Get("/api/state");
    ASSERT_TRUE(state);
    const auto j = nlohmann::json::parse(state->body);
    EXPECT_EQ(j["readings"][0], nlohmann::json::parse(R"({"name":"Engine speed","value":0.0,
                                                          "unit":"rpm","held":false,"token":0})"));
    EXPECT_EQ(j["readings"][1], nlohmann::json::parse(R"({"name":"Oil temperature","value":null,
                                                          "value_text":"NaN","unit":"F",
                                                          "held":false,"token":0})"));
    EXPECT_TRUE(j["tokens"][2]["value"].is_null());
    EXPECT_EQ(j["tokens"][2]["value_text"], "-inf");
    EXPECT_FALSE(j["tokens"][0].contains("value_text"));
}

// Unpacks the PNG the server sends (one IDAT chunk, no filtering) back to RGBA.
std::vector<std::uint8_t> unpack_png(const std::string& png, int& w, int& h) {
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(png[at]) << 24 |
                                          static_cast<std::uint8_t>(png[at + 1]) << 16 |
                                          static_cast<std::uint8_t>(png[at + 2]) << 8 |
                                          static_cast<std::uint8_t>(png[at + 3]));
    };
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    w = static_cast<int>(u32(16));
    h = static_cast<int>(u32(20));
    std::size_t at = 8;
    std::string idat;
    while (at + 8 <= png.size()) {
        const std::uint32_t len = u32(at);
        if (png.compare(at + 4, 4, "IDAT") == 0) idat = png.substr(at + 8, len);
        at += 12 + len;
    }
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(h) * (w * 4 + 1));
    uLongf size = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()),
                         static_cast<uLong>(idat.size())),
              Z_OK);
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < h; ++y) {
        EXPECT_EQ(raw[y * (w * 4 + 1)], 0);
        auto row = raw.begin() + y * (w * 4 + 1) + 1;
        rgba.insert(rgba.end(), row, row + w * 4);
    }
    return rgba;
}

// Waits until `done` holds, for at most ten seconds (things the server does just after answering).
template <typename F> bool eventually(F done) {
    for (int i = 0; i < 1000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// A picture assembled from stream frames: each box's pixels put at its place.
struct Assembled {
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgba;
    void apply(const StreamMessage& m) {
        if (int(m.width) != w || int(m.height) != h) {
            w = int(m.width), h = int(m.height);
            rgba.assign(static_cast<std::size_t>(w * h * 4), 0);
        }
        for (const StreamBox& b : m.boxes) {
            std::string pixels = b.pixels;
            if (b.encoding == stream::png) {
                int pw = 0, ph = 0;
                const auto unpacked = unpack_png(b.pixels, pw, ph);
                EXPECT_EQ(pw, b.at.w);
                EXPECT_EQ(ph, b.at.h);
                pixels.assign(unpacked.begin(), unpacked.end());
            }
            ASSERT_EQ(pixels.size(), static_cast<std::size_t>(b.at.w * b.at.h * 4));
            for (int y = 0; y < b.at.h; ++y)
                std::copy_n(pixels.begin() + y * b.at.w * 4, b.at.w * 4,
                            rgba.begin() + ((b.at.y + y) * w + b.at.x) * 4);
        }
    }
};

std::string boxes_text(const StreamMessage& m) {
    std::string out;
    for (const StreamBox& b : m.boxes)
        out += (out.empty() ? "" : " ") + std::to_string(b.at.x) + "," + std::to_string(b.at.y) +
               "," + std::to_string(b.at.w) + "," + std::to_string(b.at.h);
    return out;
}

// The stream, raw and PNG, at two scales: a whole first frame, then only the boxes that changed,
// each kept apart from the others, every step of a paused panel one frame naming its update,
// and the pictures built from them equal to a snapshot of the panel drawn whole.
TEST_F(ServeTest, StreamsEachStepAsTheBoxesThatChangedNamingItsUpdate) {
    struct Case {
        const char* query;
        int w, h;
        const char* boxes; // the second frame's boxes
    } cases[] = {
        {"scale=1", 40, 30, "2,2,4,4 30,20,5,5"},
        {"scale=1&encoding=png", 40, 30, "2,2,4,4 30,20,5,5"},
        {"scale=2", 80, 60, "4,4,8,8 60,40,10,10"},
        {"scale=0.5", 20, 15, "1,1,2,2 15,10,3,3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::uint8_t shade = static_cast<std::uint8_t>(rec_.painted.size() * 10 + 100);
        StreamClient page(port_, std::string("/api/stream?") + c.query);
        StreamMessage m;
        Assembled shown;
        ASSERT_TRUE(page.next_frame(m));
        EXPECT_EQ(m.width, unsigned(c.w));
        EXPECT_EQ(m.height, unsigned(c.h));
        EXPECT_EQ(boxes_text(m), "0,0," + std::to_string(c.w) + "," + std::to_string(c.h));
        shown.apply(m);
        const std::uint32_t tick = m.tick;

        // Two boxes far apart travel as two boxes, not the one holding both.
        rec_.paint({2, 2, 4, 4}, shade);
        rec_.paint({30, 20, 5, 5}, shade + 1);
        ASSERT_EQ(client_->Post("/api/step")->status, 200);
        ASSERT_TRUE(page.next_frame(m));
        EXPECT_EQ(m.tick, tick + 1);
        EXPECT_EQ(boxes_text(m), c.boxes);
        shown.apply(m);

        // Steps that change nothing shown are frames too, each naming its update.
        for (std::uint32_t k = 2; k <= 4; ++k) {
            ASSERT_EQ(client_->Post("/api/step")->status, 200);
            ASSERT_TRUE(page.next_frame(m));
            EXPECT_EQ(m.tick, tick + k);
            EXPECT_TRUE(m.boxes.empty());
        }
        // A mouse action that repaints within the update is a frame of the same update.
        rec_.paint({3, 3, 4, 4}, shade + 2);
        ASSERT_EQ(client_->Post("/api/mouse?gauge=0&x=1&y=1&action=click")->status, 200);
        ASSERT_TRUE(page.next_frame(m));
        EXPECT_EQ(m.tick, tick + 4);
        shown.apply(m);

        std::string scale = c.query;
        scale = scale.substr(6, scale.find('&') - 6);
        auto whole = client_->Get("/api/snapshot?scale=" + scale);
        ASSERT_TRUE(whole);
        ASSERT_EQ(whole->status, 200);
        int w = 0, h = 0;
        const auto picture = unpack_png(whole->body, w, h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_TRUE(picture == shown.rgba);
    }
}

TEST_F(ServeTest, SnapshotIsTheWholePanelAtTheScaleAsADownload) {
    rec_.paint({5, 6, 10, 4}, 200);
    for (const auto& [scale, w, h] : {std::tuple{"1", 40, 30}, {"2", 80, 60}, {"0.25", 10, 8}}) {
        SCOPED_TRACE(scale);
        auto r = client_->Get(std::string("/api/snapshot?scale=") + scale);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
        EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
        EXPECT_TRUE(std::regex_match(r->get_header_value("Content-Disposition"),
                                     std::regex(std::string("attachment; filename=\"panel-update"
                                                            "\\d+-scale") +
                                                scale + "\\.png\"")))
            << r->get_header_value("Content-Disposition");
        int pw = 0, ph = 0;
        const auto rgba = unpack_png(r->body, pw, ph);
        EXPECT_EQ(pw, w);
        EXPECT_EQ(ph, h);
        if (w == 80) { // the painted box, twice as large
            auto at = [&](int x, int y) {
                return rgba[static_cast<std::size_t>((y * pw + x) * 4)];
            };
            EXPECT_EQ(at(10, 12), 200);
            EXPECT_EQ(at(29, 19), 200);
            EXPECT_EQ(at(30, 19), 40);
            EXPECT_EQ(at(9, 12), 40);
        }
    }
}

// A stream that sees nothing new for a second says it is alive; a closed page's stream ends, and
// its scale is given up once the most scales at once are in use.
TEST_F(ServeTest, KeepsStreamsAliveAndBoundsTheScalesDrawnAtOnce) {
    StreamMessage m;
    std::vector<std::unique_ptr<StreamClient>> pages;
    for (const char* scale : {"1", "1.5", "2", "3"}) {
        pages.push_back(
            std::make_unique<StreamClient>(port_, std::string("/api/stream?scale=") + scale));
        ASSERT_TRUE(pages.back()->next_frame(m));
    }
    ASSERT_TRUE(pages[0]->next(m, std::chrono::milliseconds(10000)));
    EXPECT_EQ(m.kind, stream::idle);
    EXPECT_TRUE(m.boxes.empty());
    // The same scale again shares what is drawn; a fifth one is refused.
    StreamClient same(port_, "/api/stream?scale=1.5");
    ASSERT_TRUE(same.next_frame(m));
    try {
        StreamClient fifth(port_, "/api/stream?scale=0.5");
        ADD_FAILURE() << "a fifth scale was streamed";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("503"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("4 scales"), std::string::npos) << e.what();
    }
    // Once a page at a scale has gone (noticed when its stream next writes), another scale is
    // drawn in its place.
    pages[3].reset();
    ASSERT_TRUE(eventually([&] {
        try {
            StreamClient fifth(port_, "/api/stream?scale=0.5");
            return fifth.next_frame(m) && m.width == 20;
        } catch (const std::runtime_error&) {
            return false;
        }
    }));
}

// A server whose pictures and answers may take 290 KB: at scale 4 the stand-in panel's picture
// is 160 x 120 pixels, 75 KB, so a stream (three pictures) fits once and a snapshot (four) never.
class ServeBudgetTest : public ServeTest {
  protected:
    ServeOptions options() override {
        ServeOptions o = ServeTest::options();
        o.memory = 290 << 10;
        return o;
    }
};

// Past the budget a request is refused at once with 503 and why, before anything is drawn; what
// a request held is given back when its answer ends.
TEST_F(ServeBudgetTest, RefusesWhatWouldPassTheMemoryBudgetAndGivesItBackAfter) {
    StreamMessage m;
    auto first = std::make_unique<StreamClient>(port_, "/api/stream?scale=4");
    ASSERT_TRUE(first->next_frame(m));
    const struct {
        const char* target;
        const char* says;
    } refused[] = {
        {"/api/stream?scale=4",
         "a frame stream at scale 4 would need 225 KB and 225 KB of the server's 290 KB for "
         "pictures and answers are in use; try again when other requests have ended"},
        {"/api/snapshot?scale=4", "a snapshot of 160 x 120 pixels would need 300 KB, more than "
                                  "the 290 KB the server's pictures and answers may take"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.target);
        auto r = client_->Get(c.target);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 503);
        EXPECT_EQ(r->body, std::string(c.says) + "\n");
    }
    // What still fits is served beside it.
    auto small = client_->Get("/api/snapshot?scale=1");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->status, 200);
    // The first stream's part comes back once its page has gone (noticed at its next message).
    first.reset();
    std::unique_ptr<StreamClient> again;
    EXPECT_TRUE(eventually([&] {
        try {
            if (!again) again = std::make_unique<StreamClient>(port_, "/api/stream?scale=4");
        } catch (const std::runtime_error&) {
            return false;
        }
        return true;
    }));
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->next_frame(m));
    EXPECT_EQ(m.width, 160u);
    EXPECT_TRUE(rec_.calls.empty());
}

// A panel.cfg of three windows of distinct sizes, written over as a designer saves it.
void write_windows(const std::string& file, std::initializer_list<std::pair<int, const char*>> ws) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const auto& [number, size] : ws) {
        out << "[Window0" << number << "]\nsize_mm=" << size << "\n";
        if (number == 0) out << "gauge00=Calvet!Flaps, 0, 0\n";
    }
}

// A stream of window=02 shows window 02 after a reload in which window 01 went and 05 came (it
// stood third in the list before and second now; window 05 stands third), and once window 02 is
// gone its stream ends with a message saying so.
TEST(ServeWindows, AStreamFollowsItsWindowByNumberAcrossReloads) {
    const std::string file = testing::TempDir() + "windows_" + std::to_string(getpid()) + ".cfg";
    write_windows(file, {{0, "200,100"}, {1, "120,80"}, {2, "90,60"}});
    BenchPanelOptions options;
    options.config = file;
    options.gauges_dir = DIST_DIR;
    std::vector<std::string> warnings;
    LiveServer server(open_bench_panel(options, warnings));
    const Served served(server);
    const int port = served.port;
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    ASSERT_EQ(client.Post("/api/pause?on=1")->status, 200);

    StreamClient page(port, "/api/stream?window=02");
    StreamMessage m;
    ASSERT_TRUE(page.next_frame(m));
    EXPECT_EQ(std::pair(m.width, m.height), std::pair(90u, 60u));

    write_windows(file, {{0, "200,100"}, {2, "90,60"}, {5, "150,70"}});
    auto reset = client.Post("/api/reset");
    ASSERT_TRUE(reset);
    ASSERT_EQ(reset->status, 200) << reset->body;
    ASSERT_TRUE(page.next_frame(m));
    EXPECT_EQ(std::pair(m.width, m.height), std::pair(90u, 60u));
    auto snapshot = client.Get("/api/snapshot?window=02");
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->status, 200);
    EXPECT_NE(snapshot->get_header_value("Content-Disposition").find("window02-"),
              std::string::npos);

    write_windows(file, {{0, "200,100"}, {5, "150,70"}});
    ASSERT_EQ(client.Post("/api/reset")->status, 200);
    EXPECT_FALSE(page.next_frame(m));
    EXPECT_EQ(m.kind, stream::ended);
    EXPECT_EQ(m.text, "window 02 is no longer on the panel: its stream has ended");
    EXPECT_FALSE(page.next(m)); // and the answer ends
    const auto gone = client.Get("/api/stream?window=02");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
    std::remove(file.c_str());
}

// The bench's own panel: after two needles in two gauges move, the boxes drawn again lie each
// inside one of those gauges (never one box holding both), at every scale, also with frames drawn
// at another scale between, and the frame kept up to date box by box equals the panel drawn from
// nothing.
TEST(BenchPanelFrames, DrawsAgainOnlyBoxesOfTheGaugesThatChanged) {
    BenchPanelOptions options;
    options.gauges_dir = DIST_DIR;
    std::vector<std::string> warnings;
    auto panel = open_bench_panel(options, warnings);
    for (const auto& w : warnings)
        ADD_FAILURE() << w;
    int shown = 0;
    for (const WindowEntry& w : panel->windows())
        if (w.shown) shown = w.number;
    auto layout = panel->layout();
    std::erase_if(layout, [shown](const GaugeView& g) { return g.window != shown; });
    auto find = [&](const char* name) {
        for (const GaugeView& g : layout)
            if (g.name == name) return g;
        ADD_FAILURE() << "no gauge " << name;
        return GaugeView{};
    };
    const GaugeView tach = find("pellow"), cht = find("dunmere");
    double rpm = 1200, temp = 500;
    for (const double scale : {1.0, 2.0, 0.5}) {
        SCOPED_TRACE(scale);
        Frame kept;
        std::vector<Rect> dirty;
        ASSERT_TRUE(panel->render(shown, scale, kept, dirty));
        ASSERT_EQ(dirty.size(), 1u); // the first frame: all of it
        EXPECT_EQ(dirty[0].w, kept.width);
        EXPECT_EQ(dirty[0].h, kept.height);
        EXPECT_FALSE(panel->render(shown, scale, kept, dirty)); // nothing moved

        rpm += 400, temp += 100;
        ASSERT_TRUE(panel->hold_token(136, rpm));
        ASSERT_TRUE(panel->hold_token(415, temp));
        panel->update();
        ASSERT_TRUE(panel->render(shown, scale, kept, dirty));
        auto in = [&](const Rect& r, const GaugeView& g) {
            const Rect box{int(std::lround(g.x * scale)), int(std::lround(g.y * scale)),
                           int(std::lround((g.x + g.w) * scale)) - int(std::lround(g.x * scale)),
                           int(std::lround((g.y + g.h) * scale)) - int(std::lround(g.y * scale))};
            return r.x >= box.x && r.y >= box.y && r.x + r.w <= box.x + box.w &&
                   r.y + r.h <= box.y + box.h;
        };
        int in_tach = 0, in_cht = 0;
        for (const Rect& r : dirty) {
            in_tach += in(r, tach);
            in_cht += in(r, cht);
            // Every box lies inside one gauge: nothing between the gauges is sent again.
            EXPECT_TRUE(std::any_of(layout.begin(), layout.end(),
                                    [&](const GaugeView& g) { return in(r, g); }))
                << r.x << "," << r.y << "," << r.w << "," << r.h;
        }
        EXPECT_GE(in_tach, 1);
        EXPECT_GE(in_cht, 1);

        // A page at another scale does not make this one start over: after a frame there, the
        // next one here is again only the boxes that changed.
        Frame other;
        ASSERT_TRUE(panel->render(shown, scale == 1.0 ? 2.0 : 1.0, other, dirty));
        rpm += 100;
        ASSERT_TRUE(panel->hold_token(136, rpm));
        panel->update();
        ASSERT_TRUE(panel->render(shown, scale, kept, dirty));
        EXPECT_GE(
            std::count_if(dirty.begin(), dirty.end(), [&](const Rect& r) { return in(r, tach); }),
            1);
        for (const Rect& r : dirty)
            EXPECT_TRUE(std::any_of(layout.begin(), layout.end(),
                                    [&](const GaugeView& g) { return in(r, g); }));

        // Drawn at enough other scales that the panel gives up its drawing at this one, it draws
        // this scale from nothing: the same picture the boxes built.
        for (const double elsewhere : {0.75, 1.25, 1.5, 1.75}) {
            Frame f;
            ASSERT_TRUE(panel->render(shown, elsewhere, f, dirty));
        }
        Frame afresh;
        ASSERT_TRUE(panel->render(shown, scale, afresh, dirty));
        EXPECT_EQ(dirty.size(), 1u);
        EXPECT_TRUE(afresh.rgba == kept.rgba);
        // The kept frame was not the last drawn into at its scale: it is drawn afresh next time.
        ASSERT_TRUE(panel->render(shown, scale, kept, dirty));
        ASSERT_EQ(dirty.size(), 1u);
        EXPECT_EQ(dirty[0].w, kept.width);
    }
}

// Connections that hold a thread without asking anything (idle keep-alive connections, clients
// that stall mid-request) do not hold up anyone else. The timeouts here are a minute: a new
// request that had to wait for them would get no answer within the client's ten seconds.
TEST_F(ServeTest, AnswersWhileManyConnectionsIdleOrStall) {
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 0; i < 64; ++i) {
        auto idle = std::make_unique<Raw>(port_);
        idle->send("GET /api/help HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
        ASSERT_EQ(idle->answer().status, 200);
        held.push_back(std::move(idle));
        auto stalled = std::make_unique<Raw>(port_);
        stalled->send("POST /api/step HTTP/1.1\r\nHost: " + host() + "\r\nContent-Le");
        held.push_back(std::move(stalled));
    }
    ASSERT_TRUE(eventually([&] { return server_->connections() >= 128; }));
    client_->set_read_timeout(10, 0);
    for (int i = 0; i < 3; ++i) {
        auto r = client_->Get("/api/layout");
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, 200);
    }
    EXPECT_EQ(rec_.updates, updates_at_pause_);
}

// A connection beyond the worker limit is refused at once, not queued behind connections that
// may hold their workers for seconds; once they close, requests are answered again.
class ServeBusyTest : public ServeTest {
  protected:
    ServeOptions options() override {
        ServeOptions o = ServeTest::options();
        o.limits.workers = 4;
        return o;
    }
};

TEST_F(ServeBusyTest, RefusesConnectionsBeyondTheLimitAtOnce) {
    ASSERT_TRUE(eventually([&] { return server_->connections() == 0; }));
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < 4; ++i)
        idle.push_back(std::make_unique<Raw>(port_));
    ASSERT_TRUE(eventually([&] { return server_->connections() == 4; }));
    Raw extra(port_);
    extra.send("GET /api/layout HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    const Raw::Answer busy = extra.answer();
    EXPECT_EQ(busy.status, 503);
    EXPECT_TRUE(busy.has("Retry-After: 1"));
    EXPECT_TRUE(eventually([&] {
        const auto lines = log();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("error: all 4 connections busy") != std::string::npos;
        });
    }));
    idle.clear();
    ASSERT_TRUE(eventually([&] { return server_->connections() == 0; }));
    auto r = client_->Get("/api/layout");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

// Idle connections and requests that stall are closed after their timeouts. The idle time is
// the longer one: each connection below sends its first bytes as soon as it is open, and a
// busy machine may hold the test up for a moment between the two.
class ServeTimeoutTest : public ServeTest {
  protected:
    ServeOptions options() override {
        ServeOptions o = ServeTest::options();
        o.limits.keep_alive = std::chrono::milliseconds(2000);
        o.limits.read = std::chrono::milliseconds(300);
        return o;
    }
};

TEST_F(ServeTimeoutTest, ClosesIdleAndStalledConnections) {
    Raw silent(port_);
    Raw stalled(port_);
    stalled.send("GET /api/help HTTP/1.1\r\nHost: ");
    Raw answered(port_);
    answered.send("GET /api/help HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    ASSERT_EQ(answered.answer().status, 200);
    // A client that keeps sending, a byte at a time, still has to finish within the time: the
    // server ends the connection long before this request (ten seconds of it) is all sent.
    Raw trickling(port_);
    EXPECT_TRUE(trickling.trickle("GET /api/help HTTP/1.1\r\nHost: " + host() +
                                      "\r\nX-Padding: " + std::string(150, 'x') + "\r\n\r\n",
                                  std::chrono::milliseconds(50)));
    EXPECT_TRUE(silent.closed_by_server());
    EXPECT_TRUE(answered.closed_by_server());
    // A request whose line came but not its headers is told why it ends.
    EXPECT_EQ(stalled.answer().status, 408);
    EXPECT_TRUE(stalled.closed_by_server());
}

// Stopping answers the requests in flight (a frame stream ends at once) and ends run().
TEST_F(ServeTest, StopAnswersRequestsInFlight) {
    ASSERT_TRUE(eventually([&] { return server_->connections() == 0; }));
    int status = 0;
    std::string error;
    std::thread request([&] {
        httplib::Client c("127.0.0.1", port_);
        auto r = c.Get("/api/stream");
        if (r) {
            status = r->status;
        } else {
            error = httplib::to_string(r.error());
        }
    });
    // The stream has begun (a connection alone may not have been read yet).
    ASSERT_TRUE(eventually([&] { return server_->streams() == 1; }));
    server_->stop();
    request.join();
    thread_.join();
    EXPECT_EQ(status, 200) << error;
    thread_ = std::thread([] {}); // for TearDown
}

// With the log on, one line per request: time, method, path (escaped), status, bytes, duration.
class ServeLogTest : public ServeTest {
  protected:
    ServeOptions options() override {
        ServeOptions o = ServeTest::options();
        o.log_requests = true;
        return o;
    }
};

TEST_F(ServeLogTest, LogsEveryRequestOnOneLine) {
    auto layout = client_->Get("/api/layout");
    ASSERT_TRUE(layout);
    // A request is logged once its answer is sent, so the next one could be logged first.
    ASSERT_TRUE(eventually([&] { return log().size() >= 2; }));
    auto missing = client_->Get("/api/nothing%1b%0a");
    ASSERT_TRUE(missing);
    ASSERT_TRUE(eventually([&] { return log().size() >= 3; }));
    const auto lines = log();
    const std::regex line(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (\S+) (\S+) (\d{3}) (\d+) B \d+\.\d ms$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, line)) << lines[0];
    EXPECT_EQ(m[1], "POST");
    EXPECT_EQ(m[2], "/api/pause");
    ASSERT_TRUE(std::regex_match(lines[1], m, line)) << lines[1];
    EXPECT_EQ(m[2], "/api/layout");
    EXPECT_EQ(m[3], "200");
    EXPECT_EQ(std::stoul(m[4]), layout->body.size());
    ASSERT_TRUE(std::regex_match(lines[2], m, line)) << lines[2];
    EXPECT_EQ(m[2], "/api/nothing\\x1b\\x0a");
    EXPECT_EQ(m[3], "404");
}

// Without the log, server errors are still logged; the client gets a short 500.
TEST_F(ServeTest, LogsServerErrorsAlways) {
    rec_.reset_fails = true;
    auto r = client_->Post("/api/reset");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "internal error\n");
    ASSERT_TRUE(eventually([&] { return log().size() >= 2; }));
    const auto lines = log();
    EXPECT_EQ(lines[0], "error: POST /api/reset: the modules would not load again");
    EXPECT_NE(lines[1].find(" POST /api/reset 500 "), std::string::npos) << lines[1];
    // Requests that went well were not logged.
    EXPECT_EQ(lines.size(), 2u);
}

// ---- the key event log as runs ----------------------------------------------------------------

KeyEventEntry key_event(std::uint64_t seq, std::uint32_t id, std::uint32_t value = 0) {
    return {seq, id, value, ""};
}

// Consecutive events collapse into one run only when id, value and cause are all the same and
// no event lies between them.
// A stream far behind the history gets what changed since it last drew, not the whole picture:
// the oldest entry takes in what the dropped ones changed. A new stream gets the whole picture.
TEST(FrameHistory, AReaderFarBehindGetsWhatChangedNotTheWholePicture) {
    std::deque<bench::Changes> history;
    const bench::Rect whole{0, 0, 100, 100};
    // Two needles take turns: picture n changes the box at x = 0 or x = 10, one at x = 50 once.
    for (std::uint64_t seq = 1; seq <= 200; ++seq)
        bench::remember(history, seq, {{static_cast<int>(seq % 2) * 10, 0, 5, 5}});
    ASSERT_EQ(history.size(), bench::frame_history);
    const auto xs = [](const std::vector<bench::Rect>& boxes) {
        std::set<int> out;
        for (const bench::Rect& r : boxes) {
            EXPECT_EQ(r.w, 5);
            out.insert(r.x);
        }
        return out;
    };
    EXPECT_EQ(xs(bench::boxes_since(history, 3, whole)), (std::set<int>{0, 10}));
    EXPECT_EQ(xs(bench::boxes_since(history, 199, whole)), (std::set<int>{0}));
    EXPECT_TRUE(bench::boxes_since(history, 200, whole).empty());
    const auto fresh = bench::boxes_since(history, 0, whole);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].w, 100);
    EXPECT_EQ(fresh[0].h, 100);
}

TEST(EventRuns, CollapseOnlyConsecutiveEqualEventsOfOneCause) {
    EventRuns runs(100);
    runs.add(key_event(1, 65930), "");
    runs.add(key_event(2, 65930), "");
    runs.add(key_event(3, 65930), "");
    runs.add(key_event(4, 65930), "click Magneto_Switch"); // same event, the page caused it
    runs.add(key_event(5, 65930), "");
    runs.add(key_event(6, 65930, 1), ""); // another value
    runs.add(key_event(8, 65930, 1), ""); // a gap: events went missing
    const auto all = runs.after(0, 100);
    struct Expected {
        std::uint64_t first, last, count;
        std::uint32_t value;
        const char* cause;
    };
    const Expected expected[] = {{1, 3, 3, 0, ""},
                                 {4, 4, 1, 0, "click Magneto_Switch"},
                                 {5, 5, 1, 0, ""},
                                 {6, 6, 1, 1, ""},
                                 {8, 8, 1, 1, ""}};
    ASSERT_EQ(all.size(), std::size(expected));
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].first, expected[i].first) << i;
        EXPECT_EQ(all[i].last, expected[i].last) << i;
        EXPECT_EQ(all[i].count(), expected[i].count) << i;
        EXPECT_EQ(all[i].value, expected[i].value) << i;
        EXPECT_EQ(all[i].cause, expected[i].cause) << i;
    }
    EXPECT_EQ(runs.last_event(), 8u);
}

// The bound is on runs: a run of thousands of events is one of them, so the user's own events
// before it stay, while the oldest runs go once there are more runs than the bound.
TEST(EventRuns, BoundTheNumberOfRunsNotEvents) {
    EventRuns runs(3);
    runs.add(key_event(1, 66241, 1), "click Master_Switches");
    std::uint64_t seq = 1;
    for (int i = 0; i < 5000; ++i)
        runs.add(key_event(++seq, 65930), "");
    auto all = runs.after(0, 100);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, 66241u);
    EXPECT_EQ(all[1].count(), 5000u);
    runs.add(key_event(++seq, 65957), "click Fuel_Switch");
    runs.add(key_event(++seq, 65931), "click Magneto_Switch");
    all = runs.after(0, 100);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].count(), 5000u); // the oldest run went
    EXPECT_EQ(all[2].id, 65931u);
    // A reply holds the newest runs when it may not hold them all.
    const auto newest = runs.after(0, 2);
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0].id, 65957u);
}

// `after=N` gives the runs with an event after N: a run that grew since is given again, whole,
// under the same first number, so the page can update its line in place.
TEST(EventRuns, AfterGivesARunThatGrewAgainWhole) {
    EventRuns runs(100);
    runs.add(key_event(1, 66241, 1), "click Master_Switches");
    runs.add(key_event(2, 65930), "");
    runs.add(key_event(3, 65930), "");
    EXPECT_EQ(runs.after(3, 100).size(), 0u);
    runs.add(key_event(4, 65930), "");
    const auto grown = runs.after(3, 100);
    ASSERT_EQ(grown.size(), 1u);
    EXPECT_EQ(grown[0].first, 2u);
    EXPECT_EQ(grown[0].last, 4u);
    EXPECT_EQ(grown[0].count(), 3u);
    // From the middle of a run: that run and every later one.
    EXPECT_EQ(runs.after(2, 100).size(), 1u);
    EXPECT_EQ(runs.after(1, 100).size(), 1u);
    EXPECT_EQ(runs.after(0, 100).size(), 2u);
    runs.clear();
    EXPECT_EQ(runs.after(0, 100).size(), 0u);
    EXPECT_EQ(runs.last_event(), 0u);
}

// Through the server: the panel's own updates, a step and a click each make their own runs,
// those the page caused marked with the request; a run that grows comes again after `after`.
TEST_F(ServeTest, KeepsKeyEventsAsRunsMarkedWithThePageRequestThatSentThem) {
    rec_.running_check = true;
    ASSERT_TRUE(client_->Post("/api/step"));
    ASSERT_TRUE(client_->Post("/api/step"));
    // Let the live loop run a few updates of its own.
    const int from = rec_.updates; // paused: it stays so until the loop runs again
    ASSERT_TRUE(client_->Post("/api/pause?on=0"));
    ASSERT_TRUE(eventually([&] { return rec_.updates >= from + 3; }));
    ASSERT_TRUE(client_->Post("/api/pause?on=1"));
    const int own = rec_.updates - from; // updates of the loop, each with one event
    ASSERT_TRUE(client_->Post("/api/mouse?gauge=Master_Switches&x=20&y=40&action=click"));

    auto state = client_->Get("/api/state");
    ASSERT_TRUE(state);
    auto j = nlohmann::json::parse(state->body);
    const auto last_own = static_cast<std::uint64_t>(2 + own);
    EXPECT_EQ(j["event_count"], last_own + 1);
    const auto& runs = j["events"];
    ASSERT_EQ(runs.size(), 3u) << runs.dump();
    EXPECT_EQ(runs[0], nlohmann::json::parse(R"({"first":1,"last":2,"count":2,"id":65930,"value":0,
        "meaning":"both magnetos on","page":true,"cause":"step"})"));
    EXPECT_EQ(runs[1]["first"], 3);
    EXPECT_EQ(runs[1]["count"], own);
    EXPECT_EQ(runs[1]["page"], false);
    EXPECT_EQ(runs[1]["cause"], "");
    EXPECT_EQ(runs[2]["id"], 66241);
    EXPECT_EQ(runs[2]["cause"], "click Master_Switches");

    // Two steps: a new run, which then grows; asked for after its first event, it comes whole.
    ASSERT_TRUE(client_->Post("/api/step"));
    ASSERT_TRUE(client_->Post("/api/step"));
    state = client_->Get("/api/state?after=" + std::to_string(last_own + 2));
    ASSERT_TRUE(state);
    j = nlohmann::json::parse(state->body);
    ASSERT_EQ(j["events"].size(), 1u) << j["events"].dump();
    EXPECT_EQ(j["events"][0]["first"], last_own + 2);
    EXPECT_EQ(j["events"][0]["count"], 2);
    EXPECT_EQ(j["events"][0]["cause"], "step");
    auto none = client_->Get("/api/events?after=" + std::to_string(last_own + 3));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->body, "[]");

    // Reset empties the log.
    rec_.running_check = false;
    ASSERT_TRUE(client_->Post("/api/reset"));
    state = client_->Get("/api/state");
    ASSERT_TRUE(state);
    j = nlohmann::json::parse(state->body);
    EXPECT_EQ(j["event_count"], 0);
    EXPECT_TRUE(j["events"].empty());
}

// Integer tokens hold 32-bit whole numbers: anything else would be cut silently, so the server
// refuses it with the values the token takes, and the token keeps its value.
TEST_F(ServeTest, IntegerTokensTakeOnlyWholeNumbersInTheirRange) {
    struct Case {
        const char* id;
        const char* value;
        int status;
        const char* says; // part of the reason; empty for 200
    };
    const Case cases[] = {
        {"307", "2", 200, ""},
        {"307", "0", 200, ""},
        {"307", "3", 200, ""},
        {"307", "3.0", 200, ""},
        {"307", "2.5", 400, "token 307 takes whole numbers from 0 to 3: 2.5 is not whole"},
        {"307", "4294967297", 400,
         "token 307 takes whole numbers from 0 to 3: 4294967297 is outside"},
        {"307", "-3", 400, "-3 is outside"},
        {"307", "4", 400, "4 is outside"},
        {"307", "1e300", 400, "1e300 is outside"},
        {"307", "1e-300", 400, "1e-300 is not whole"},
        {"307", "nan", 400, "is not a number"},
        {"307", "", 400, "is not a number"},
        // A token stored as a double takes any finite number.
        {"364", "2.5", 200, ""},
        {"364", "1e300", 200, ""},
    };
    for (const Case& c : cases) {
        const auto before = nlohmann::json::parse(client_->Get("/api/tokens")->body);
        auto r = client_->Post(std::string("/api/token?id=") + c.id + "&value=" + c.value);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.id << "=" << c.value << ": " << r->body;
        if (c.status == 200) continue;
        EXPECT_NE(r->body.find(c.says), std::string::npos) << c.value << ": " << r->body;
        EXPECT_EQ(nlohmann::json::parse(client_->Get("/api/tokens")->body), before) << c.value;
    }
}

// The chart's history: a sample of the charted readings when the server starts and every 18
// updates after, with the series' names and units; `after` gives only newer samples.
TEST_F(ServeTest, KeepsAHistoryOfTheChartedReadings) {
    auto first = client_->Get("/api/history");
    ASSERT_TRUE(first);
    auto j = nlohmann::json::parse(first->body);
    EXPECT_EQ(j["series"], nlohmann::json::parse(R"([{"name":"Engine speed","unit":"rpm"}])"));
    ASSERT_GE(j["samples"].size(), 1u);
    const auto newest = j["samples"].back()["n"].get<std::uint64_t>();
    EXPECT_EQ(j["samples"][0]["values"], nlohmann::json::parse("[0.0]"));
    for (int i = 0; i < LiveServer::update_rate; ++i)
        ASSERT_TRUE(client_->Post("/api/step"));
    auto next = client_->Get("/api/history?after=" + std::to_string(newest));
    ASSERT_TRUE(next);
    j = nlohmann::json::parse(next->body);
    ASSERT_EQ(j["samples"].size(), 1u) << j.dump();
    EXPECT_EQ(j["samples"][0]["n"], newest + 1);
    EXPECT_GT(j["samples"][0]["t"].get<double>(), 1.7e9); // seconds since 1970
}

// ---- the bench's own panel: readings and tokens as the gauges see them --------------------------

class BenchPanelTest : public testing::Test {
  protected:
    void SetUp() override {
        BenchPanelOptions o;
        o.gauges_dir = DIST_DIR;
        std::vector<std::string> warnings;
        panel_ = open_bench_panel(o, warnings);
        for (const std::string& w : warnings)
            ADD_FAILURE() << w;
    }
    const Reading& reading(const std::string& name) {
        readings_ = panel_->readings();
        for (const Reading& r : readings_)
            if (r.name == name) return r;
        throw std::runtime_error("no reading " + name);
    }
    std::unique_ptr<LivePanel> panel_;
    std::vector<Reading> readings_;
};

// A held token is what the gauges see, so the readings follow it and say it is held; released,
// the model's value comes back.
TEST_F(BenchPanelTest, ReadingsFollowHeldTokensAndMarkThemHeld) {
    struct Case {
        std::uint32_t token;
        double value;
        const char* reading;
        double shows;
    };
    const Case cases[] = {
        {415, 800.0, "Cylinder head temperature", (800.0 - 491.67) * 5.0 / 9.0},
        {416, 905.0, "Oil temperature", 90.5},
        {136, 2100.0, "Engine speed", 2100.0},
        {154, 0.0, "Engine speed", 0.0}, // the tachometer's scale, as the gauge multiplies it
        {753, 40.2, "Bus voltage", 15.0},
        {393, 0.25, "Mixture", 25.0},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(reading(c.reading).held) << c.reading;
        ASSERT_TRUE(panel_->hold_token(c.token, c.value));
        panel_->update(); // the model runs and would write the token were it not held
        const Reading& r = reading(c.reading);
        EXPECT_NEAR(r.value, c.shows, 1e-9) << c.reading;
        EXPECT_TRUE(r.held) << c.reading;
        ASSERT_TRUE(panel_->hold_token(c.token, std::nullopt));
        panel_->update();
        EXPECT_FALSE(reading(c.reading).held) << c.reading;
    }
    // Released, the model writes the cold engine's values again.
    EXPECT_NEAR(reading("Cylinder head temperature").value, 15.0, 0.5);
}

// Every token on the panel has a name and a unit, no two share a name, and an integer token
// carries the range it takes.
TEST_F(BenchPanelTest, EveryTokenHasANameAndAUnit) {
    std::set<std::string> names;
    const auto tokens = panel_->tokens();
    ASSERT_FALSE(tokens.empty());
    for (const TokenEntry& t : tokens) {
        EXPECT_FALSE(t.name.empty()) << t.id;
        EXPECT_FALSE(t.unit.empty()) << t.id;
        EXPECT_TRUE(names.insert(t.name).second) << t.id << " " << t.name;
        if (t.id == 307) {
            EXPECT_TRUE(t.integer);
            EXPECT_EQ(t.least, 0);
            EXPECT_EQ(t.most, 3);
        }
    }
    EXPECT_TRUE(std::any_of(tokens.begin(), tokens.end(), [](auto& t) { return t.id == 1; }));
}

} // namespace

// What the page shows of a gauge beyond its box and mouse areas: the tokens its elements read
// (each once, in tree order), each element's kind and failure keys; and where the panel comes
// from, with the faults its reader reported.
TEST_F(ServeTest, DescribesGaugesElementsAndThePanelsSource) {
    auto layout = client_->Get("/api/layout");
    ASSERT_TRUE(layout);
    const auto g = nlohmann::json::parse(layout->body)["gauges"];
    EXPECT_EQ(g[0]["tokens"], nlohmann::json::parse("[364, 415]"));
    EXPECT_EQ(g[0]["elements"], nlohmann::json::parse(R"([
        {"kind":"static image","token":0,"failure_keys":[]},
        {"kind":"icon","token":364,"failure_keys":[1]},
        {"kind":"needle","token":415,"failure_keys":[1,20]},
        {"kind":"icon","token":364,"failure_keys":[]}])"));
    EXPECT_EQ(g[1]["tokens"], nlohmann::json::array());

    auto panel = client_->Get("/api/panel");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->status, 200);
    EXPECT_EQ(nlohmann::json::parse(panel->body), nlohmann::json::parse(R"({
        "file":"/aircraft/Trainer/panel/panel.cfg","default":false,"window":null,
        "problems":["panel.cfg:12: module Nope.gau not found"],
        "recording":false,"recordable":true})"));

    // The icon, under both names a browser asks for.
    for (const char* path : {"/favicon.svg", "/favicon.ico"}) {
        auto icon = client_->Get(path);
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->status, 200) << path;
        EXPECT_EQ(icon->get_header_value("Content-Type"), "image/svg+xml") << path;
        EXPECT_NE(icon->body.find("<svg"), std::string::npos) << path;
    }
}

// A recording starts from a freshly loaded panel and writes every action that reached the panel,
// in order, with the updates made between them (those of the load included); Reset is a load
// again; a value keeps every digit; stopping writes the updates since the last action.
TEST_F(ServeTest, RecordsThePagesActionsAsAScenario) {
    const auto post = [&](const std::string& path) {
        auto r = client_->Post(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path << ": " << r->body;
    };
    post("/api/token?id=364&value=7"); // before the recording: not in it
    post("/api/record?on=1");
    EXPECT_EQ(rec_.calls.back(), "reset");
    for (const char* path :
         {"/api/step", "/api/step", "/api/mouse?gauge=master_switches&x=20&y=40&action=click",
          "/api/mouse?gauge=1&x=100&y=17&action=held", "/api/step", "/api/token?id=364&value=2.5",
          "/api/token?id=364&release=1", "/api/failure?key=1&on=1", "/api/step", "/api/step",
          "/api/step", "/api/token?id=364&value=0.1", "/api/failure?key=1&on=0", "/api/reset",
          "/api/step", "/api/step"})
        post(path);
    // Refused requests are not actions.
    auto refused = client_->Post("/api/token?id=9999&value=1");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404);

    const std::string expected_text =
        "# Recorded by gaugebench serve from a freshly loaded panel; replay it with\n"
        "# gaugebench run FILE.scn.\n"
        "panel /aircraft/Trainer/panel/panel.cfg --window 00 --with-problems\n"
        "update 3\n"
        "click Master_Switches 20 40\n"
        "click Quadrant 100 17 drag\n"
        "update 1\n"
        "set 364 2.5\n"
        "release 364\n"
        "failure 1 on\n"
        "update 3\n"
        "set 364 0.10000000000000001\n"
        "failure 1 off\n"
        "panel /aircraft/Trainer/panel/panel.cfg --window 00 --with-problems\n"
        "update 3\n";
    // While recording, the script so far; after stopping, the same.
    auto partial = client_->Get("/api/recording");
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->body, expected_text);
    auto stop = client_->Post("/api/record?on=0");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->status, 200);
    EXPECT_EQ(nlohmann::json::parse(stop->body)["recording"], false);
    post("/api/step"); // after the recording: not in it
    auto script = client_->Get("/api/recording");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(script->get_header_value("Content-Disposition"),
              "attachment; filename=\"recording.scn\"");
    EXPECT_EQ(script->body, expected_text);
}

// A panel that a scenario line cannot name is refused at once and not reset; names with blanks
// or '#' are quoted; the modules' folder the bench was given is written before the panel.
TEST_F(ServeTest, RecordsOnlyWhatAScenarioCanLoad) {
    rec_.file = "/my \"planes\"/panel.cfg";
    auto refused = client_->Post("/api/record?on=1");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409);
    EXPECT_NE(refused->body.find("holds a quote"), std::string::npos) << refused->body;
    EXPECT_TRUE(rec_.calls.empty());
    auto info = client_->Get("/api/panel");
    ASSERT_TRUE(info);
    EXPECT_EQ(nlohmann::json::parse(info->body)["recordable"], false);

    rec_.file = "/my planes/#1/panel.cfg";
    rec_.gauges_dir = "/sim/Gauges";
    rec_.second = "Throttle #2";
    for (const char* path : {"/api/record?on=1", "/api/mouse?gauge=1&x=3&y=4&action=click"}) {
        auto r = client_->Post(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << path;
    }
    auto script = client_->Get("/api/recording");
    ASSERT_TRUE(script);
    EXPECT_TRUE(script->body.ends_with("\ngauges /sim/Gauges\npanel \"/my planes/#1/panel.cfg\" "
                                       "--window 00 --with-problems\nupdate 1\n"
                                       "click \"Throttle #2\" 3 4\n"))
        << script->body;
}

// An action a scenario cannot say ends the recording, keeping what came before and saying why:
// a gauge a scenario line cannot name, or one that shares its name with an earlier gauge (a
// scenario would click that one).
TEST_F(ServeTest, EndsARecordingAtAnActionAScenarioCannotSay) {
    const struct {
        const char* second;
        const char* why;
    } cases[] = {
        {"Master_Switches", "# the recording ended here: gauge 1 shares its name Master_Switches "
                            "with gauge 0, and a scenario names gauges by name\n"},
        {"Throttle \"2\"", "# the recording ended here: the gauge name Throttle \"2\" cannot "
                           "stand in a scenario line\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        rec_.second = c.second;
        for (const char* path :
             {"/api/record?on=1", "/api/step", "/api/mouse?gauge=0&x=1&y=1&action=click",
              "/api/mouse?gauge=1&x=1&y=1&action=click", "/api/step"}) {
            auto r = client_->Post(path);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 200) << path;
        }
        auto script = client_->Get("/api/recording");
        ASSERT_TRUE(script);
        EXPECT_TRUE(
            script->body.ends_with("update 2\nclick Master_Switches 1 1\n" + std::string(c.why)))
            << script->body;
        auto info = client_->Get("/api/panel");
        ASSERT_TRUE(info);
        EXPECT_EQ(nlohmann::json::parse(info->body)["recording"], false);
        auto stop = client_->Post("/api/record?on=0");
        ASSERT_TRUE(stop);
        EXPECT_EQ(stop->status, 409);
    }
}
