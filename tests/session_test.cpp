// The session both front-ends drive: a window switch that fails leaves the window shown before
// answering, with the same gauges, and says why.
#include "bench/session/bench_panel.hpp"
#include "bench/session/session.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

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
        EXPECT_NE(std::string(r.what()).find("the one before is shown again"), std::string::npos)
            << r.what();
    }
    // The window shown before answers, loaded afresh: its gauges, updates and pictures.
    EXPECT_EQ(session.panel().source().window, "00");
    ASSERT_EQ(session.layout().size(), 1u);
    EXPECT_EQ(session.layout()[0].name, "dunmere");
    EXPECT_EQ(session.ticks(), 0u);
    EXPECT_FALSE(session.pinned().contains(415));
    session.update();
    EXPECT_EQ(session.ticks(), 1u);
    bench::Frame frame;
    std::vector<bench::Rect> dirty;
    EXPECT_TRUE(session.panel().render(1.0, frame, dirty));
    EXPECT_EQ(frame.width, 300);
    fs::remove_all(dir);
}

} // namespace
