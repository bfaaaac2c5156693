// The fault guard: runs module code so that a fault inside it, or a call that does not return,
// ends the calls in progress on the thread instead of the process (host/fault_guard.cpp).
//
// Signals are caught with handlers on an alternate stack (installed on first use, one stack per
// thread that calls modules) and a watchdog thread checks the calls in progress ten times a
// second. Outside a module call the handlers give a fault back to the default action. The host
// code a module calls (the services) marks itself and asks about the calls in progress here too.
#pragma once

#include "host/call_thunk.hpp"

namespace host {

// Runs the routine of `frame` (site.routine) through the call thunk on this thread. A fault or a
// time-out inside it, or inside a call it makes, ends every call in progress on the thread:
// the outermost guarded_call throws ModuleFault naming the innermost routine.
void guarded_call(const CallSite& site, CallFrame& frame);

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

} // namespace host
