// Runs one stretch of guest instructions on the host processor: loads the
// guest's eight registers and EFLAGS, jumps to the code, and comes back
// through qln_native_return, which the code ends by jumping to.
    .intel_syntax noprefix
    .text

    .globl qln_native_enter
    .type qln_native_enter, @function
// rdi = NativeState* (eight u32 registers, then u32 EFLAGS), rsi = code
qln_native_enter:
    push rbx
    push rbp
    push r12
    push r13
    push r14
    push r15
    mov [rip + saved_rsp], rsp
    mov [rip + saved_state], rdi
    mov r15, rsi
    mov eax, [rdi + 32]
    push rax
    popfq
    mov eax, [rdi + 0]
    mov ecx, [rdi + 4]
    mov edx, [rdi + 8]
    mov ebx, [rdi + 12]
    mov esp, [rdi + 16]
    mov ebp, [rdi + 20]
    mov esi, [rdi + 24]
    mov edi, [rdi + 28]
    jmp r15

    .globl qln_native_return
    .type qln_native_return, @function
qln_native_return:
    mov r15, [rip + saved_state]
    mov [r15 + 0], eax
    mov [r15 + 4], ecx
    mov [r15 + 8], edx
    mov [r15 + 12], ebx
    mov [r15 + 16], esp
    mov [r15 + 20], ebp
    mov [r15 + 24], esi
    mov [r15 + 28], edi
    mov rsp, [rip + saved_rsp]
    pushfq
    pop rax
    mov [r15 + 32], eax
    cld
    pop r15
    pop r14
    pop r13
    pop r12
    pop rbp
    pop rbx
    ret

    .bss
    .align 8
saved_rsp:
    .quad 0
saved_state:
    .quad 0

    .section .note.GNU-stack,"",@progbits
