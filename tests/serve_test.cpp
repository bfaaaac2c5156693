// The web server of `gaugebench serve`, in-process on a free loopback port: which requests it
// accepts, what it refuses (and that a refused request changes nothing), the frames it sends.
// The panel behind it is a small recording panel, so every call the server makes is visible.
#include "bench/server/serve.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <thread>

namespace {

using namespace bench;

struct Recorder {
    std::vector<std::string> calls; // everything that changed the panel, in order
    std::atomic<int> updates = 0;
    std::atomic<std::uint8_t> shade = 40; // the colour of the whole picture
    Rect box{5, 6, 10, 4};                // where a change of shade paints
};

class RecordingPanel : public LivePanel {
  public:
    explicit RecordingPanel(Recorder& r) : r_(r) {}
    int width() const override { return 40; }
    int height() const override { return 30; }
    std::vector<GaugeView> layout() const override {
        GaugeView g;
        g.name = "Master_Switches";
        g.module = "Calvet";
        g.x = 4, g.y = 2, g.w = 20, g.h = 10, g.own_w = 164, g.own_h = 116;
        g.areas = {{0, 33, 76, 82, -1, 0xab13, 0, false, 1},
                   {13, 36, 53, 38, 5, 0xab13, mouse_click, true, 2}};
        GaugeView h = g;
        h.name = "Quadrant";
        h.own_w = 113, h.own_h = 111;
        h.areas.clear();
        return {g, h};
    }
    void update() override { ++r_.updates; }
    bool render(Frame& f, Rect& dirty) override {
        if (rendered_ == r_.shade) return false;
        rendered_ = r_.shade;
        if (f.rgba.empty()) {
            f = {width(), height(), {}};
            f.rgba.assign(static_cast<std::size_t>(width() * height() * 4), rendered_);
            dirty = {0, 0, width(), height()};
            return true;
        }
        // Later changes paint one box in the new shade.
        const Rect r = r_.box;
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x)
                for (int c = 0; c < 4; ++c)
                    f.rgba[(y * width() + x) * 4 + c] = rendered_;
        dirty = r;
        return true;
    }
    MouseOutcome mouse(std::size_t gauge, int x, int y, std::uint32_t flags) override {
        r_.calls.push_back("mouse " + std::to_string(gauge) + " " + std::to_string(x) + " " +
                           std::to_string(y) + " " + std::to_string(flags));
        events_.push_back({events_.size() + 1, 66241, 1, ""});
        return {true, 5, 0xab13};
    }
    std::uint64_t event_count() const override { return events_.size(); }
    std::vector<KeyEventEntry> events(std::uint64_t after, std::size_t limit) const override {
        std::vector<KeyEventEntry> out;
        for (const KeyEventEntry& e : events_)
            if (e.seq > after) out.push_back(e);
        if (out.size() > limit) out.erase(out.begin(), out.end() - static_cast<long>(limit));
        return out;
    }
    std::vector<Reading> readings() const override { return {{"Engine speed", 0, "rpm"}}; }
    std::vector<TokenEntry> tokens() const override {
        return {{364, tokens_[0], "battery", false, false},
                {307, tokens_[1], "fuel selector", true, false}};
    }
    bool set_token(std::uint32_t id, double value) override {
        if (id != 364 && id != 307) return false;
        tokens_[id == 364 ? 0 : 1] = value;
        r_.calls.push_back("token " + std::to_string(id) + " " + std::to_string(value));
        return true;
    }
    bool release_token(std::uint32_t id) override {
        if (id != 364) return false;
        r_.calls.push_back("release " + std::to_string(id));
        return true;
    }
    std::vector<std::uint32_t> failure_keys() const override { return {1}; }
    std::vector<std::uint32_t> failures() const override { return failures_; }
    void set_failure(std::uint32_t key, bool on) override {
        r_.calls.push_back("failure " + std::to_string(key) + " " + (on ? "on" : "off"));
        failures_ = on ? std::vector<std::uint32_t>{key} : std::vector<std::uint32_t>{};
    }
    void reset() override {
        r_.calls.push_back("reset");
        events_.clear();
    }

  private:
    Recorder& r_;
    std::vector<KeyEventEntry> events_;
    int rendered_ = -1;
    double tokens_[2] = {0, 0};
    std::vector<std::uint32_t> failures_;
};

