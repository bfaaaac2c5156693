#include "host/call_thunk.hpp"

// The call thunk: cdecl, one argument (the frame). Loads the frame's control word, pushes the
// arguments last to first, puts the marks into ebx, esi and edi and calls the routine; then
// records what the routine left (eax, esp, flags, ebx/esi/edi, the x87 environment), takes ST0
// when the routine returns a double, empties the x87 unit, loads the caller's control word
// again, clears the direction flag and returns through its own frame pointer, whatever the
// routine did to esp. A naked function rather than a top-level assembly block, so that the
// compiler names the symbol as each object format wants it (a leading underscore on Windows).
extern "C" __attribute__((naked, noinline)) void gauge_call_thunk(host::CallFrame*) {
    asm volatile(R"(
        pushl %ebp
        movl %esp, %ebp
        pushl %ebx
        pushl %esi
        pushl %edi
        movl 8(%ebp), %eax
        fnstcw 18(%eax)
        fldcw 16(%eax)
        movl %esp, 32(%eax)
        movl 8(%eax), %ecx
        movl 4(%eax), %edx
    1:
        testl %ecx, %ecx
        jz 2f
        pushl -4(%edx,%ecx,4)
        decl %ecx
        jmp 1b
    2:
        movl 0(%eax), %eax
        movl $0x0B0B0B0B, %ebx
        movl $0x05E5E5E5, %esi
        movl $0x0D1D1D1D, %edi
        cld
        call *%eax
        movl 8(%ebp), %ecx
        movl %eax, 20(%ecx)
        movl %esp, 36(%ecx)
        movl %ebx, 44(%ecx)
        movl %esi, 48(%ecx)
        movl %edi, 52(%ecx)
        pushfl
        popl %eax
        movl %eax, 40(%ecx)
        fnstenv 56(%ecx)
        cld
        cmpl $0, 12(%ecx)
        je 3f
        fstpl 24(%ecx)
    3:
        fninit
        fldcw 18(%ecx)
        leal -12(%ebp), %esp
        popl %edi
        popl %esi
        popl %ebx
        popl %ebp
        ret
    )");
}

namespace host {

ReturnState return_state(const CallFrame& f) {
    ReturnState s;
    s.control_word = static_cast<std::uint16_t>(f.env[0]);
    s.status_word = static_cast<std::uint16_t>(f.env[1]);
    s.tag_word = static_cast<std::uint16_t>(f.env[2]);
    for (int r = 0; r < 8; ++r)
        s.x87_depth += ((s.tag_word >> (2 * r)) & 3) != 3;
    s.direction_flag = (f.eflags & 0x400) != 0;
    s.stack_error = static_cast<int>(f.esp_after - f.esp_before);
    s.kept_registers = f.ebx == kMarkEbx && f.esi == kMarkEsi && f.edi == kMarkEdi;
    return s;
}

bool left_st0(const ReturnState& s) {
    const unsigned top = (s.status_word >> 11) & 7;
    return ((s.tag_word >> (2 * top)) & 3) != 3;
}

void reset_x87(std::uint16_t control_word) {
    asm volatile("fninit\n\tfldcw %0\n\tcld" : : "m"(control_word) : "memory");
}

std::uint16_t x87_control_word() {
    std::uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

} // namespace host
