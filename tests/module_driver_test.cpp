// The Windows test program's own panel and runs (tests/win/panel_driver.hpp, module_runs.hpp),
// here driving the modules as the bench's loaders load them: the same code loadgau.exe runs under
// Wine, checked on every machine, against both the shipped .gau files and the host copies; and
// shown to notice a routine that leaves the processor changed.
#include "host/module.hpp"
#include "tests/win/module_runs.hpp"
#include "tests/win/panel_driver.hpp"

#include "module_ways.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

// The simulator's control word, which the Windows process has from its start: the runs take the
// processor as they find it.
constexpr std::uint16_t kWindowsControlWord = 0x027F;

std::uint16_t control_word() {
    std::uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
void load_control_word(std::uint16_t cw) {
    asm volatile("fldcw %0" : : "m"(cw));
}

class WindowsControlWord {
  public:
    WindowsControlWord() : own_(control_word()) { load_control_word(kWindowsControlWord); }
    ~WindowsControlWord() { load_control_word(own_); }

  private:
    std::uint16_t own_;
};

class Loader : public driver::ModuleLoader {
  public:
    explicit Loader(std::string path) : path_(std::move(path)) {}
    driver::ModuleRecords load() override {
        module_ = host::Module::open(path_, SOURCE_DIR);
        ++loads_;
        return {module_->import_table(), module_->linkage_address()};
    }
    void unload() override { module_.reset(); }
    int loads() const { return loads_; }

  private:
    std::string path_;
    std::unique_ptr<host::Module> module_;
    int loads_ = 0;
};

class ModuleDriver : public testing::TestWithParam<std::string> {};

TEST_P(ModuleDriver, EveryModulePassesItsRuns) {
    for (const char* name : {"Calvet", "Dunmere", "Pellow", "Wrenfield"}) {
        SCOPED_TRACE(name);
        Loader loader(module_ways::module_path(GetParam(), name));
        driver::Report report;
        {
            const WindowsControlWord cw;
            driver::run_module(name, loader, report);
        }
        for (const std::string& f : report.failures())
            ADD_FAILURE() << f;
        // Every run loads the module afresh: the routines run, and then one load per table run.
        EXPECT_GE(loader.loads(), std::string(name) == "Calvet" ? 30 : 2);
    }
}

// The checked call reports a routine that leaves the processor changed: the module built to
// misbehave has one update callback for each way.
TEST_P(ModuleDriver, NoticesAChangedProcessorState) {
    struct Case {
        const char* gauge;
        const char* fault; // what the one failure says, or nullptr
    };
    const Case cases[] = {
        {"fine", nullptr},
        {"sets_direction", "left the direction flag set"},
        {"leaves_x87_register", "x87 registers, not its one result"},
        {"changes_control_word", "left the x87 control word"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gauge);
        Loader loader(GetParam() == "gau" ? FAULTY_GAU : FAULTY_SO);
        driver::Report report;
        {
            const WindowsControlWord cw;
            driver::Panel panel(report);
            panel.attach(loader.load());
            driver::Panel::Gauge& g = panel.install(c.gauge);
            panel.update(g);
            panel.kill(g);
            panel.detach();
            loader.unload();
        }
        if (!c.fault) {
            EXPECT_TRUE(report.failures().empty()) << report.failures().front();
            continue;
        }
        ASSERT_EQ(report.failures().size(), 1u);
        EXPECT_NE(report.failures()[0].find("update callback"), std::string::npos)
            << report.failures()[0];
        EXPECT_NE(report.failures()[0].find(c.fault), std::string::npos) << report.failures()[0];
    }
}

INSTANTIATE_TEST_SUITE_P(BothWays, ModuleDriver, module_ways::both(), module_ways::name);

} // namespace
