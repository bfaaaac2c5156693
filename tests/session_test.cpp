// The session both front-ends drive: a window switch or a Reset that fails leaves the same panel
// answering, as it was, and says why.
#include "bench/session/bench_panel.hpp"
#include "bench/session/session.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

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
    EXPECT_TRUE(session.panel().render(1.0, frame, dirty));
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
