#include "host/module_call.hpp"

#include "host/pe_image.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

namespace {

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

} // namespace

} // namespace host

// The call thunk: cdecl, one argument (the frame). Loads the frame's control word, pushes the
// arguments last to first and calls the routine; then records what the routine left (eax, esp,
// flags, the x87 environment, whether ebx/esi/edi survived), takes ST0 when the routine returns
// a double, empties the x87 unit, loads the caller's control word again, clears the direction
// flag and returns through its own frame pointer, whatever the routine did to esp.
asm(R"(
    .text
    .p2align 4
    .globl gauge_call_thunk
    .hidden gauge_call_thunk
    .type gauge_call_thunk, @function
gauge_call_thunk:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 8(%ebp), %ebx
    fnstcw 18(%ebx)
    fldcw 16(%ebx)
    movl 8(%ebx), %ecx
    movl 4(%ebx), %esi
1:  testl %ecx, %ecx
    jz 2f
    pushl -4(%esi,%ecx,4)
    decl %ecx
    jmp 1b
2:  movl %esp, 32(%ebx)
    movl %ebx, %edi
    cld
    call *(%ebx)
    movl 8(%ebp), %ecx
    movl %eax, 20(%ecx)
    movl %esp, 36(%ecx)
    pushfl
    popl %eax
    movl %eax, 40(%ecx)
    xorl %eax, %eax
    cmpl %ecx, %ebx
    jne 3f
    cmpl %ecx, %edi
    jne 3f
    cmpl 4(%ecx), %esi
    jne 3f
    incl %eax
3:  movl %eax, 44(%ecx)
    fnstenv 48(%ecx)
    cld
    cmpl $0, 12(%ecx)
    je 4f
    fstpl 24(%ecx)
4:  fninit
    fldcw 18(%ecx)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size gauge_call_thunk, .-gauge_call_thunk
)");

extern "C" void gauge_call_thunk(host::CallFrame* frame);

namespace host {

namespace {

constexpr int kTimeoutSignal = SIGALRM;
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, kTimeoutSignal};
constexpr std::size_t kAltStackSize = 64 * 1024;

// One call in progress on this thread.
struct Guard {
    const CallSite* site;
    Guard* prev;
};

// What ended a call, as the signal handler saw it.
struct FaultInfo {
    CallSite site;
    int signal = 0;
    int code = 0;
    std::uintptr_t address = 0;     // the address accessed
    std::uintptr_t instruction = 0; // where it happened
    std::uintptr_t stack = 0;       // esp then
    long trap = -1;                 // processor exception number; -1 unknown
    long error = 0;                 // its error code
    const char* reason = nullptr;   // set instead of a signal: the host ended the call
};

// The watchdog's view of one thread: a number that changes with every outermost call, and
// whether a call is in progress.
struct WatchSlot {
    std::atomic<std::uint32_t> serial{0};
    std::atomic<bool> busy{false};
    pthread_t thread{};
    // The watchdog's own notes.
    std::uint32_t seen = 0;
    std::chrono::steady_clock::time_point since{};
};

// Per thread; trivially constructed so that the signal handler may read it.
struct ThreadCalls {
    Guard* top;        // the innermost call in progress
    sigjmp_buf* outer; // where a fault ends the calls: the outermost call_module
    int services;      // host services entered since the innermost module call
    bool ready;        // handlers, alternate stack and watchdog slot in place
    WatchSlot* slot;
    FaultInfo fault;
};
thread_local ThreadCalls t_calls;

// The thread's alternate signal stack and watchdog slot, released when the thread ends.
struct ThreadResources {
    void* stack = nullptr;
    WatchSlot* slot = nullptr;
    ~ThreadResources();
};
thread_local ThreadResources t_resources;

std::mutex g_watch_mutex;
std::vector<WatchSlot*> g_watched; // guarded by g_watch_mutex

struct sigaction g_previous[std::size(kFaultSignals)];

std::atomic<ReturnObserver> g_observer{nullptr};
std::uint16_t g_observed_control_word = kModuleControlWord;
void* g_observer_context = nullptr;

int signal_index(int sig) {
    for (std::size_t i = 0; i < std::size(kFaultSignals); ++i)
        if (kFaultSignals[i] == sig) return static_cast<int>(i);
    return -1;
}

void on_signal(int sig, siginfo_t* info, void* context) {
    ThreadCalls& tc = t_calls;
    if (!tc.outer) {
        // Not inside module code: the host's own fault takes its usual course when the faulting
        // instruction runs again; a late watchdog signal is dropped.
        if (sig == kTimeoutSignal) return;
        sigaction(sig, &g_previous[signal_index(sig)], nullptr);
        if (info->si_code <= 0) raise(sig); // sent, not raised by an instruction
        return;
    }
    if (sig == kTimeoutSignal && tc.services > 0) return; // the watchdog tries again shortly
    FaultInfo& f = tc.fault;
    f = FaultInfo{};
    if (tc.top) f.site = *tc.top->site;
    f.signal = sig;
    f.code = info->si_code;
    f.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const auto* uc = static_cast<const ucontext_t*>(context);
    f.instruction = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
    f.stack = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_UESP]);
    f.trap = uc->uc_mcontext.gregs[REG_TRAPNO];
    f.error = uc->uc_mcontext.gregs[REG_ERR];
    siglongjmp(*tc.outer, 1);
}

