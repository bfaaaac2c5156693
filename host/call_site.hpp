// What a call into module code is described with and what it can end in: the routine called
// and the module it lives in (CallSite, with the module's ModulePlace for the report), the
// processor as the routine left it (ReturnState) and the error a fault inside it becomes
// (ModuleFault). Every layer of the calls into modules (the thunk, the guard, its report,
// host/module_call.hpp on top) names these, so they stand apart, needing nothing but the C++
// library.
#pragma once

#include "host/module_error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

class Module;

// The x87 control word the simulator's process runs module code with.
inline constexpr std::uint16_t kModuleControlWord = 0x027F;
// A call into a module that has not returned after this long is ended.
inline constexpr int kCallTimeoutSeconds = 1;

// A routine faulted. what() is "ROUTINE at FILE+0xOFFSET faulted: REASON", for example
// "update callback at Dunmere.gau+0x1234 faulted: access violation reading 0x00000000".
struct ModuleFault : ModuleError {
    using ModuleError::ModuleError;
};

// Where a module's image lies, for the report of a fault in its code: the file's name and the
// range of addresses it was mapped to. The loader that maps the image fills it in, so that the
// report needs nothing of the loader.
struct ModulePlace {
    std::string file; // "Dunmere.gau"
    std::uintptr_t base = 0;
    std::size_t size = 0;
    bool holds(std::uintptr_t address) const { return address >= base && address - base < size; }
};

// The routine being called, for the report: what it is ("update callback"), its address, the
// loaded Module it belongs to (none for an image's entry routine while it loads) and where that
// module's image lies (none for a host copy, which the dynamic loader names).
struct CallSite {
    const char* what = "";
    const void* routine = nullptr;
    const Module* module = nullptr;
    const ModulePlace* place = nullptr;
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
    bool kept_registers = false; // ebx, esi and edi as the routine was called with them
};

} // namespace host
