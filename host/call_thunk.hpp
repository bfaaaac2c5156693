// The call thunk: the assembly that calls one module routine as a CallFrame describes it, with
// the x87 control word the frame names, and records what the routine left (host/call_thunk.cpp).
// The fault guard (host/fault_guard.hpp) runs it for the panel system; the Windows test
// program's own panel (tests/win/panel_driver.cpp) calls it directly, built for Windows as well
// as into a host test, so it is written for both: plain i386 code, no ELF- or COFF-only
// directive, nothing of the host but the leaf header.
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
    std::uint32_t esp_before = 0;        // 32: esp before the arguments were pushed
    std::uint32_t esp_after = 0;         // 36: esp when the routine returned
    std::uint32_t eflags = 0;            // 40
    std::uint32_t ebx = 0;               // 44: as the routine left them; the thunk called it
    std::uint32_t esi = 0;               // 48: with kMarkEbx, kMarkEsi and kMarkEdi in them
    std::uint32_t edi = 0;               // 52
    std::uint32_t env[7] = {};           // 56: fnstenv right after the return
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
static_assert(offsetof(CallFrame, ebx) == 44);
static_assert(offsetof(CallFrame, esi) == 48);
static_assert(offsetof(CallFrame, edi) == 52);
static_assert(offsetof(CallFrame, env) == 56);

// What the thunk puts in the registers a routine must keep, so that one that changes them, or
// swaps two, is seen (the values are written into the thunk's assembly too).
inline constexpr std::uint32_t kMarkEbx = 0x0B0B0B0B, kMarkEsi = 0x05E5E5E5, kMarkEdi = 0x0D1D1D1D;

// The processor as the routine of `f` left it.
ReturnState return_state(const CallFrame& f);

// Whether a routine that left the processor as `s` says left a value in ST0 (CallFrame::st0
// holds it when the frame asked for one): the tag of the register the stack top names.
bool left_st0(const ReturnState& s);

// Empties the x87 register stack, loads `control_word` and clears the direction flag.
void reset_x87(std::uint16_t control_word);

// The x87 control word in force now.
std::uint16_t x87_control_word();

} // namespace host

extern "C" void gauge_call_thunk(host::CallFrame* frame);
