// The report of a module call the fault guard ended: what its signal handler saw, as one line
// naming the routine, where it lies and why it ended (host/fault_report.cpp).
#pragma once

#include "host/call_site.hpp"

#include <signal.h>

#include <cstdint>
#include <string>

namespace host {

// The signal the watchdog sends to a thread whose call has run too long.
inline constexpr int kTimeoutSignal = SIGALRM;

// What ended a call, as the signal handler saw it, or as the host said when it ended the call
// itself (end_module_calls).
struct FaultInfo {
    CallSite site;
    int signal = 0;
    int code = 0;
    std::uintptr_t address = 0;     // the address accessed
    std::uintptr_t instruction = 0; // where it happened
    std::uintptr_t stack = 0;       // esp then
    long trap = -1;                 // processor exception number; -1 unknown
    long error = 0;                 // its error code
    // Set instead of a signal when the host ended the call; `instruction` is then where the
    // module called from.
    char reason[192] = {};
};

// "ROUTINE at FILE+0xOFFSET faulted: REASON (instruction at FILE+0xOFFSET)", or "(called from
// FILE+0xOFFSET)" when the host ended the call.
std::string describe(const FaultInfo& f);

} // namespace host