class ServeTest : public testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<LiveServer>(std::make_unique<RecordingPanel>(rec_));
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

    Recorder rec_;
    std::unique_ptr<LiveServer> server_;
    std::thread thread_;
    int port_ = 0;
    int updates_at_pause_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

struct Refusal {
    const char* method;
    const char* path;
    int status;
    const char* says; // part of the message
};

TEST_F(ServeTest, RefusesBadRequestsWithAShortMessageAndChangesNothing) {
    const Refusal cases[] = {
        {"POST", "/api/mouse?gauge=Nope&x=1&y=1&action=click", 404, "no gauge 'Nope'"},
        {"POST", "/api/mouse?gauge=7&x=1&y=1&action=click", 404, "no gauge '7'"},
        {"POST", "/api/mouse?gauge=Master_Switches&x=164&y=1&action=click", 400, "outside"},
        {"POST", "/api/mouse?gauge=Master_Switches&x=-1&y=1&action=click", 400, "outside"},
        {"POST", "/api/mouse?gauge=Master_Switches&x=1&y=116&action=click", 400, "outside"},
        {"POST", "/api/mouse?gauge=Master_Switches&x=1.5&y=1&action=click", 400, "whole pixel"},
        {"POST", "/api/mouse?gauge=Master_Switches&x=1&y=1&action=poke", 400, "action"},
        {"POST", "/api/mouse?gauge=Master_Switches&x=1&action=click", 400, "missing parameter 'y'"},
        {"POST", "/api/token?id=364&value=abc", 400, "not a number"},
        {"POST", "/api/token?id=364&value=nan", 400, "not a number"},
        {"POST", "/api/token?id=364&value=inf", 400, "not a number"},
        {"POST", "/api/token?id=364&value=1x", 400, "not a number"},
        {"POST", "/api/token?id=-3&value=1", 400, "not a whole number"},
        {"POST", "/api/token?id=99999999999&value=1", 400, "not a whole number"},
        {"POST", "/api/token?id=9999&value=1", 404, "no token 9999"},
        {"POST", "/api/token?value=1", 400, "missing parameter 'id'"},
        {"POST", "/api/token?id=307&release=1", 404, "not set by hand"},
        {"POST", "/api/token?id=364&release=yes", 400, "'release'"},
        {"POST", "/api/failure?key=2&on=1", 404, "failure key 2"},
        {"POST", "/api/failure?key=1&on=maybe", 400, "'on'"},
        {"POST", "/api/pause?on=2", 400, "'on'"},
        {"GET", "/api/frame?after=x", 400, "frame number"},
        {"GET", "/api/state?after=-1", 400, "event number"},
        {"GET", "/etc/passwd", 404, "not found"},
        {"GET", "/../CMakeLists.txt", 404, "not found"},
        {"GET", "/api/nothing", 404, "not found"},
        {"DELETE", "/api/token?id=364", 404, "not found"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        httplib::Result r = std::string(c.method) == "GET"    ? client_->Get(c.path)
                            : std::string(c.method) == "POST" ? client_->Post(c.path)
                                                              : client_->Delete(c.path);
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, c.status);
        EXPECT_NE(r->body.find(c.says), std::string::npos) << r->body;
        EXPECT_LT(r->body.size(), 200u);
    }
    EXPECT_TRUE(rec_.calls.empty());
    EXPECT_EQ(rec_.updates, updates_at_pause_);
}

