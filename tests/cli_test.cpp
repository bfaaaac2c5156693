// gaugebench's command line, run as a program: every command answers --help and -h on stdout
// with exit status 0, --version names the git revision, and a bad argument gets one line naming
// the option, what it needs and what it got, with exit status 2 and before any work is done.
#include "program_run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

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

// Files a hostile or careless user hands the bench: each gets one clear message naming the file
// (and line) and its exit status, at once and within a memory limit (the data segment of the
// process that runs it, setrlimit through the shell's ulimit), which a file read or decoded
// whole before it is judged would pass. Under the sanitizers, whose shadow memory the limit
// would count, the limit is left off.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

namespace fs = std::filesystem;

void write_file(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A file of `size` bytes that are all zero, made without writing them.
void sparse_file(const fs::path& file, std::uintmax_t size, const std::string& head = {}) {
    write_file(file, head);
    fs::resize_file(file, size);
}

std::string le(std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>(v >> (8 * i) & 0xFF);
    return out;
}

// The headers of a 4-bit BMP of w x h pixels; the file is made as large as its pixels need.
std::string bmp4_head(std::uint32_t w, std::uint32_t h) {
    const std::uint32_t stride = (w * 4 + 31) / 32 * 4, offset = 14 + 40 + 64;
    return "BM" + le(offset + stride * h, 4) + le(0, 4) + le(offset, 4) + le(40, 4) + le(w, 4) +
           le(h, 4) + le(1, 2) + le(4, 2) + le(0, 4) + le(stride * h, 4) + le(2835, 4) +
           le(2835, 4) + le(16, 4) + le(0, 4) + std::string(64, '\x40');
}

// A PNG's signature and header chunk for w x h RGB pixels, and its end: what a reader sees first.
std::string png_head(std::uint32_t w, std::uint32_t h) {
    auto be = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + "IHDR" + be(w) + be(h) +
           std::string("\x08\x02\x00\x00\x00", 5) + be(0) + be(0) + "IEND" + be(0xAE426082);
}

TEST(Cli, HostileFilesGetOneClearErrorWithinAMemoryLimit) {
    const fs::path dir = fs::path(testing::TempDir()) / ("hostile_" + std::to_string(getpid()));
    fs::remove_all(dir);
    const std::string gauge = "gauge00=Dunmere!dunmere, 0, 0\n";
    // A FIFO and a device where a panel.cfg, a module or a picture is expected.
    fs::create_directories(dir / "fifo");
    ASSERT_EQ(mkfifo((dir / "fifo" / "panel.cfg").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "fifo" / "Dunmere.gau").c_str(), 0600), 0);
    fs::create_directories(dir / "device");
    fs::create_symlink("/dev/zero", dir / "device" / "panel.cfg");
    // 700 MB of NUL bytes as a panel.cfg.
    sparse_file(dir / "huge" / "panel.cfg", 700'000'000);
    // A line of 10 MB without '=' that starts with a terminal escape.
    write_file(dir / "long" / "panel.cfg", "[Window00]\nsize_mm=400,400\n" + gauge + "\x1b[2J" +
                                               std::string(10 << 20, 'x') + "\n");
    // A 4-bit background of 16384 x 16384 pixels: 134 MB on disk, a gigabyte decoded.
    sparse_file(dir / "bg" / "big.bmp", 14 + 40 + 64 + 8192ull * 16384, bmp4_head(16384, 16384));
    write_file(dir / "bg" / "panel.cfg", "[Window00]\nfile=big.bmp\nsize_mm=400,400\n" + gauge);
    // A reference picture of 16384 x 16384 pixels, and one that is a FIFO.
    write_file(dir / "pic" / "ref.png", png_head(16384, 16384));
    write_file(dir / "pic" / "big.scn", "panel\nexpect picture dunmere ref.png\n");
    ASSERT_EQ(mkfifo((dir / "pic" / "fifo.png").c_str(), 0600), 0);
    write_file(dir / "pic" / "fifo.scn", "panel\nexpect picture dunmere fifo.png\n");
    // A background that is a FIFO, a script that is a link to a device, one of 20 MB.
    write_file(dir / "fifobg" / "panel.cfg", "[Window00]\nfile=bg.bmp\nsize_mm=400,400\n" + gauge);
    ASSERT_EQ(mkfifo((dir / "fifobg" / "bg.bmp").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.scn");
    sparse_file(dir / "huge.scn", 20'000'000, "panel\n");
    // 5000 gauges in one window.
    std::string many = "[Window00]\nsize_mm=400,400\n";
    for (int i = 0; i < 5000; ++i)
        many += std::string(i < 10 ? "gauge0" : "gauge") + std::to_string(i) +
                "=Dunmere!dunmere, " + std::to_string(i % 300) + ", 0, 40, 40\n";
    write_file(dir / "many" / "panel.cfg", many);

    const std::string render = "render --gauges " DIST_DIR " -o " + (dir / "out.png").string();
    const struct {
        const char* name;
        std::string args;
        int status;
        std::string message; // a line of stderr starts with this
    } cases[] = {
        {"FifoPanel", render + " --panel " + (dir / "fifo/panel.cfg").string(), 1,
         "gaugebench: " + (dir / "fifo/panel.cfg").string() + ": not a regular file (a FIFO)"},
        {"DevicePanel", render + " --panel " + (dir / "device/panel.cfg").string(), 1,
         "gaugebench: " + (dir / "device/panel.cfg").string() + ": not a regular file (a device)"},
        {"FifoModule", "info " + (dir / "fifo/Dunmere.gau").string(), 1,
         "gaugebench: " + (dir / "fifo/Dunmere.gau").string() + ": not a regular file (a FIFO)"},
        {"HugePanel", render + " --panel " + (dir / "huge").string(), 1,
         "gaugebench: " + (dir / "huge/panel.cfg").string() +
             ": 700000000 bytes, more than the 16777216 it may have"},
        {"LongLine", render + " --panel " + (dir / "long").string(), 0,
         (dir / "long/panel.cfg").string() + ":4: fault: expected key=value, found '\\x1b[2Jxxx"},
        {"HugeBackground", render + " --panel " + (dir / "bg").string(), 0,
         (dir / "bg/panel.cfg").string() + ":2: warning: background big.bmp: the bitmap is 16384 x "
                                           "16384 pixels, more than 67108864 in "
                                           "all"},
        {"HugeReference", "run --gauges " DIST_DIR " " + (dir / "pic/big.scn").string(), 1,
         "gaugebench: " + (dir / "pic/big.scn").string() + ":2: " + (dir / "pic/ref.png").string() +
             ": the picture is 16384 x 16384 pixels, more than the bench draws (16384 a side, "
             "67108864 in all)"},
        {"FifoReference", "run --gauges " DIST_DIR " " + (dir / "pic/fifo.scn").string(), 1,
         "gaugebench: " + (dir / "pic/fifo.scn").string() +
             ":2: " + (dir / "pic/fifo.png").string() + ": not a regular file (a FIFO)"},
        {"FifoBackground", render + " --panel " + (dir / "fifobg").string(), 0,
         (dir / "fifobg/panel.cfg").string() +
             ":2: warning: background bg.bmp: not a regular file (a FIFO)"},
        {"DeviceScript", "run " + (dir / "zero.scn").string(), 1,
         "gaugebench: " + (dir / "zero.scn").string() +
             ": not a regular file (a device); a script is a text file"},
        {"HugeScript", "run " + (dir / "huge.scn").string(), 1,
         "gaugebench: " + (dir / "huge.scn").string() +
             ": 20000000 bytes, more than the 16777216 it may have"},
        {"ManyGauges", render + " --panel " + (dir / "many").string(), 0,
         (dir / "many/panel.cfg").string() + ":1003: fault: window 0 has 5000 gauges, more than "
                                             "the 1000 the bench places; the rest from "
                                             "here on are not placed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 400 MB of data: the bench's own needs are a small part of it.
        const auto r = testrun::run((kSanitized ? "" : "ulimit -d 409600 && ") +
                                    std::string(GAUGEBENCH) + " " + c.args + " </dev/null");
        EXPECT_EQ(r.status, c.status) << r.err;
        bool found = false;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            found = found || line.rfind(c.message, 0) == 0;
            EXPECT_LE(line.size(), 600u) << line.substr(0, 600);
        }
        EXPECT_TRUE(found) << r.err.substr(0, 2000);
        // At most a line for each line of the file: 1000 stacked gauges are no million pairs.
        EXPECT_LT(std::count(r.err.begin(), r.err.end(), '\n'), 6000) << c.name;
        EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err.substr(0, 2000);
    }
    fs::remove_all(dir);
}

// What `run` says of a name with control bytes (a terminal escape, a line break, NUL) it shows
// escaped, once: in a script's line, a panel's gauge name and the folder a script lies in.
TEST(Cli, RunShowsNamesWithControlBytesEscapedOnce) {
    const fs::path base = fs::path(testing::TempDir()) / ("escaped_" + std::to_string(getpid()));
    fs::remove_all(base);
    const struct {
        const char* name;
        std::string folder, shown_folder; // where the script lies, and as it is shown
        std::string line;                 // its second line, after "panel"
        std::string message;              // after "gaugebench: FOLDER/t.scn:2: "
    } cases[] = {
        {"EscapeInWindow", "esc", "esc", "window \x1b[31m99 open",
         "no window '\\x1b[31m99' on this panel"},
        {"NulInGauge", "nul", "nul", std::string("click dun\0mere 1 1", 18),
         "no gauge \"dun\\x00mere\" on the panel"},
        {"BackslashStaysAsItIs", "slash", "slash", "window a\\x1b open",
         "no window 'a\\x1b' on this panel"},
        {"NewlineInFolder", "new\nline", "new\\x0aline", "window 7 open",
         "no window '7' on this panel"},
        {"EscapeInFolder", "title\x1b]0;x\x07", "title\\x1b]0;x\\x07", "window 7 open",
         "no window '7' on this panel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path script = base / c.folder / "t.scn";
        write_file(script, "panel\n" + c.line + "\n");
        const auto r = testrun::run(std::string(GAUGEBENCH) + " run --gauges " DIST_DIR " '" +
                                    script.string() + "'");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "gaugebench: " + (base / c.shown_folder / "t.scn").string() +
                             ":2: " + c.message + "\n");
    }
    fs::remove_all(base);
}

// Without -o, render names the PNG after what it drew, in the current folder: the window
// (windowNN.png, whichever window that is) or the gauge (its name as the panel has it).
TEST(Cli, RenderWithoutOutNamesThePictureAfterWhatItDrew) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(testing::TempDir()) / "cli_render_names";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "panel.cfg")
        << "[Window00]\nsize_mm=300,300\ngauge00=Dunmere!dunmere, 0, 0, 150\n"
           "[Window01]\nsize_mm=200,200\ngauge00=Pellow!pellow, 0, 0, 100\n";
    const struct {
        const char* args;
        const char* file;
    } cases[] = {
        {"", "window00.png"},
        {"--window 1", "window01.png"},
        {"--window 01 --gauge PELLOW", "pellow.png"},
        {"--gauge 00/dunmere", "dunmere.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = testrun::run("cd '" + dir.string() + "' && " + GAUGEBENCH +
                                    " render --panel panel.cfg --gauges " DIST_DIR " " + c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(c.file) + "\n");
        std::ifstream png(dir / c.file, std::ios::binary);
        char magic[4] = {};
        png.read(magic, 4);
        EXPECT_EQ(std::string(magic + 1, 3), "PNG") << c.file;
        fs::remove(dir / c.file);
        EXPECT_FALSE(fs::exists(dir / "gauge.png"));
    }
    fs::remove_all(dir);
}

TEST(Cli, NoCommandPrintsTheUsageAndExitsTwo) {
    const auto r = bench("");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage: gaugebench"), std::string::npos);
}

} // namespace
