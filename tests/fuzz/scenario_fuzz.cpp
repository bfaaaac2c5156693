// Fuzz target: the scenario language and the session it drives, in process and fast. Each input
// runs as a script; its `panel` lines all get one panel of the real modules loaded once for the
// whole run (three gauges of two modules), so that the fuzzer spends its time on the reader, the
// commands and the session's actions rather than on loading modules. Scripts that draw
// (`snapshot`, `expect picture`) or ask for more than ten updates are skipped: `scenario_load`
// runs those, each loading its own panels. Every script must end, either having run or with a
// ScenarioError naming the script and a line.
#include "bench/scenario/scenario.hpp"
#include "bench/session/bench_panel.hpp"

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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
        if (cmd == "snapshot" || (cmd == "expect" && arg == "picture")) return false;
    }
    return ticks <= 10;
}

// The panel every `panel` line gets: loaded once, then lent to each script's session.
bench::LivePanel& shared_panel() {
    static std::unique_ptr<bench::LivePanel> panel = [] {
        const fs::path f =
            fs::temp_directory_path() / ("scenario_fuzz_" + std::to_string(getpid()) + ".cfg");
        std::ofstream(f) << "[Window00]\nsize_mm=500,300\n"
                            "gauge00=Dunmere!dunmere, 0, 0, 150, 150\n"
                            "gauge01=Calvet!Master_Switches, 160, 0\n"
                            "gauge02=Calvet!Quadrant, 330, 0\n";
        bench::BenchPanelOptions options;
        options.config = f;
        options.gauges_dir = DIST_DIR;
        options.settle = false;
        std::vector<std::string> warnings;
        auto p = bench::open_bench_panel(options, warnings);
        if (!warnings.empty()) std::abort();
        return p;
    }();
    return *panel;
}

// The shared panel as a session owns it: every call goes to the panel, except those that would
// load it again (which scripts cannot ask for; kept out all the same).
class Lent final : public bench::LivePanel {
  public:
    explicit Lent(bench::LivePanel& p) : p_(p) {}
    std::vector<bench::GaugeView> layout() const override { return p_.layout(); }
    void update() override { p_.update(); }
    bool render(int window, double scale, bench::Frame& frame,
                std::vector<bench::Rect>& dirty) override {
        return p_.render(window, scale, frame, dirty);
    }
    bench::Image picture(int window, std::optional<std::size_t> gauge, double scale) override {
        return p_.picture(window, gauge, scale);
    }
    std::vector<bench::ElementReading> elements(bench::GaugeAddress gauge) const override {
        return p_.elements(gauge);
    }
    bench::MouseOutcome mouse(bench::GaugeAddress gauge, int x, int y,
                              std::uint32_t flags) override {
        return p_.mouse(gauge, x, y, flags);
    }
    bench::KeyEvents events(std::uint64_t after, std::size_t limit) const override {
        return p_.events(after, limit);
    }
    std::vector<bench::Reading> readings() const override { return p_.readings(); }
    std::vector<bench::TokenEntry> tokens() const override { return p_.tokens(); }
    bool hold_token(std::uint32_t id, std::optional<double> value) override {
        return p_.hold_token(id, value);
    }
    std::vector<bench::FailureKey> failures() const override { return p_.failures(); }
    void set_failure(std::uint32_t key, bool on) override { p_.set_failure(key, on); }
    std::string reload(bench::Reload) override { return {}; }
    bench::WindowList windows(std::optional<std::array<int, 2>> screen) const override {
        return p_.windows(screen);
    }
    std::vector<std::string> faults() const override { return p_.faults(); }
    bench::PanelSource source() const override { return p_.source(); }

  private:
    bench::LivePanel& p_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!worth_running(text)) return -1; // not added to the corpus
    bench::ScenarioOptions options;
    options.gauges_dir = DIST_DIR;
    options.open_panel = [](const bench::BenchPanelOptions&, std::vector<std::string>&) {
        return std::unique_ptr<bench::LivePanel>(new Lent(shared_panel()));
    };
    // Held tokens and failures a script left set are taken back, so that scripts start alike.
    bench::LivePanel& p = shared_panel();
    for (const bench::TokenEntry& t : p.tokens())
        if (t.pinned) p.hold_token(t.id, std::nullopt);
    for (const bench::FailureKey& f : p.failures())
        if (f.on) p.set_failure(f.key, false);
    std::ostringstream log;
    try {
        bench::run_scenario_text(text, "f.scn", fs::temp_directory_path(), log, options);
    } catch (const bench::ScenarioError& e) {
        if (std::string_view(e.what()).substr(0, 6) != "f.scn:") __builtin_trap();
    }
    return 0;
}
