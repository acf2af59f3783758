/* Guest C library: non-local jumps. */
#pragma once

typedef unsigned jmp_buf[6]; /* EBX, ESI, EDI, EBP, ESP, EIP */
int setjmp(jmp_buf env) __attribute__((returns_twice));
void longjmp(jmp_buf env, int value) __attribute__((noreturn));
