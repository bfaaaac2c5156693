// Shared fixture for the Calvet behaviour tests: every test runs once through the real
// dist/Calvet.gau (the project's PE loader) and once through the host copy Calvet.so (dlopen),
// each time with a freshly loaded module and a panel system stand-in with no aircraft model
// behind it: token values change only when a test sets them.
#pragma once

#include "host/module.hpp"
#include "host/panel_system.hpp"
#include "panel/panel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace host {
inline void PrintTo(const KeyEvent& e, std::ostream* os) {
    *os << "{" << e.id << ", " << e.value << "}";
}
} // namespace host

namespace calvet_test {

using Events = std::vector<host::KeyEvent>;

inline std::string module_path(const std::string& kind) {
    return kind == "gau" ? std::string(DIST_DIR) + "/Calvet.gau"
                         : std::string(MODULE_DIR) + "/Calvet.so";
}

// The parameter is "gau" or "so".
class CalvetTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { load(); }
    void TearDown() override { unload(); }

    void load() {
        module =
            host::Module::open(module_path(GetParam()), std::string(SOURCE_DIR) + "/calvet/res");
        ps.attach(*module);
    }
    void unload() {
        if (!module) return;
        while (!ps.gauges().empty())
            ps.kill(*ps.gauges().front());
        ps.detach(*module);
        module.reset();
    }

    host::Gauge& install(const char* name) { return ps.install(*module, name); }

    // The key events sent since the last call, and forget them.
    Events take_events() {
        Events e = ps.key_events();
        ps.clear_key_events();
        return e;
    }

    // Clicks a gauge pixel and returns the events it sent.
    Events click(host::Gauge& g, int x, int y, std::uint32_t flags = panel::kMouseLeftSingle) {
        ps.clear_key_events();
        ps.click(g, x, y, flags);
        return take_events();
    }

    // Runs n updates of a gauge and returns the events they sent.
    Events updates(host::Gauge& g, int n) {
        ps.clear_key_events();
        for (int i = 0; i < n; ++i)
            ps.update(g);
        return take_events();
    }

    // The value the element at `index` (tree order: root 0) shows after the last update.
    static double shown(const host::Gauge& g, std::size_t index) {
        return g.elements().at(index).shown;
    }

    host::PanelSystem ps;
    std::unique_ptr<host::Module> module;
};

inline std::string param_name(const ::testing::TestParamInfo<std::string>& info) {
    return info.param;
}

#define CALVET_BOTH_BUILDS(Suite)                                                                  \
    INSTANTIATE_TEST_SUITE_P(Builds, Suite, ::testing::Values("gau", "so"),                        \
                             ::calvet_test::param_name)

} // namespace calvet_test