TEST_F(ServeTest, RefusesRequestsFromOtherSitesAndForOtherHosts) {
    struct Case {
        httplib::Headers headers;
        int status;
    };
    const std::string own = "127.0.0.1:" + std::to_string(port_);
    const Case cases[] = {
        {{{"Origin", "http://evil.example"}}, 403},
        {{{"Host", "evil.example:" + std::to_string(port_)}}, 403},
        {{{"Origin", "http://" + own}}, 200},
        {{}, 200},
    };
    for (const Case& c : cases) {
        auto r = client_->Post("/api/token?id=364&value=1", c.headers, "", "text/plain");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
    }
    EXPECT_EQ(rec_.calls, (std::vector<std::string>{"token 364 1.000000", "token 364 1.000000"}));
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
    auto click = client_->Post("/api/mouse?gauge=Master_Switches&x=20&y=40&action=click");
    ASSERT_TRUE(click);
    EXPECT_EQ(click->status, 200);
    EXPECT_NE(click->body.find("\"hit\":true"), std::string::npos);
    EXPECT_NE(click->body.find("Battery master switch"), std::string::npos);
    auto held = client_->Post("/api/mouse?gauge=1&x=100&y=17&action=held");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 200);
    EXPECT_EQ(rec_.calls,
              (std::vector<std::string>{"mouse 0 20 40 536870912", "mouse 1 100 17 8388608"}));
    auto events = client_->Get("/api/events?after=1");
    ASSERT_TRUE(events);
    EXPECT_EQ(events->body, "[{\"seq\":2,\"id\":66241,\"value\":1,\"meaning\":\"\"}]");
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
    EXPECT_NE(tokens->body.find("{\"id\":307,\"value\":2,\"name\":\"fuel selector\",\"integer\":"
                                "true,\"pinned\":false}"),
              std::string::npos)
        << tokens->body;
    auto state = client_->Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_NE(state->body.find("\"failures\":[1]"), std::string::npos) << state->body;
}

TEST_F(ServeTest, StepsOneUpdateAtATimeWhilePaused) {
    for (int i = 1; i <= 3; ++i) {
        auto r = client_->Post("/api/step");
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
    auto layout = client_->Get("/api/layout");
    ASSERT_TRUE(layout);
    EXPECT_NE(layout->body.find("{\"x\":13,\"y\":36,\"w\":53,\"h\":38,\"cursor\":5,\"help_id\":"
                                "43795,\"help\":\"Battery master switch\",\"flags\":536870912,"
                                "\"child\":true,\"depth\":2}"),
              std::string::npos)
        << layout->body;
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

TEST_F(ServeTest, SendsANewFrameOnlyWhenThePictureChanged) {
    auto first = client_->Get("/api/frame?after=0");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    EXPECT_EQ(first->get_header_value("Content-Type"), "image/png");
    const std::string seq = first->get_header_value("X-Frame");
    int w = 0, h = 0;
    auto rgba = unpack_png(first->body, w, h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(rgba, std::vector<std::uint8_t>(40 * 30 * 4, 40));

    // A step that leaves the picture as it was brings no new frame: the wait ends with 204.
    ASSERT_TRUE(client_->Post("/api/step"));
    auto same = client_->Get("/api/frame?after=" + seq);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, 204);

    rec_.shade = 200; // the next render paints the box
    ASSERT_TRUE(client_->Post("/api/step"));
    auto next = client_->Get("/api/frame?after=" + seq);
    ASSERT_TRUE(next);
    ASSERT_EQ(next->status, 200);
    EXPECT_EQ(std::stoul(next->get_header_value("X-Frame")), std::stoul(seq) + 1);
    // Only the box that changed travels.
    EXPECT_EQ(next->get_header_value("X-Rect"), "5,6,10,4");
    rgba = unpack_png(next->body, w, h);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(rgba, std::vector<std::uint8_t>(10 * 4 * 4, 200));

    // Two changes later, a page that saw the first frame gets the union of both boxes; a new
    // page gets the whole frame as it now stands.
    rec_.box = {20, 2, 4, 20};
    rec_.shade = 90;
    ASSERT_TRUE(client_->Post("/api/step"));
    auto behind = client_->Get("/api/frame?after=" + seq);
    ASSERT_TRUE(behind);
    EXPECT_EQ(behind->get_header_value("X-Rect"), "5,2,19,20");
    auto fresh = client_->Get("/api/frame?after=0");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->get_header_value("X-Rect"), "0,0,40,30");
    rgba = unpack_png(fresh->body, w, h);
    ASSERT_EQ(rgba.size(), 40u * 30 * 4);
    auto at = [&](int x, int y) { return rgba[(y * 40 + x) * 4]; };
    EXPECT_EQ(at(0, 0), 40);
    EXPECT_EQ(at(5, 6), 200);
    EXPECT_EQ(at(20, 2), 90);
    EXPECT_EQ(at(14, 9), 200);
    EXPECT_EQ(at(15, 9), 40);
}

} // namespace
