// The call thunk: the assembly that calls one module routine as a CallFrame describes it, with
// the x87 control word the frame names, and records what the routine left (host/call_thunk.cpp).
// The fault guard (host/fault_guard.hpp) runs it; nothing else calls it.
#pragma once

#include "host/call_site.hpp"

#include <cstddef>
#include <cstdint>

namespace host {

// What the call thunk reads and writes; the offsets are those its assembly uses.
struct CallFrame {
    const void* routine = nullptr;       // 0
    const std::uint32_t* args = nullptr; // 4: args[0] is the first argument
    std::uint32_t nargs = 0;             // 8
    std::uint32_t returns_double = 0;    // 12: ST0 is the result, stored to st0
    std::uint16_t control_word = 0;      // 16: loaded for the call
    std::uint16_t host_control_word = 0; // 18: the caller's, loaded again afterwards
    std::uint32_t eax = 0;               // 20
    double st0 = 0;                      // 24
    std::uint32_t esp_before = 0;        // 32: esp with the arguments pushed
    std::uint32_t esp_after = 0;         // 36: esp when the routine returned
    std::uint32_t eflags = 0;            // 40
    std::uint32_t kept_registers = 0;    // 44: 1 when ebx, esi and edi came back unchanged
    std::uint32_t env[7] = {};           // 48: fnstenv right after the return
};
static_assert(offsetof(CallFrame, args) == 4);
static_assert(offsetof(CallFrame, nargs) == 8);
static_assert(offsetof(CallFrame, returns_double) == 12);
static_assert(offsetof(CallFrame, control_word) == 16);
static_assert(offsetof(CallFrame, host_control_word) == 18);
static_assert(offsetof(CallFrame, eax) == 20);
static_assert(offsetof(CallFrame, st0) == 24);
static_assert(offsetof(CallFrame, esp_before) == 32);
static_assert(offsetof(CallFrame, esp_after) == 36);
static_assert(offsetof(CallFrame, eflags) == 40);
static_assert(offsetof(CallFrame, kept_registers) == 44);
static_assert(offsetof(CallFrame, env) == 48);

// The processor as the routine of `f` left it.
ReturnState return_state(const CallFrame& f);

// Empties the x87 register stack, loads `control_word` and clears the direction flag.
void reset_x87(std::uint16_t control_word);

// The x87 control word in force now.
std::uint16_t x87_control_word();

} // namespace host

extern "C" void gauge_call_thunk(host::CallFrame* frame);