void watchdog() {
    using namespace std::chrono;
    for (;;) {
        std::this_thread::sleep_for(milliseconds(100));
        std::lock_guard lock(g_watch_mutex);
        const auto now = steady_clock::now();
        for (WatchSlot* s : g_watched) {
            const std::uint32_t serial = s->serial.load(std::memory_order_relaxed);
            if (!s->busy.load(std::memory_order_acquire) || serial != s->seen) {
                s->seen = serial;
                s->since = now;
            } else if (now - s->since >= seconds(kCallTimeoutSeconds)) {
                pthread_kill(s->thread, kTimeoutSignal);
            }
        }
    }
}

void install_handlers() {
    struct sigaction sa {};
    sa.sa_sigaction = on_signal;
    // SA_NODEFER: the handler leaves by siglongjmp without restoring a signal mask, so the
    // signal must not be blocked while it runs.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(kFaultSignals); ++i)
        sigaction(kFaultSignals[i], &sa, &g_previous[i]);
    // The watchdog takes no signal sent to the process (Ctrl-C, SIGTERM): the program's own
    // threads decide what those do. It starts with every signal blocked.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    std::thread(watchdog).detach();
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

ThreadResources::~ThreadResources() {
    if (slot) {
        std::lock_guard lock(g_watch_mutex);
        std::erase(g_watched, slot);
        delete slot;
    }
    if (stack) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        std::free(stack);
    }
    t_calls.ready = false;
    t_calls.slot = nullptr;
}

void prepare_thread() {
    static std::once_flag handlers;
    std::call_once(handlers, install_handlers);
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        t_resources.stack = std::malloc(kAltStackSize);
        stack_t st{};
        st.ss_sp = t_resources.stack;
        st.ss_size = kAltStackSize;
        if (!t_resources.stack || sigaltstack(&st, nullptr) != 0) {
            std::free(t_resources.stack);
            t_resources.stack = nullptr;
        }
    }
    auto* slot = new WatchSlot;
    slot->thread = pthread_self();
    {
        std::lock_guard lock(g_watch_mutex);
        g_watched.push_back(slot);
    }
    t_resources.slot = slot;
    t_calls.slot = slot;
    t_calls.ready = true;
}

