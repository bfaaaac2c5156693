// Magneto_Switch: the ignition key, and the engine start and run logic of the module.
//
// Turning the key into start arms a start when fuel, battery and a rich mixture allow. The key
// holds in start for 36 counted updates, then springs back to both and sends the start event if
// the start was armed. After a delay the key checks on every update that the engine turns with
// fuel and mixture, and sends the magneto event of its position while it does, or the magneto off
// event while it does not. Updates of the key icon are the clock.
#include "calvet/gauges.hpp"
#include "calvet/state.hpp"

using namespace panel;

namespace calvet {
namespace {

constexpr u32 kMagnetoOffEvent = 65927; // the magneto event of position p is this + p
constexpr u32 kStartEvent = 65931;

constexpr u32 kPositionOff = 0;
constexpr u32 kPositionBoth = 3;
constexpr u32 kPositionStart = 4;

constexpr u32 kStartHoldCount = 36;
constexpr u32 kRunningCheckReload = 80;
constexpr u32 kStartMixture = 12000;  // a start needs more than this
constexpr u32 kRunningMixture = 1000; // running needs at least this
constexpr u32 kRunningPercentage = 3; // running needs at least this

constinit u32 start_tick_count = 0;
constinit u32 running_check_delay = 18;
constinit u32 running_percentage = 0;
constinit u32 key_initialised = 0;

// Simulator values the key reads outside its element.
constinit ModuleVariable first_magneto = {400, 0, 0, {0}, {}};
constinit ModuleVariable second_magneto = {399, 0, 0, {0}, {}};
constinit ModuleVariable mixture = {130, 0, 0, {0}, {}};
constinit ModuleVariable engine_turning = {390, 0, 0, {0}, {}};
constinit ModuleVariable engine_reference = {608, 0, 0, {0}, {}};

double read(ModuleVariable& variable) {
    prepare_module_variable(&variable);
    refresh_module_variable(&variable);
    return variable.value;
}

void send_magneto_event_if_running(u32 position) {
    if (engine_start_flag != 0) fire_key_event(kMagnetoOffEvent + position, 0);
}

// The key position and the mixture come from the simulator once, at the first update.
void initialise_from_simulator() {
    key_position = 0;
    key_position += truncate(read(first_magneto));
    key_position += truncate(read(second_magneto));
    if (key_position == 2) key_position = kPositionBoth; // both magnetos on
    mixture_lever_position = truncate(read(mixture));
    key_initialised = 1;
}

// A reference reading of 0 gives an infinite or NaN quotient, which truncates to 0: the engine
// then counts as stopped.
void running_check() {
    double turning = read(engine_turning);
    double reference = read(engine_reference);
    running_percentage = truncate(turning * 100.0 / reference);
    if (running_percentage >= kRunningPercentage && fuel_selector_state != 0 &&
        mixture_lever_position >= kRunningMixture) {
        if (key_position != kPositionOff) fire_key_event(kMagnetoOffEvent + key_position, 0);
        engine_start_flag = 1;
    } else {
        fire_key_event(kMagnetoOffEvent, 0);
        engine_start_flag = 0;
    }
}

double PANEL_CALL key_update(void*) {
    if (key_initialised == 0) initialise_from_simulator();
    if (key_position == kPositionStart) {
        if (start_tick_count == kStartHoldCount) {
            start_tick_count = 0;
            running_check_delay = kRunningCheckReload;
            if (engine_start_flag == 1) fire_key_event(kStartEvent, 0);
            key_position = kPositionBoth;
        } else {
            start_tick_count += 1;
        }
    } else if (running_check_delay != 0) {
        running_check_delay -= 1;
    } else {
        running_check();
    }
    return key_position;
}

u32 PANEL_CALL turn_left(MousePoint*, u32) {
    if (key_position != kPositionOff) key_position -= 1;
    if (key_position == kPositionOff) {
        fire_key_event(kMagnetoOffEvent, 0);
        engine_start_flag = 0;
        running_check_delay = kRunningCheckReload;
    } else {
        send_magneto_event_if_running(key_position);
    }
    return 1;
}

u32 PANEL_CALL turn_right(MousePoint*, u32) {
    if (key_position != kPositionStart) key_position += 1;
    if (key_position == kPositionStart) {
        if (fuel_selector_state != 0 && battery_master_latch != 0 &&
            mixture_lever_position > kStartMixture)
            engine_start_flag = 1;
    } else {
        send_magneto_event_if_running(key_position);
    }
    return 1;
}

extern ElementHeader* root_slot;

// Token 1 is bound but not read: the callback alone decides the picture.
constinit Icon700 key = make_icon(0x2400, 20, 29, magneto_switch_header, 1, 5, key_update);

constinit ElementHeader* root_next[] = {&key.header, nullptr};
constinit StaticImage700 root = make_root(0x2300, magneto_switch_header, root_next);
constinit ElementHeader* root_slot = &root.header;

constinit MouseRect mouse_list[5] = {
    mouse_parent(0, 0, 0, 0, 0xab45),
    mouse_child(0, 0, 46, 92, 2, turn_left),
    mouse_child(53, 0, 46, 92, 1, turn_right),
    mouse_end_parent(),
    mouse_end_list(),
};

} // namespace

constinit GaugeHeader700 magneto_switch_header =
    make_header_700("Magneto_Switch", &root_slot, PANEL_FORWARDERS_700(root_slot), 32, mouse_list);

} // namespace calvet
