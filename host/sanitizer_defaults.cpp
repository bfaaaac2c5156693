// Defaults of the sanitizer runtimes for the checked builds, compiled into each program: the
// options set in the environment still come after these and win.
extern "C" {

// Leak detection needs ptrace-like stops that the user-mode emulator cannot give.
const char* __asan_default_options() {
    return "detect_leaks=0";
}

const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

} // extern "C"
