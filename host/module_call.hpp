// Every call the host makes into module code goes through call_module: the one place that sets
// up the processor the way the simulator's process runs module code, puts the host's own state
// back afterwards, and contains what goes wrong inside the module.
//
// - The x87 control word is kModuleControlWord (53-bit precision, round to nearest, every
//   exception masked) for the call; the host's own word is loaded again afterwards, the x87
//   register stack emptied and the direction flag cleared, whatever the routine left.
// - A fault inside the call (access violation, illegal instruction, divide error, stack
//   overflow) or a call that does not return within kCallTimeoutSeconds ends the call: the
//   outermost call_module of the thread throws ModuleFault. Calls nest (a module's routine calls
//   a service that calls another of its routines); a fault anywhere inside ends them all, since
//   the module's own frames cannot be unwound, and the report names the innermost routine.
//   The host's services mark themselves with ServiceScope so that the watchdog never cuts
//   into them (a fault inside one still ends the call).
//
// Signals are caught with handlers on an alternate stack (installed on first use, one stack per
// thread that calls modules) and a watchdog thread checks the calls in progress ten times a
// second. Outside a module call the handlers give a fault back to the default action.
#pragma once

#include "host/call_site.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace host {

// Calls the stdcall routine site.routine with these 32-bit arguments (pushed last to first) and
// returns what it left in eax. Throws ModuleFault from the outermost call when it faults.
std::uint32_t call_module(const CallSite& site, std::initializer_list<std::uint32_t> args = {});
// The same for a routine that returns a double (in ST0).
double call_module_double(const CallSite& site, std::initializer_list<std::uint32_t> args = {});

// Tests of the routines' manners: every call_module from now on runs the routine with
// `control_word` (instead of kModuleControlWord) and passes what the routine left to `observe`
// (nullptr: back to normal).
using ReturnObserver = void (*)(const CallSite& site, const ReturnState& state, void* context);
void observe_module_calls(std::uint16_t control_word, ReturnObserver observe, void* context);

// Marks host code that a module calls (a service): the watchdog does not end a call while the
// thread runs inside one, so that it never leaves the host's own data half changed.
class ServiceScope {
  public:
    ServiceScope();
    ~ServiceScope();
    ServiceScope(const ServiceScope&) = delete;
    ServiceScope& operator=(const ServiceScope&) = delete;
};

// For host code a module called that can neither do what it asks nor return to it (a slot of
// the service table the host does not offer: how many arguments to remove is unknown). Ends
// every module call in progress on this thread as a fault inside them would: the outermost
// call_module throws ModuleFault "ROUTINE at ... faulted: REASON (called from FILE+0xOFFSET)",
// `called_from` being the return address into the module. Returns, doing nothing, only when no
// module call is in progress (host code called it itself).
void end_module_calls(const char* reason, const void* called_from);

// The module whose routine is the innermost call in progress on this thread, or nullptr (none,
// or an image's entry routine while it loads).
const Module* calling_module();

// The x87 control word in force now.
std::uint16_t x87_control_word();

} // namespace host
