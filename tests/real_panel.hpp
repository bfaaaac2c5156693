// A panel of the real modules (the default panel, modules from the build's dist folder) with the
// model switched off, so that tokens hold what tests set. Load problems fail the test.
#pragma once

#include "bench/panel/panel.hpp"

#include <gtest/gtest.h>

#include <memory>

inline std::unique_ptr<bench::Panel> real_panel() {
    bench::PanelOptions options;
    options.gauges_dir = DIST_DIR;
    options.with_model = false;
    auto p = bench::Panel::open({}, options);
    for (const auto& problem : p->problems())
        ADD_FAILURE() << problem;
    return p;
}
