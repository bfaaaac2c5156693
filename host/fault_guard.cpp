#include "host/fault_guard.hpp"

#include "host/fault_report.hpp"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, kTimeoutSignal};
constexpr std::size_t kAltStackSize = 64 * 1024;

// One call in progress on this thread.
struct Guard {
    const CallSite* site;
    Guard* prev;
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

} // namespace

void guarded_call(const CallSite& site, CallFrame& frame) {
    ThreadCalls& tc = t_calls;
    if (!tc.ready) prepare_thread();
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
}

void end_module_calls(const char* reason, const void* called_from) {
    ThreadCalls& tc = t_calls;
    if (!tc.outer) return;
    FaultInfo& f = tc.fault;
    f = FaultInfo{};
    if (tc.top) f.site = *tc.top->site;
    std::snprintf(f.reason, sizeof f.reason, "%s", reason);
    f.instruction = reinterpret_cast<std::uintptr_t>(called_from);
    siglongjmp(*tc.outer, 1);
}

const Module* calling_module() {
    const ThreadCalls& tc = t_calls;
    return tc.top ? tc.top->site->module : nullptr;
}

ServiceScope::ServiceScope() {
    ++t_calls.services;
}
ServiceScope::~ServiceScope() {
    --t_calls.services;
}

} // namespace host
