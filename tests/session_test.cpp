// The session both front-ends drive: a window switch or a Reset that fails leaves the same panel
// answering, as it was, and says why; windows open and close, and a recording replays them.
#include "bench/scenario/scenario.hpp"
#include "bench/session/bench_panel.hpp"
#include "bench/session/session.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

namespace {

namespace fs = std::filesystem;

// The panel that answered before a refused reload answers still, as it was: the window, the
// gauges, the updates counted, the token held by hand; it updates and draws on.
void expect_same_panel(bench::Session& session, const std::string& window, std::size_t gauges,
                       int width, std::uint64_t ticks) {
    EXPECT_EQ(session.panel().source().window, window);
    ASSERT_EQ(session.layout().size(), gauges);
    EXPECT_EQ(session.layout()[0].name, "dunmere");
    EXPECT_EQ(session.ticks(), ticks);
    EXPECT_TRUE(session.pinned().contains(415));
    const auto tokens = session.tokens();
    const auto cht = std::find_if(tokens.begin(), tokens.end(),
                                  [](const bench::TokenEntry& t) { return t.id == 415; });
    ASSERT_NE(cht, tokens.end());
    EXPECT_EQ(cht->value, 800);
    EXPECT_TRUE(cht->pinned);
    session.update();
    EXPECT_EQ(session.ticks(), ticks + 1);
    bench::Frame frame;
    std::vector<bench::Rect> dirty;
    EXPECT_TRUE(session.panel().render(session.shown_window(), 1.0, frame, dirty));
    EXPECT_EQ(frame.width, width);
}

TEST(Session, AFailedWindowSwitchKeepsTheWindowShown) {
    const fs::path dir = fs::path(testing::TempDir()) / ("session_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Window 01 is wider than the bench draws once its far gauge is placed.
    std::ofstream(dir / "panel.cfg") << "[Window00]\nsize_mm=300,300\n"
                                        "gauge00=Dunmere!dunmere, 0, 0\n"
                                        "[Window01]\n"
                                        "gauge00=Pellow!pellow, 16384, 0\n";
    bench::BenchPanelOptions options;
    options.config = dir / "panel.cfg";
    options.gauges_dir = DIST_DIR;
    options.window = "00";
    std::vector<std::string> warnings;
    bench::Session session(bench::open_bench_panel(options, warnings));
    session.set_token(415, 800);
    session.update();

    try {
        session.show_window("01");
        ADD_FAILURE() << "the switch to a window too large was taken";
    } catch (const bench::Refused& r) {
        EXPECT_EQ(r.kind, bench::Refused::Kind::conflict);
        EXPECT_NE(std::string(r.what()).find("the one shown runs on"), std::string::npos)
            << r.what();
        EXPECT_NE(std::string(r.what()).find("window 1 would be"), std::string::npos) << r.what();
    }
    // The window shown before answers, as it was: its gauges, its updates, its held token.
    expect_same_panel(session, "00", 1, 300, 1);
    fs::remove_all(dir);
}

// A BMP of w x h pixels, 24 bits, all one grey.
std::string grey_bmp(int w, int h) {
    const std::uint32_t stride = (w * 3 + 3) / 4 * 4, size = 54 + stride * h;
    std::string out = "BM";
    auto put = [&out](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    put(size, 4), put(0, 4), put(54, 4), put(40, 4), put(w, 4), put(h, 4), put(1, 2), put(24, 2);
    for (std::uint32_t v : {0u, stride * h, 2835u, 2835u, 0u, 0u})
        put(v, 4);
    out.append(stride * h, '\x5a');
    return out;
}

TEST(Session, AFailedResetKeepsThePanelRunning) {
    const fs::path dir =
        fs::path(testing::TempDir()) / ("session_reset_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The window takes its size from the background; without it, from its gauges' extent, which
    // the far gauge puts beyond what the bench draws.
    std::ofstream(dir / "bg.bmp", std::ios::binary) << grey_bmp(200, 100);
    std::ofstream(dir / "panel.cfg") << "[Window00]\nfile=bg.bmp\n"
                                        "gauge00=Dunmere!dunmere, 0, 0\n"
                                        "gauge01=Dunmere!dunmere, 16300, 0\n";
    bench::BenchPanelOptions options;
    options.config = dir / "panel.cfg";
    options.gauges_dir = DIST_DIR;
    std::vector<std::string> warnings;
    bench::Session session(bench::open_bench_panel(options, warnings));
    EXPECT_TRUE(warnings.empty());
    session.set_token(415, 800);
    session.update();
    session.reset(); // with its background the panel loads again
    EXPECT_EQ(session.ticks(), 0u);
    session.set_token(415, 800);
    session.update();

    fs::remove(dir / "bg.bmp");
    try {
        session.reset();
        ADD_FAILURE() << "a reset that cannot load was taken";
    } catch (const bench::Refused& r) {
        EXPECT_EQ(r.kind, bench::Refused::Kind::conflict);
        EXPECT_NE(std::string(r.what()).find("the one loaded runs on"), std::string::npos)
            << r.what();
        EXPECT_NE(std::string(r.what()).find("would be 16602 x 302 pixels"), std::string::npos)
            << r.what();
    }
    expect_same_panel(session, "00", 2, 200, 1);
    // So does starting a recording, which loads the panel afresh.
    EXPECT_THROW(session.start_recording(), bench::Refused);
    EXPECT_FALSE(session.recording());
    expect_same_panel(session, "00", 2, 200, 2);
    fs::remove_all(dir);
}

} // namespace

namespace {

// Windows open and close while the aircraft carries on, a gauge of any window takes clicks, and
// a recording writes both so that its replay ends where the session did.
TEST(Session, WindowsOpenAndCloseWithoutReloadingAndAreRecorded) {
    bench::BenchPanelOptions options;
    options.config = std::string(SOURCE_DIR) + "/tests/scenarios/windows/panel.cfg";
    options.gauges_dir = DIST_DIR;
    std::vector<std::string> warnings;
    auto running = std::make_unique<bench::Session>(bench::open_bench_panel(options, warnings));
    bench::Session& session = *running;
    EXPECT_TRUE(warnings.empty());
    session.start_recording();
    session.update();
    session.mouse(session.find_gauge("Master_Switches"), 30, 50, bench::mouse_click); // battery
    session.update();
    std::size_t flaps = session.panel_layout().size();
    for (std::size_t i = 0; i < session.panel_layout().size(); ++i)
        if (session.panel_layout()[i].name == "Flaps") flaps = i;
    ASSERT_LT(flaps, session.panel_layout().size());
    EXPECT_EQ(session.panel_layout()[flaps].window, 1);
    const std::uint64_t before = session.panel().events(0, 0).count;
    EXPECT_TRUE(
        session.mouse(session.panel_layout()[flaps].address(), 20, 130, bench::mouse_click).hit);
    const auto sent = session.panel().events(before, 10);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 65603u);
    session.set_window_open("engine", true);
    session.set_window_open("01", false);
    session.show_window("02");
    ASSERT_FALSE(session.layout().empty());
    EXPECT_EQ(session.layout()[0].name, "pellow");
    EXPECT_EQ(session.ticks(), 2u);
    session.update();
    for (const auto& [which, kind] :
         {std::pair{"7", bench::Refused::Kind::unknown}, {"MAIN", bench::Refused::Kind::unknown}}) {
        try {
            session.set_window_open(which, true);
            ADD_FAILURE() << which << ": opened";
        } catch (const bench::Refused& r) {
            EXPECT_EQ(r.kind, kind) << which;
        }
    }
    const auto windows = session.panel().windows();
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_TRUE(windows[0].open);
    EXPECT_FALSE(windows[1].open);
    EXPECT_TRUE(windows[2].open && windows[2].shown);
    session.stop_recording();
    const std::string script = session.recorded_script();
    for (const char* line : {"\nclick 01/Flaps 20 130\n", "\nwindow 02 open\nwindow 01 close\n"})
        EXPECT_NE(script.find(line), std::string::npos) << line << " in\n" << script;
    // The replay runs the same actions on a panel of its own (one panel system at a time: the
    // session's goes first) and ends in the same state.
    running.reset();
    std::ostringstream log;
    bench::ScenarioOptions replay;
    replay.gauges_dir = DIST_DIR;
    EXPECT_NO_THROW(bench::run_scenario_text(script + "expect window 01 closed\n"
                                                      "expect window 02 open\n"
                                                      "update 180\n"
                                                      "expect token 329 = 16383\n",
                                             "recorded.scn", testing::TempDir(), log, replay))
        << log.str();
}

} // namespace
