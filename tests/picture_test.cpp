// `expect picture` of the scenario language: a gauge or the panel drawn and compared with a
// reference PNG, a missing reference written on purpose, a mismatch marked in FILE.diff.png.
#include "bench/draw/picture.hpp"
#include "bench/scenario/scenario.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class Picture : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("picture_test_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs a script in the scratch folder; the fault's message, or "" when it passes.
    std::string run(const std::string& script) {
        std::ostringstream log;
        bench::ScenarioOptions options;
        options.gauges_dir = DIST_DIR;
        try {
            bench::run_scenario_text(script, "t.scn", dir_, log, options);
        } catch (const bench::ScenarioError& e) {
            return e.what();
        }
        return "";
    }

    fs::path dir_;
};

// The oil temperature needle at a token value, then the picture expectation.
std::string oil_at(double token, const std::string& expectation) {
    return "model off\npanel\nset 147 " + std::to_string(token) + "\nupdate 1\n" + expectation +
           "\n";
}

TEST_F(Picture, MissingReferenceIsWrittenAndFailsTheRunThenMatches) {
    const std::string script = oil_at(9362.29, "expect picture Wrenfield ref/oil.png");
    EXPECT_EQ(run(script), "t.scn: 1 reference picture(s) were missing and are now written "
                           "(listed above); look at them and run again");
    ASSERT_TRUE(fs::exists(dir_ / "ref/oil.png"));
    const bench::RgbPicture written = bench::read_png(dir_ / "ref/oil.png");
    EXPECT_EQ(written.width, 300);
    EXPECT_EQ(written.height, 300);
    EXPECT_EQ(run(script), "");
    EXPECT_FALSE(fs::exists(dir_ / "ref/oil.diff.png"));
}

TEST_F(Picture, MismatchCountsBoxesAndMarksTheDifferingPixels) {
    ASSERT_NE(run(oil_at(9362.29, "expect picture Wrenfield oil.png")), ""); // writes it: 80 C
    // At 120 degrees Celsius the needle has moved from straight up to the lower right.
    const std::string err = run(oil_at(16384, "expect picture Wrenfield oil.png"));
    ASSERT_EQ(err.rfind("t.scn:5: ", 0), 0u) << err;
    EXPECT_NE(err.find(" pixels differ from oil.png by more than 0 (at most "), std::string::npos)
        << err;
    EXPECT_NE(err.find("; marked in oil.diff.png"), std::string::npos) << err;
    const bench::RgbPicture diff = bench::read_png(dir_ / "oil.diff.png");
    ASSERT_EQ(diff.width, 300);
    // Every magenta pixel lies inside the reported box, and the box's edges are reached.
    int x0 = 300, y0 = 300, x1 = -1, y1 = -1, marked = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) {
            const std::uint8_t* p = &diff.rgb[3 * (std::size_t(y) * 300 + x)];
            if (p[0] != 255 || p[1] != 0 || p[2] != 255) continue;
            ++marked;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    EXPECT_NE(err.find(std::to_string(marked) + " pixels differ"), std::string::npos) << err;
    EXPECT_NE(err.find("in (" + std::to_string(x0) + ", " + std::to_string(y0) + ")-(" +
                       std::to_string(x1) + ", " + std::to_string(y1) + ")"),
              std::string::npos)
        << err;
    // The needle stood upright above the pivot (150, 197) and now points to the lower right;
    // the overlay hides everything from row 171 down, so nothing differs there.
    EXPECT_LE(y1, 170);
    EXPECT_GT(x1, 240);
    EXPECT_LT(x0, 160);
    // Passing again removes the stale diff.
    EXPECT_EQ(run(oil_at(9362.29, "expect picture Wrenfield oil.png")), "");
    EXPECT_FALSE(fs::exists(dir_ / "oil.diff.png"));
}

