/*
 * Routes every host call into module code through invoke, which fills a CallFrame from the call
 * site and the arguments, picks the x87 control word and runs the routine under guarded_call. When
 * a test observer is installed, invoke also hands it what the routine left. The observer, its
 * control word and its context are process-wide, and only the observer pointer is atomic.
 */
#include "host/module_call.hpp"

#include "host/call_thunk.hpp"
#include "host/fault_guard.hpp"

#include <atomic>

namespace host {

namespace {

std::atomic<ReturnObserver> g_observer{nullptr};
std::uint16_t g_observed_control_word = kModuleControlWord;
void* g_observer_context = nullptr;

void invoke(const CallSite& site, CallFrame& frame) {
    const ReturnObserver observer = g_observer.load(std::memory_order_relaxed);
    frame.routine = site.routine;
    // Without an observer the module's standard word is used, so a test's control word applies
    // only while it is observing.
    frame.control_word = observer ? g_observed_control_word : kModuleControlWord;
    guarded_call(site, frame);
    if (observer) {
        // The observer runs as host code, and ServiceScope keeps the watchdog from cutting into
        // it.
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

} // namespace host
