#include "host/call_thunk.hpp"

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

namespace host {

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

void reset_x87(std::uint16_t control_word) {
    asm volatile("fninit\n\tfldcw %0\n\tcld" : : "m"(control_word) : "memory");
}

std::uint16_t x87_control_word() {
    std::uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

} // namespace host