void reset_x87(std::uint16_t control_word) {
    asm volatile("fninit\n\tfldcw %0\n\tcld" : : "m"(control_word) : "memory");
}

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
    const void* a = reinterpret_cast<const void*>(address);
    if (s.image) {
        p.file = s.image->file().path.filename().string();
        p.base = s.image->base();
        p.holds = s.image->contains(a);
        return p;
    }
    if (s.module && s.module->kind() == Module::Kind::Gau && s.module->pe_file()) {
        if (const PeExport* e = s.module->pe_file()->export_by_ordinal(2)) {
            p.file = s.module->path().filename().string();
            p.base = reinterpret_cast<std::uintptr_t>(s.module->linkage_address()) - e->rva;
            p.holds = s.module->contains(a, 1);
            return p;
        }
    }
    Dl_info d{};
    if (dladdr(a, &d) && d.dli_fname) {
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
    if (f.reason) return f.reason;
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

std::string describe(const FaultInfo& f) {
    std::string routine = where(f.site, reinterpret_cast<std::uintptr_t>(f.site.routine));
    std::string text = std::string(f.site.what) + " at " + routine + " faulted: " + reason(f);
    if (f.instruction && !f.reason && f.signal != kTimeoutSignal)
        text += " (instruction at " + where(f.site, f.instruction) + ")";
    return text;
}

[[gnu::noinline]] void call_outermost(ThreadCalls& tc, Guard& g, CallFrame& frame) {
    const std::uint16_t host_control_word = x87_control_word();
    const int services = tc.services; // a fault skips the ends of the services it cuts short
    sigjmp_buf env;
    tc.top = &g;
    tc.slot->serial.store(tc.slot->serial.load(std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
    tc.slot->busy.store(true, std::memory_order_release);
    if (sigsetjmp(env, 0) == 0) {
        tc.outer = &env;
        gauge_call_thunk(&frame);
        tc.outer = nullptr;
        tc.top = nullptr;
        tc.slot->busy.store(false, std::memory_order_release);
        return;
    }
    tc.outer = nullptr;
    tc.top = nullptr;
    tc.services = services;
    tc.slot->busy.store(false, std::memory_order_release);
    reset_x87(host_control_word);
    throw ModuleFault(describe(tc.fault));
}

ReturnState return_state(const CallFrame& f) {
    ReturnState s;
    s.control_word = static_cast<std::uint16_t>(f.env[0]);
    s.status_word = static_cast<std::uint16_t>(f.env[1]);
    s.tag_word = static_cast<std::uint16_t>(f.env[2]);
    for (int r = 0; r < 8; ++r)
        s.x87_depth += ((s.tag_word >> (2 * r)) & 3) != 3;
    s.direction_flag = (f.eflags & 0x400) != 0;
    s.stack_error = static_cast<int>(f.esp_after - (f.esp_before + 4 * f.nargs));
    s.kept_registers = f.kept_registers == 1;
    return s;
}

void invoke(const CallSite& site, CallFrame& frame) {
    ThreadCalls& tc = t_calls;
    if (!tc.ready) prepare_thread();
    const ReturnObserver observer = g_observer.load(std::memory_order_relaxed);
    frame.routine = site.routine;
    frame.control_word = observer ? g_observed_control_word : kModuleControlWord;
    Guard g{&site, tc.top};
    if (tc.outer) {
        // Services count from the innermost module call: the routine called now is module code.
        const int services = tc.services;
        tc.services = 0;
        tc.top = &g;
        gauge_call_thunk(&frame);
        tc.top = g.prev;
        tc.services = services;
    } else {
        call_outermost(tc, g, frame);
    }
    if (observer) {
        ServiceScope in_host;
        observer(site, return_state(frame), g_observer_context);
    }
}

} // namespace

std::uint32_t call_module(const CallSite& site, std::initializer_list<std::uint32_t> args) {
    CallFrame frame;
    frame.args = args.begin();
    frame.nargs = static_cast<std::uint32_t>(args.size());
    invoke(site, frame);
    return frame.eax;
}

double call_module_double(const CallSite& site, std::initializer_list<std::uint32_t> args) {
    CallFrame frame;
    frame.args = args.begin();
    frame.nargs = static_cast<std::uint32_t>(args.size());
    frame.returns_double = 1;
    invoke(site, frame);
    return frame.st0;
}

void observe_module_calls(std::uint16_t control_word, ReturnObserver observe, void* context) {
    g_observed_control_word = observe ? control_word : kModuleControlWord;
    g_observer_context = context;
    g_observer.store(observe);
}

ServiceScope::ServiceScope() {
    ++t_calls.services;
}
ServiceScope::~ServiceScope() {
    --t_calls.services;
}

std::uint16_t x87_control_word() {
    std::uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

} // namespace host
