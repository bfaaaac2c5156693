// Fuzz target: the scenario reader, running each input as a script on the real modules, each
// script loading its own panels and drawing its pictures (the `scenario` target runs scripts on
// one panel loaded once, without drawing, many times faster). Every
// script must end, either having run or with a ScenarioError naming the script and a line.
//
// The runs stay short and inside a scratch folder: scripts whose `update` lines ask for more
// than a few hundred ticks in all (of counts the reader accepts), or whose `snapshot`, `panel` or
// `gauges` lines name a path with a folder in it, are skipped (the language itself allows both; the
// fuzzer should spend its time on the reader, not on long runs or on files elsewhere).
#include "bench/scenario/scenario.hpp"

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

bool worth_running(std::string_view text) {
    double ticks = 0;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string cmd, arg;
        words >> cmd >> arg;
        // Counts above the reader's own bound are refused at once and cost nothing.
        if (const double n = std::strtod(arg.c_str(), nullptr);
            cmd == "update" && std::isfinite(n) && std::abs(n) <= 100000)
            ticks += std::abs(n);
        if ((cmd == "snapshot" || cmd == "panel" || cmd == "gauges") &&
            (arg.find_first_of("/\\") != std::string::npos || arg == ".." || arg == "."))
            return false;
    }
    return ticks <= 400;
}

const fs::path& scratch() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("scenario_fuzz_" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// The panel a script gets without naming one: three gauges of two modules, a fraction of the
// bench's default panel to load, so that the fuzzer runs many scripts rather than a few panels.
const fs::path& small_panel() {
    static const fs::path file = [] {
        fs::path f =
            fs::temp_directory_path() / ("scenario_fuzz_" + std::to_string(getpid()) + ".cfg");
        std::ofstream(f) << "[Window00]\nsize_mm=500,300\n"
                            "gauge00=Dunmere!dunmere, 0, 0, 150, 150\n"
                            "gauge01=Calvet!Master_Switches, 160, 0\n"
                            "gauge02=Calvet!Quadrant, 330, 0\n";
        return f;
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!worth_running(text)) return -1; // not added to the corpus
    bench::ScenarioOptions options;
    options.gauges_dir = DIST_DIR;
    options.out_dir = scratch();
    options.default_panel = small_panel();
    std::ostringstream log;
    try {
        bench::run_scenario_text(text, "f.scn", scratch(), log, options);
    } catch (const bench::ScenarioError& e) {
        if (std::string_view(e.what()).substr(0, 6) != "f.scn:") __builtin_trap();
    }
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(scratch(), ec))
        fs::remove_all(f.path(), ec);
    return 0;
}
