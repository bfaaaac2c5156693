// The runs of the Windows-side module test, on the panel of tests/win/panel_driver.hpp: every
// routine of every gauge reached through the module's own records, and the tables of exact values
// the host tests use (tests/tables/), each run on a freshly loaded module.
#pragma once

#include "tests/win/panel_driver.hpp"

#include <string>

namespace driver {

// Runs everything there is for the module named `module` ("Calvet", "Dunmere", "Pellow",
// "Wrenfield"); the loader loads it afresh for each run. Failures go to `report`.
void run_module(const std::string& module, ModuleLoader& loader, Report& report);

} // namespace driver
