#include "host/fault_report.hpp"

#include <dlfcn.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>

namespace host {

namespace {

std::string hex32(std::uintptr_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08" PRIxPTR, v);
    return buf;
}

// Where the module of the call lies: its file name and load address; empty when unknown.
struct Place {
    std::string file;
    std::uintptr_t base = 0;
    bool holds = false; // the address asked about lies in it
};

Place module_place(const CallSite& s, std::uintptr_t address) {
    Place p;
    if (s.place) {
        p.file = s.place->file;
        p.base = s.place->base;
        p.holds = s.place->holds(address);
        return p;
    }
    Dl_info d{};
    if (dladdr(reinterpret_cast<const void*>(address), &d) && d.dli_fname) {
        p.file = std::filesystem::path(d.dli_fname).filename().string();
        p.base = reinterpret_cast<std::uintptr_t>(d.dli_fbase);
        p.holds = true;
    }
    return p;
}

// "Dunmere.gau+0x1234", or the bare address when it lies in no module known.
std::string where(const CallSite& s, std::uintptr_t address) {
    Place p = module_place(s, address);
    if (!p.holds || p.file.empty()) {
        Dl_info d{};
        if (dladdr(reinterpret_cast<const void*>(address), &d) && d.dli_fname) {
            p.file = std::filesystem::path(d.dli_fname).filename().string();
            p.base = reinterpret_cast<std::uintptr_t>(d.dli_fbase);
        } else {
            return hex32(address);
        }
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "+0x%" PRIxPTR, address - p.base);
    return p.file + buf;
}

std::string reason(const FaultInfo& f) {
    if (f.reason[0]) return f.reason;
    switch (f.signal) {
    case SIGSEGV:
    case SIGBUS: {
        // A fault near the stack pointer is the stack running into its guard page.
        const std::uintptr_t near = 64 * 1024;
        if (f.address + near >= f.stack && f.address <= f.stack + near) return "stack overflow";
        // A page fault's error code tells a write (bit 1) from a read. Under user-mode
        // emulation the exception number is not given (-1), the error code is, with bit 2 set.
        if (f.trap == 14 || (f.trap == -1 && (f.error & 4)))
            return std::string("access violation ") + ((f.error & 2) ? "writing " : "reading ") +
                   hex32(f.address);
        return "access violation at " + hex32(f.address);
    }
    case SIGILL:
        return "illegal instruction";
    case SIGFPE:
        return f.code == FPE_INTDIV || f.code == FPE_INTOVF ? "divide error"
                                                            : "floating-point exception";
    case kTimeoutSignal:
        return "did not return within " + std::to_string(kCallTimeoutSeconds) + " s";
    default:
        return "signal " + std::to_string(f.signal);
    }
}

} // namespace

std::string describe(const FaultInfo& f) {
    std::string routine = where(f.site, reinterpret_cast<std::uintptr_t>(f.site.routine));
    std::string text = std::string(f.site.what) + " at " + routine + " faulted: " + reason(f);
    if (f.instruction && f.reason[0])
        text += " (called from " + where(f.site, f.instruction) + ")";
    else if (f.instruction && f.signal != kTimeoutSignal)
        text += " (instruction at " + where(f.site, f.instruction) + ")";
    return text;
}

} // namespace host
