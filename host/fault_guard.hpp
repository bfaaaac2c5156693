// The fault guard: runs module code so that a fault inside it, or a call that does not return,
// ends the calls in progress on the thread instead of the process (host/fault_guard.cpp).
//
// Signals are caught with handlers on an alternate stack (installed on first use, one stack per
// thread that calls modules) and a watchdog thread checks the calls in progress ten times a
// second. Outside a module call the handlers give a fault back to the default action.
#pragma once

#include "host/call_thunk.hpp"

namespace host {

// Runs the routine of `frame` (site.routine) through the call thunk on this thread. A fault or a
// time-out inside it, or inside a call it makes, ends every call in progress on the thread:
// the outermost guarded_call throws ModuleFault naming the innermost routine.
void guarded_call(const CallSite& site, CallFrame& frame);

} // namespace host
