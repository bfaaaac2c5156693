// The state the gauges of this module share. Each is a 32-bit word with static storage that
// starts at 0 when the module is loaded and lives until it is unloaded; no routine resets it.
// The gauges never call each other: these words are the only way one gauge affects another.
#pragma once

#include "panel/panel.hpp"

namespace calvet {

// Written by Master_Switches (from the simulator on every update, and by its clicks); the flap
// commands and the engine start need it nonzero.
extern panel::u32 battery_master_latch;
// Written by Master_Switches only.
extern panel::u32 alternator_latch;
// 0 to 3, 0 meaning no tank; written by Fuel_Switch on every update of its knob.
extern panel::u32 fuel_selector_state;
// Lever positions as Quadrant last computed and sent them (signed numbers kept in unsigned
// words). The mixture is also loaded once by the key's first update; the key compares it
// unsigned, so a negative position counts as very rich.
extern panel::u32 throttle_lever_position;
extern panel::u32 propeller_lever_position;
extern panel::u32 mixture_lever_position;
// 0 off, 1 right magneto, 2 left magneto, 3 both, 4 start; Magneto_Switch only.
extern panel::u32 key_position;
// Set by an armed start or a passed running check; cleared by the key at off, a failed running
// check, and the fuel selector's off position.
extern panel::u32 engine_start_flag;

} // namespace calvet