TEST_F(Picture, ToleranceAllowsSmallChannelDifferencesAndACountOfPixels) {
    ASSERT_NE(run("panel\nexpect picture Flaps flaps.png"), "");
    bench::RgbPicture ref = bench::read_png(dir_ / "flaps.png");
    // Three pixels off by 3 in one channel, two more off by 90.
    auto shift = [&](int pixel, int channel, int by) {
        std::uint8_t& c = ref.rgb[3 * std::size_t(pixel) + channel];
        c = static_cast<std::uint8_t>(c < 128 ? c + by : c - by);
    };
    for (int i : {10, 500, 9000})
        shift(i, 1, 3);
    for (int i : {40, 41})
        shift(i, 0, 90);
    bench::write_png(ref, dir_ / "flaps.png");
    const struct {
        const char* args;
        const char* fault; // "" when it passes
    } cases[] = {
        {"", "t.scn:2: 5 pixels differ from flaps.png by more than 0 (at most 90)"},
        {" 2", "t.scn:2: 5 pixels differ from flaps.png by more than 2"},
        {" 3", "t.scn:2: 2 pixels differ from flaps.png by more than 3 (at most 90), in (40, 0)-"
               "(41, 0)"},
        {" 89", "t.scn:2: 2 pixels differ"},
        {" 90", ""},
        {" 3 1", "t.scn:2: 2 pixels differ"},
        {" 3 2", ""},
        {" 0 5", ""},
    };
    for (const auto& c : cases) {
        const std::string err = run(std::string("panel\nexpect picture Flaps flaps.png") + c.args);
        if (*c.fault == 0)
            EXPECT_EQ(err, "") << c.args;
        else
            EXPECT_EQ(err.rfind(c.fault, 0), 0u) << c.args << ": " << err;
    }
}

TEST_F(Picture, PanelIsDrawnWhole) {
    ASSERT_NE(run("panel\nupdate 1\nexpect picture panel whole.png"), "");
    const bench::RgbPicture p = bench::read_png(dir_ / "whole.png");
    EXPECT_GT(p.width, 1000);
    EXPECT_GT(p.height, 500);
    EXPECT_EQ(run("panel\nupdate 1\nexpect picture panel whole.png"), "");
}

TEST_F(Picture, FaultsNameTheLineAndTheFile) {
    std::ofstream(dir_ / "junk.png") << "not a picture";
    ASSERT_NE(run("panel\nexpect picture Flaps small.png"), "");
    const struct {
        const char* script;
        const char* fault;
    } cases[] = {
        {"panel\nexpect picture Flaps\n",
         "t.scn:2: usage: expect picture GAUGE|panel FILE.png [TOLERANCE [PIXELS]]"},
        {"panel\nexpect picture Flaps a.png 1 2 3\n", "t.scn:2: usage: expect picture"},
        {"panel\nexpect picture Nowhere a.png\n", "t.scn:2: no gauge \"Nowhere\" on the panel"},
        {"panel\nexpect picture Flaps a.bmp\n", "t.scn:2: the reference must be a .png file"},
        {"panel\nexpect picture Flaps a.png 256\n", "t.scn:2: TOLERANCE is a difference per"},
        {"panel\nexpect picture Flaps a.png -1\n", "t.scn:2: not a whole number"},
        {"panel\nexpect picture Flaps junk.png\n", "t.scn:2: "},
        {"panel\nexpect picture Quadrant small.png\n",
         "t.scn:2: the drawing is 113 x 111, the reference small.png is 100 x 151"},
    };
    for (const auto& c : cases) {
        const std::string err = run(c.script);
        EXPECT_EQ(err.rfind(c.fault, 0), 0u) << c.script << "got: " << err;
    }
    // The unreadable reference is named, and left as it was.
    const std::string err = run("panel\nexpect picture Flaps junk.png\n");
    EXPECT_NE(err.find("junk.png: not a PNG picture"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir_ / "a.png"));
}

} // namespace
