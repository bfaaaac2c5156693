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
// The layers below, each including only those under it: the types a call is described with
// (host/call_site.hpp), the call thunk (host/call_thunk.hpp), the fault guard with what the
// services use of it, ServiceScope, end_module_calls and calling_module (host/fault_guard.hpp,
// included here), and the guard's report of a fault (host/fault_report.hpp).
#pragma once

#include "host/call_site.hpp"
#include "host/fault_guard.hpp"

#include <cstdint>
#include <initializer_list>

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

} // namespace host
