// The two ways the tests load a module: the shipped .gau through the project's PE loader, and
// the host copy through dlopen (its bitmaps read from the module's res/ folder). Behaviour tests
// are parameterised over both, so the file that ships is the one exercised.
#pragma once

#include "host/module.hpp"
#include "host/panel_system.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

namespace module_ways {

// The parameter of a test over both ways: "gau" or "so".
// Built by appending: GCC 12 at -O2 takes `std::string(...) + "/" + ...` here for an access out
// of bounds (a false -Warray-bounds).
inline std::string module_path(const std::string& way, const std::string& module) {
    std::string path = way == "gau" ? DIST_DIR "/" : MODULE_DIR "/";
    path += module;
    path += way == "gau" ? ".gau" : ".so";
    return path;
}

inline std::unique_ptr<host::Module> open(const std::string& way, const std::string& module) {
    std::string dir = module;
    for (char& c : dir)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string res = SOURCE_DIR "/";
    res += dir;
    res += "/res";
    return host::Module::open(module_path(way, module), res);
}

// A module's one gauge installed on a fresh panel system, the module loaded the test's way.
class InstalledGauge : public ::testing::TestWithParam<std::string> {
  protected:
    void install(const std::string& module_name, const std::string& gauge_name) {
        module = open(GetParam(), module_name);
        ps.attach(*module);
        gauge = &ps.install(*module, gauge_name);
    }
    void TearDown() override {
        if (gauge) ps.kill(*gauge);
    }
    host::PanelSystem ps;
    std::unique_ptr<host::Module> module;
    host::Gauge* gauge = nullptr;
};

inline auto both() {
    return ::testing::Values(std::string("gau"), std::string("so"));
}
inline std::string name(const ::testing::TestParamInfo<std::string>& info) {
    return info.param;
}

} // namespace module_ways
