/*
 * Defines the shared words that state.hpp declares; constinit makes each a compile-time zero, so
 * every gauge reads 0 before any code of the module runs.
 */
#include "calvet/state.hpp"

namespace calvet {

constinit panel::u32 battery_master_latch = 0;
constinit panel::u32 alternator_latch = 0;
constinit panel::u32 fuel_selector_state = 0;
constinit panel::u32 throttle_lever_position = 0;
constinit panel::u32 propeller_lever_position = 0;
constinit panel::u32 mixture_lever_position = 0;
constinit panel::u32 key_position = 0;
constinit panel::u32 engine_start_flag = 0;

} // namespace calvet
