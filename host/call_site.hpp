// What a call into module code is described with and what it can end in: the routine called
// and the module it lives in (CallSite), the processor as the routine left it (ReturnState) and
// the error a fault inside it becomes (ModuleFault). Every layer of the calls into modules (the
// thunk, the guard, its report, host/module_call.hpp on top) names these, so they stand apart,
// needing nothing but the C++ library.
#pragma once

#include "host/module_error.hpp"

#include <cstdint>

namespace host {

class Module;
class PeImage;

// The x87 control word the simulator's process runs module code with.
inline constexpr std::uint16_t kModuleControlWord = 0x027F;
// A call into a module that has not returned after this long is ended.
inline constexpr int kCallTimeoutSeconds = 1;

// A routine faulted. what() is "ROUTINE at FILE+0xOFFSET faulted: REASON", for example
// "update callback at Dunmere.gau+0x1234 faulted: access violation reading 0x00000000".
struct ModuleFault : ModuleError {
    using ModuleError::ModuleError;
};

// The routine being called, for the report: what it is ("update callback"), its address and the
// module it lives in (a loaded Module, or the PE image being loaded for its entry routine).
struct CallSite {
    const char* what = "";
    const void* routine = nullptr;
    const Module* module = nullptr;
    const PeImage* image = nullptr;
};

// The processor as a routine left it, read right after it returned and before the host put its
// own state back.
struct ReturnState {
    std::uint16_t control_word = 0;
    std::uint16_t status_word = 0;
    std::uint16_t tag_word = 0;  // two bits per register, 3 = empty
    int x87_depth = 0;           // registers in use
    bool direction_flag = false; // set
    int stack_error = 0;         // bytes of stack the routine removed beyond its arguments
    bool kept_registers = false; // ebx, esi, edi and ebp as they were
};

} // namespace host
