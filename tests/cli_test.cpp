// gaugebench's command line, run as a program: every command answers --help and -h on stdout
// with exit status 0, --version names the git revision, and a bad argument gets one line naming
// the option, what it needs and what it got, with exit status 2 and before any work is done.
#include "program_run.hpp"

#include <algorithm>
#include <regex>

namespace {

testrun::Outcome bench(const std::string& args) {
    return testrun::run(std::string(GAUGEBENCH) + " " + args);
}

TEST(Cli, HelpOnEveryCommandExitsZero) {
    for (const std::string command : {"", "bench", "demo", "info", "render", "run", "serve"}) {
        for (const std::string flag : {"--help", "-h"}) {
            SCOPED_TRACE(command + " " + flag);
            const auto r = bench(command + " " + flag);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_NE(r.out.find("Usage: gaugebench" + (command.empty() ? "" : " " + command)),
                      std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("-h,--help"), std::string::npos) << r.out;
        }
    }
    // `help COMMAND` is the same as `COMMAND --help`.
    EXPECT_EQ(bench("help render").out, bench("render --help").out);
    // The render options are all listed.
    const auto render = bench("render --help").out;
    for (const char* o : {"--panel", "--gauge ", "--set", "--scale", "--ticks", "--gauges",
                          "--no-model", "-o,--out"})
        EXPECT_NE(render.find(o), std::string::npos) << o;
}

// A folder named as a script is refused, not run as an empty script that passes.
TEST(Cli, RunRefusesAFolder) {
    const auto r = bench("run " + testing::TempDir());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a regular file (a folder)"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(": ok"), std::string::npos) << r.out;
}

TEST(Cli, VersionNamesTheRevision) {
    const auto r = bench("--version");
    EXPECT_EQ(r.status, 0);
    const bool checkout = std::filesystem::exists(std::filesystem::path(SOURCE_DIR) / ".git");
    const std::regex expected(checkout
                                  ? R"(gaugebench \d+\.\d+\.\d+ \(git [0-9a-f]{12}(-dirty)?\)\n)"
                                  : R"(gaugebench \d+\.\d+\.\d+ \(git unknown\)\n)");
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
}

struct BadArguments {
    const char* args;
    const char* message; // the line on stderr starts with this
};

const BadArguments kBad[] = {
    {"bench --frames x", "gaugebench bench: --frames needs a whole number of at least 10, got 'x'"},
    {"bench --frames 9", "gaugebench bench: --frames needs a whole number of at least 10, got '9'"},
    {"bench --loads 99999999999",
     "gaugebench bench: --loads needs a whole number of at least 1, got '99999999999'"},
    // Too large for an int: once converted without a check.
    {"render --ticks 1e300",
     "gaugebench render: --ticks needs a whole number from 0 to 1000000, got '1e300'"},
    {"render --ticks -1",
     "gaugebench render: --ticks needs a whole number from 0 to 1000000, got '-1'"},
    {"render --ticks 2.5",
     "gaugebench render: --ticks needs a whole number from 0 to 1000000, got '2.5'"},
    {"render --set 1e10=5", "gaugebench render: --set needs TOKEN=VALUE with a token id from 0 to "
                            "4294967295, got '1e10=5'"},
    {"render --set 4294967296=5", "gaugebench render: --set needs TOKEN=VALUE with a token id "
                                  "from 0 to 4294967295, got '4294967296=5'"},
    {"render --set 415", "gaugebench render: --set needs TOKEN=VALUE with a token id from 0 to "
                         "4294967295, got '415'"},
    {"render --set 415=800 --set 136=warm",
     "gaugebench render: --set needs TOKEN=VALUE with a number for VALUE, got '136=warm'"},
    {"render --scale 0", "gaugebench render: --scale needs a number above 0 and at most 16, "
                         "got '0'"},
    {"render --scale nan", "gaugebench render: --scale needs a number above 0 and at most 16, "
                           "got 'nan'"},
    {"render --scale 16.5", "gaugebench render: --scale needs a number above 0 and at most 16, "
                            "got '16.5'"},
    {"render --ticks", "gaugebench render: --ticks needs a value (N)"},
    {"serve --bind", "gaugebench serve: --bind needs a value (ADDR)"},
    {"render --bogus", "gaugebench render: the following argument was not expected: --bogus"},
    {"serve --port 65536",
     "gaugebench serve: --port needs a whole number from 0 to 65535, got '65536'"},
    {"serve --port 80x",
     "gaugebench serve: --port needs a whole number from 0 to 65535, got '80x'"},
    {"serve a.cfg b.cfg", "gaugebench serve: the following argument was not expected: b.cfg"},
    {"demo --seconds 5", "gaugebench demo: --seconds needs a number from 10 to 3600, got '5'"},
    {"demo --frame-every 0",
     "gaugebench demo: --frame-every needs a number from 0.1 to 600, got '0'"},
    {"demo --scale inf", "gaugebench demo: --scale needs a number above 0 and at most 4, "
                         "got 'inf'"},
    {"info", "gaugebench info: FILE.gau is required"},
    {"run", "gaugebench run: SCRIPT is required"},
    {"frob", "gaugebench: unknown command 'frob'"},
    {"--frob", "gaugebench: the following argument was not expected: --frob"},
};

TEST(Cli, BadArgumentsNameTheOptionAndExitTwo) {
    for (const auto& b : kBad) {
        SCOPED_TRACE(b.args);
        const auto r = bench(b.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(b.message, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// Each frame figure comes with the floor it is judged by: a plain copy of as many pixels as the
// frame holds, and the frame's time over the copy's.
TEST(Cli, BenchPutsTheFrameBesideACopyOfItsPixels) {
    const auto r = bench("bench --frames 10 --loads 1 --scale 0.5");
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch frame, copy;
    ASSERT_TRUE(std::regex_search(
        r.out, frame, std::regex(R"(frame at 0.5x \((\d+)x(\d+),.*: median ([0-9.]+) ms)")))
        << r.out;
    ASSERT_TRUE(
        std::regex_search(r.out, copy,
                          std::regex(R"(a plain copy of the frame's pixels \(([0-9.]+) MB\) in )"
                                     R"(the same run: median ([0-9.]+) ms; the frame takes )"
                                     R"(([0-9.]+)x the copy)")))
        << r.out;
    const double pixels = std::stod(frame[1]) * std::stod(frame[2]);
    EXPECT_NEAR(std::stod(copy[1]), pixels * 4 / 1e6, 0.05);
    const double frame_ms = std::stod(frame[3]), copy_ms = std::stod(copy[2]);
    ASSERT_GT(copy_ms, 0);
    // The figures are printed rounded: the ratio to 0.01, the times to 0.001 ms.
    const double low = (frame_ms - 0.0005) / (copy_ms + 0.0005);
    const double high = (frame_ms + 0.0005) / std::max(copy_ms - 0.0005, 1e-9);
    EXPECT_GE(std::stod(copy[3]), low - 0.005);
    EXPECT_LE(std::stod(copy[3]), high + 0.005);
}

TEST(Cli, NoCommandPrintsTheUsageAndExitsTwo) {
    const auto r = bench("");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage: gaugebench"), std::string::npos);
}

} // namespace
